/* The call of the client RPC layer that CRpcCli sends its frames through.
 * Declared here until the RPC layer's own header provides it. */
#ifndef RPCEM_RPC_CALL_DECL_H
#define RPCEM_RPC_CALL_DECL_H

#include <stdint.h>

#include "zkrm32.h"
#include "zvk_base.h"

#ifndef ZVK_RPC_DATA_DEFINED
#define ZVK_RPC_DATA_DEFINED
/* One call: the session's alias (used with flag 1), the session number, the
 * flags, the module id and the function number. */
typedef struct RPC_DATA_ {
    const char* alias;
    int16_t session;
    uint16_t flags;
    int16_t module;
    int16_t function;
} RPC_DATA_;
#endif

ZVK_BEGIN_DECLS
ZVK_EXPORT int16_t rpc_call(RPC_DATA_* call, PL_DATADESC* in, PL_DATADESC** out, int16_t* result);
ZVK_END_DECLS

#endif
