/* Data-manipulation client (libzkrdm32).
 *
 * The session-number table with each session's error callback and the
 * dictionary-descriptor caches of its databases, db handles and record
 * addresses, field-type information, the format-driven marshaller `call`
 * through which every numbered server function is reached, and `d_getDD`.
 *
 * The header is arranged by section; the record operations (d_*) join it
 * under "Record operations" below. */
#ifndef ZKRDM32_H
#define ZKRDM32_H

#include <stdint.h>

#include "zkrm32.h"
#include "zvk_base.h"

ZVK_BEGIN_DECLS

/* ---------------------------------------------------------------------
 * Types shared by the data-manipulation, dictionary and administration
 * clients.
 */

/* A session's error callback: called by `call` for database errors
 * (-1000..-1) of the data-manipulation module with the status, the session
 * number and the user value given to d_set_dberr. Its result is ignored. */
typedef int16_t(ZKAPI *DB_ERRCALLBACK)(int16_t status, uint16_t session, intptr_t user);
/* Called when a database of a session is closed (argument: db handle). */
typedef void(ZKAPI *DB_CLOSECALLBACK)(int32_t dbHandle);
/* Called when a session is closed (argument: session number). */
typedef void(ZKAPI *DB_SESSCLOSECALLBACK)(uint16_t session);

/* Kinds of dictionary descriptors. */
#define DD_KIND_RECORD 2
#define DD_KIND_FIELD 3

/* A db handle: session number in the high 16 bits, database number in the
 * low 16 bits; -1 when either half is 0. */
#define DB_HANDLE_NONE ((int32_t)-1)

/* ---------------------------------------------------------------------
 * Session-number table.
 */

/* The first number, counting up from `start` (0 counts from 1), that has no
 * entry; the entry is created. 0xFFFF when no number below 0xFFFF is free
 * or no memory is left. Numbers 0 and 0xFFFF are never handed out. */
ZVK_EXPORT uint16_t ZKAPI dd_nextSess(uint16_t start);
/* Empties the session's entry (callback, user value, descriptor caches)
 * without releasing the number. An unknown session is ignored. */
ZVK_EXPORT void ZKAPI dd_open(uint16_t session);
/* Releases the number with its caches, then calls the session-close
 * callback (if set) with the number, also for an unknown session. */
ZVK_EXPORT void ZKAPI dd_close(uint16_t session);
/* 0, or -1003 when the session has no entry. */
ZVK_EXPORT int16_t ZKAPI d_set_dberr(DB_ERRCALLBACK callback, intptr_t user, uint16_t session);
/* Stores the database-close and session-close callbacks (NULL clears). */
ZVK_EXPORT void ZKAPI d_freeDictFcns(DB_CLOSECALLBACK dbClose, DB_SESSCLOSECALLBACK sessionClose);

/* ---------------------------------------------------------------------
 * Record addresses and field types.
 */

/* 0, or -52 when `out` is NULL. */
ZVK_EXPORT int16_t ZKAPI d_encode_dba(int16_t file, int32_t slot, DB_ADDR *out);
/* Stores into each pointer that is not NULL; always 0. */
ZVK_EXPORT int16_t ZKAPI d_decode_dba(DB_ADDR dba, int16_t *file, int32_t *slot);
/* The name of a field type code (low 8 bits used); "unknown" for others. */
ZVK_EXPORT const char *ZKAPI d_GetStrFdType(int32_t code);
/* The byte length of a field type code (low 8 bits used) into *length
 * (set to 0 first): 0; 2 for grouped fields and compound keys; -5 for
 * wide characters and unknown codes; -52 when `length` is NULL. */
ZVK_EXPORT int16_t ZKAPI d_GetLenFdType(int32_t code, int32_t *length);

/* ---------------------------------------------------------------------
 * The marshaller.
 *
 * call(module, function, input format, output format, ...): the arguments
 * of every input directive, then the session number (only when the input
 * format has no %hz or %lz), then the arguments of every output directive.
 * Each argument is one 32-bit slot (int, unsigned) or a pointer, except
 * that an `I` value is one long long and %f one double. Inside the project,
 * call it through the typed front end datamanip/callfront.h.
 *
 * A NULL output format asks for no reply values. Returns the first failure,
 * else the server function's result. */
ZVK_EXPORT int16_t ZKCDECL call(int16_t module, int16_t function, const char *input, const char *output, ...);

/* ---------------------------------------------------------------------
 * Dictionary descriptors.
 *
 * The descriptor of a record type (kind 2) or field (kind 3), fetched once
 * per db handle and cached until the database or the session is closed.
 * `count` is required; `size` and `descriptor` may be NULL. The descriptor
 * stays owned by the cache. */
ZVK_EXPORT int16_t ZKAPI d_getDD(int16_t kind, int32_t id, int16_t *count, int32_t *size, PL_ITEM **descriptor,
                                 int32_t dbHandle);

/* ---------------------------------------------------------------------
 * Record operations.
 */

ZVK_END_DECLS

#endif
