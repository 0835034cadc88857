/* Client RPC layer (libzkrpc32): one door to the server for every request.
 *
 * rpc_call sends [module id, function number, inputs] on a session and gives
 * back [outputs] and the server function's result. Never include
 * <rpc/rpc.h> or <rpc/clnt.h> next to this header: libtirpc has a function
 * of the same name. */
#ifndef ZKRPC32_H
#define ZKRPC32_H

#include <stdint.h>

#include "zkncp32.h"
#include "zkrm32.h"
#include "zvk_base.h"

ZVK_BEGIN_DECLS

/* Call descriptor flags */
#define RPC_FLAG_OPEN 0x0001    /* open a new connection for this call */
#define RPC_FLAG_CLOSE 0x0002   /* close the session after the call */
#define RPC_FLAG_LOGIN 0x0004   /* the call logs in: first output is the session */
#define RPC_FLAG_RELEASE 0x0008 /* release the session's cached module ids first */

/* Symbolic module ids, resolved by name per session. */
#define RPC_MODULE_SYSTEM 0
#define RPC_MODULE_QVRDM 0x7FFF
#define RPC_MODULE_QVUAPI 0x7FFD

typedef struct RPC_DATA_ {
    const char *alias; /* server alias; used only when a connection is opened */
    int16_t session;   /* written back by a login call */
    uint16_t flags;
    int16_t module; /* 0x7FFF and 0x7FFD are replaced by the resolved number */
    int16_t function;
} RPC_DATA_;

typedef int16_t(ZKAPI *RPC_PING_CALLBACK)(int16_t error, uint32_t trip, uint32_t sent, uint32_t received, void *user);

/* `in` is consumed on every path (NULL sends an empty request). *out is set
 * to NULL first and receives the reply list on success (released when out is
 * NULL); *result receives the function's result. */
ZVK_EXPORT int16_t ZKAPI rpc_call(RPC_DATA_ *call, PL_DATADESC *in, PL_DATADESC **out, int16_t *result);
ZVK_EXPORT int16_t ZKAPI rpc_setTimeout(uint16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI rpc_getTimeout(uint16_t *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI rpc_ping(const char *alias, uint32_t count, uint32_t size, RPC_PING_CALLBACK callback,
                                  void *user);
/* Lists the aliases of connect.ini. Each record takes
 * ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES) bytes: record i starts i times that
 * size after `records`. *count holds the room on entry and the number filled
 * on return; 1000 (S_MORE_DATA) when more exist (with *count 0: just the
 * number available). */
ZVK_EXPORT int16_t ZKAPI rpc_showServers(ALIAS_INFO *records, uint32_t *count);
ZVK_EXPORT int16_t ZKAPI rpc_showTransports(TRANSPORT_INFO *records, uint32_t *count);

ZVK_END_DECLS

#endif
