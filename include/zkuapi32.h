/* Database-utility task client (libzkuapi32).
 *
 * Statistics, checks, repair, key building, defragmentation, chain checks
 * and conversion of databases, carried out by the server's utility module
 * "_qvuapi" (module id 0x7FFD, resolved by name per session). The short
 * operations run at once; the long ones are started as server tasks
 * (s_*Begin), followed with s_dbrGetStatus / s_dbrGetStatusEx and finished
 * with s_dbrEnd. A session runs one task at a time.
 *
 * Every export returns the status of building or sending the request, or
 * else the server function's result: 0, a progress or result code of the
 * server (S_DBRIDLE 6001, S_DBRACTIVE 6002, S_DBRABORT 6003, the S_DBR* and
 * S_DBS* errors), or another status of the status-code table. The meaning
 * of the names, numbers and arrays lies with the server; they are passed
 * through unchanged. */
#ifndef ZKUAPI32_H
#define ZKUAPI32_H

#include <stdint.h>

#include "zvk_base.h"

ZVK_BEGIN_DECLS

/* ---------------------------------------------------------------------
 * Arrays of the task starters.
 *
 * Each array ends with a -1 entry, which is sent with it. The -1 must lie
 * within the first DBU_MAX_ARRAY_ENTRIES entries (the terminator counted);
 * an array that has none there is refused with -1065 (S_INVPARM) and
 * nothing is sent. A NULL array is sent as an empty array value without
 * data, so that the server always finds all four arrays. */
#define DBU_MAX_ARRAY_ENTRIES 8192
#define DBU_END_OF_ARRAY (-1)

/* ---------------------------------------------------------------------
 * The status of a task.
 *
 * The server fills the places below; the meaning of each lies with the
 * server, so they are named by type and offset. `block` receives the
 * server's status block, at most DBR_STATUS_BLOCK_SIZE bytes, so it never
 * reaches the values after it. `ul64` is written by s_dbrGetStatusEx only:
 * s_dbrGetStatus writes nothing at or past offset 64. */
#define DBR_STATUS_BLOCK_SIZE 50
/* The second status buffer receives at most this many bytes of the
 * server's second block. */
#define DBR_STATUS_EXTRA_SIZE 256

typedef struct DBR_STATUS {
    int16_t s0;                        /* offset 0 */
    char block[DBR_STATUS_BLOCK_SIZE]; /* offset 2 */
    uint32_t ul52;                     /* offset 52 */
    int16_t s56;                       /* offset 56 */
    uint32_t ul60;                     /* offset 60 */
    uint32_t ul64;                     /* offset 64, s_dbrGetStatusEx only */
} DBR_STATUS;

#ifdef __cplusplus
static_assert(sizeof(DBR_STATUS) == 68, "DBR_STATUS is 68 bytes");
static_assert(offsetof(DBR_STATUS, block) == 2 && offsetof(DBR_STATUS, ul52) == 52 && offsetof(DBR_STATUS, s56) == 56 &&
                  offsetof(DBR_STATUS, ul60) == 60 && offsetof(DBR_STATUS, ul64) == 64,
              "DBR_STATUS layout");
#else
_Static_assert(sizeof(DBR_STATUS) == 68, "DBR_STATUS is 68 bytes");
_Static_assert(offsetof(DBR_STATUS, ul64) == 64, "DBR_STATUS layout");
#endif

/* ---------------------------------------------------------------------
 * Short operations, each one request to the utility module.
 */

/* Function 0: statistics of a database. */
ZVK_EXPORT int16_t ZKAPI s_dbstat(const char *database, int16_t option, int32_t value1, int32_t value2,
                                  const char *text, uint16_t session);
/* Function 1: a check. */
ZVK_EXPORT int16_t ZKAPI s_dbcheck(const char *text1, const char *text2, const char *text3, uint16_t session);
/* Function 2: a key build; the session is the first value of the request. */
ZVK_EXPORT int16_t ZKAPI s_keybuild(const char *text1, const char *text2, uint16_t session);
/* Function 10: a conversion. The request carries the buffer's length (0
 * when `buffer` is NULL or `length` is not positive); the reply's long goes
 * into *result and its block into `buffer`, at most `length` bytes. A NULL
 * `result` or `buffer` is allowed: the reply is still read. */
ZVK_EXPORT int16_t ZKAPI s_dbConvert(const char *text1, const char *text2, uint16_t session, int32_t *result,
                                     void *buffer, int32_t length);

/* ---------------------------------------------------------------------
 * Task starters. Each sends one request whose first value is the session
 * number, then the head values, then (except s_dbConvertBegin) four arrays:
 * short arrays A and B, long arrays C and D, those a starter does not take
 * sent as empty values. Results: 0 when the task was started; -2010 when no
 * list can be had; -1065 for an array without its terminator; the status of
 * building the request or of rpc_call; else the server's result.
 */

/* Function 3. Head: session, database, option, value, text. */
ZVK_EXPORT int16_t ZKAPI s_dbcheckBegin(const char *database, int16_t option, const int16_t *arrayA,
                                        const int16_t *arrayB, const int32_t *arrayC, const int32_t *arrayD,
                                        int32_t value, const char *text, uint16_t session);
/* Function 4. Head: session, database, option, value, text2, text1 (the
 * second text goes first). */
ZVK_EXPORT int16_t ZKAPI s_dbfixBegin(const char *database, int16_t option, const int16_t *arrayA,
                                      const int16_t *arrayB, const int32_t *arrayC, const int32_t *arrayD,
                                      int32_t value, const char *text1, const char *text2, uint16_t session);
/* Function 5. Head as s_dbcheckBegin; arrays: C only. */
ZVK_EXPORT int16_t ZKAPI s_keybuildBegin(const char *database, int16_t option, const int32_t *arrayC, int32_t value,
                                         const char *text, uint16_t session);
/* Function 6. Head as s_dbcheckBegin; arrays: A and D. */
ZVK_EXPORT int16_t ZKAPI s_dbdefragBegin(const char *database, int16_t option, const int16_t *arrayA,
                                         const int32_t *arrayD, int32_t value, const char *text, uint16_t session);
/* Function 7. Head as s_dbcheckBegin; arrays: A, C and D. */
ZVK_EXPORT int16_t ZKAPI s_dchainBegin(const char *database, int16_t option, const int16_t *arrayA,
                                       const int32_t *arrayC, const int32_t *arrayD, int32_t value, const char *text,
                                       uint16_t session);
/* Function 11. Head: session, text1, text2, value; no arrays. */
ZVK_EXPORT int16_t ZKAPI s_dbConvertBegin(const char *text1, const char *text2, int32_t value, uint16_t session);

/* ---------------------------------------------------------------------
 * Following and ending a task.
 */

/* Function 8: the task's status. *value is sent and replaced by the
 * server's value (a NULL `value` sends 0). `status` receives s0, ul52, s56,
 * ul60 and the status block; `extra` the second block, at most
 * DBR_STATUS_EXTRA_SIZE bytes. A NULL `status` or `extra` skips its
 * values. The result is the server's progress code. */
ZVK_EXPORT int16_t ZKAPI s_dbrGetStatus(DBR_STATUS *status, void *extra, uint32_t *value, uint16_t session);
/* Function 12: the same, and also ul64. */
ZVK_EXPORT int16_t ZKAPI s_dbrGetStatusEx(DBR_STATUS *status, void *extra, uint32_t *value, uint16_t session);
/* Function 9: ends the session's task. */
ZVK_EXPORT int16_t ZKAPI s_dbrEnd(uint16_t session);

ZVK_END_DECLS

#endif
