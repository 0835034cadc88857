/* Extension-module parameter transfer (libzkof32): values described by an
 * external type code of the library's own, moved into em_call of the
 * administration client, read back with their descriptions, and structure
 * members collected into bind lists. */
#ifndef ZKOF32_H
#define ZKOF32_H

#include <stdint.h>

#include "zkrm32.h"
#include "zvk_base.h"
#include "zvk_status.h"

ZVK_BEGIN_DECLS

/* External type codes: the low 8 bits. */
#define DPL_CHAR 1
#define DPL_DOUBLE 2
#define DPL_FLOAT 3
#define DPL_INT 4
#define DPL_LONG 5
#define DPL_SHORT 6
#define DPL_BLOCK 7
#define DPL_UCHAR 8
#define DPL_UINT 9
#define DPL_ULONG 10
#define DPL_USHORT 11
#define DPL_STRUCT_BEGIN 12
#define DPL_STRUCT_END 13
#define DPL_STRING 14
#define DPL_WCHAR 15
#define DPL_WSTRING 16
#define DPL_DBADDR 17
#define DPL_MAX_TYPE 17
#define DPL_TYPE_MASK 0x00FF

/* Flag bits of an external code. */
#define DPL_ARRAY 0x0100   /* an array (list flag 1) */
#define DPL_LAST 0x1000    /* last entry of a struct description */
#define DPL_TAKE 0x2000    /* the list takes the block and frees it (list flag 2) */
#define DPL_NOVALUE 0x4000 /* no value (list flag 4) */

/* One value's external description. */
typedef struct DPLDATAITEM {
    uint16_t type; /* external code with flags */
    uint32_t size; /* size in bytes, or an element count */
} DPLDATAITEM;

/* A bind list with the struct being collected. Allocated zero-filled. */
typedef struct RPCBINDLIST {
    PL_BINDLIST *bind;  /* the runtime bind list */
    int16_t depth;      /* nesting depth of the struct being collected */
    uint16_t itemCount; /* collected descriptors */
    PL_ITEM *items;     /* the collected descriptors */
    void *destination;  /* destination of the struct being collected */
    uint32_t count;     /* its element count */
    int flags;          /* its list flags */
} RPCBINDLIST;

#ifdef __cplusplus
static_assert(sizeof(DPLDATAITEM) == 8 && offsetof(DPLDATAITEM, size) == 4, "DPLDATAITEM layout");
#endif

/* Calls function `function` of module `module`: the caller's values are
 * moved into a new list that em_call consumes; the caller's list is left
 * empty and stays the caller's to free. */
ZVK_EXPORT int16_t ZKAPI rpc_emCall(int16_t module, int16_t function, PL_DATADESC *request, PL_DATADESC **reply,
                                    int16_t *result, uint16_t session);
ZVK_EXPORT int16_t ZKAPI rpc_putParm(PL_DATADESC *list, uint16_t code, const void *data, uint32_t count);
ZVK_EXPORT int16_t ZKAPI rpc_putStructParmEx(PL_DATADESC *list, const DPLDATAITEM *items, const void *data,
                                             int handOver);
/* At the end of the list: 18 (S_RPCENDOFPARMS). *item receives the address
 * of one static description, overwritten by the next call on any thread. */
ZVK_EXPORT int16_t ZKAPI rpc_getParm(PL_DATADESC *list, void *destination, DPLDATAITEM **item);
ZVK_EXPORT int16_t ZKAPI rpc_peekNextParm(PL_DATADESC *list, DPLDATAITEM **item, uint16_t *code, int *isArray,
                                          uint32_t *count, uint32_t *size);
ZVK_EXPORT int16_t ZKAPI rpc_getNumParms(PL_DATADESC *list, int *count);
/* Every variable argument is one 32-bit word, as for pl_printf. */
ZVK_EXPORT int16_t ZKCDECL _rpc_PutParms(PL_DATADESC *list, int unused, const char *format, ...);
ZVK_EXPORT RPCBINDLIST *ZKAPI rpc_allocBindList(void);
/* count is an element count, for sending and receiving alike: characters of
 * a string, 16-bit characters of a wide string, bytes of a block, elements
 * of an array, records of a struct (its struct-begin entry; 0 or 1 is one). */
ZVK_EXPORT int16_t ZKAPI rpc_bindParm(RPCBINDLIST *bind, uint16_t code, void *destination, uint16_t count);
ZVK_EXPORT void ZKAPI rpc_freeBindList(RPCBINDLIST *bind);

ZVK_END_DECLS

#endif
