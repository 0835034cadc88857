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

/* Dictionary numbering: a record type's id is DD_RECORD_BASE + its record
 * index, a set's DD_SET_BASE + its set index, and a field's its record
 * index x DD_FIELDS_PER_RECORD + its position in the record. */
#define DD_RECORD_BASE 10000
#define DD_SET_BASE 20000
#define DD_FIELDS_PER_RECORD 1000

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

/* Field type codes of the dictionary (d_GetStrFdType names them). */
typedef enum DD_FIELDTYPE {
    DD_FT_UNKNOWN = 0,
    DD_FT_GROUP = 1,        /* grouped field: spans the fields after it */
    DD_FT_COMPOUND_KEY = 2, /* its value is its components one after another */
    DD_FT_CHAR = 3,
    DD_FT_UCHAR = 4,
    DD_FT_SHORT = 5,
    DD_FT_USHORT = 6,
    DD_FT_LONG = 7,
    DD_FT_ULONG = 8,
    DD_FT_FLOAT = 9,
    DD_FT_DOUBLE = 10,
    DD_FT_BLOB_ID = 11,
    DD_FT_DB_ADDR = 12,
    DD_FT_WCHAR = 13,
    DD_FT_INT64 = 14,
    DD_FT_UINT64 = 15,
    DD_FT_UID = 16,
    DD_FT_RID = 17,
    DD_FT_FID = 18,
    DD_FT_CREATE_SID = 19,
    DD_FT_MODIFY_SID = 20,
    DD_FT_CID = 21,
    DD_FT_TIME32 = 22,
    DD_FT_CREATE_TIME = 23,
    DD_FT_MODIFY_TIME = 24,
    DD_FT_TDATE = 25,
    DD_FT_TDATETIME = 26,
    DD_FT_GUID = 27,
    DD_FT_UTID = 28,
    DD_FT_RTID = 29,
    DD_FT_FTID = 30,
    DD_FT_TIME64 = 31,
    DD_FT_CREATE_TIME64 = 32,
    DD_FT_MODIFY_TIME64 = 33,
    DD_FT_UID32 = 34,
    DD_FT_RID32 = 35,
    DD_FT_FID32 = 36
} DD_FIELDTYPE;
#define DD_FT_LAST DD_FT_FID32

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
 * that an `I` value is one long long and %f one double: pass a 64-bit long
 * or a bare 0 for a pointer and the arguments after it are misread.
 *
 * A NULL string (%s), block (%*o) or structure's data (%r) goes as an item
 * without a value; a NULL record address (%a) or char (%c) is -52. Reply
 * text is copied byte for byte up to a %*p / %*P maximum. An integer reply
 * of another width than its directive is converted when it fits there,
 * else -5006.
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
 * stays owned by the cache. The dictionary's tables give record and field
 * lengths in 16 bits: a descriptor of more than DD_MAX_SIZE bytes of data,
 * or whose members end beyond that in the record's C layout, is refused
 * (-5006) and not cached, so letter t never reads more than that from a
 * caller's record. `size` is the data without padding; letter t reads a
 * record as its C structure lays it out (each nested group rounded up to
 * its alignment, a block aligned to 8), which can end beyond `size`: a
 * record passed to it is that structure, or a buffer as large. */
#define DD_MAX_SIZE 65535
ZVK_EXPORT int16_t ZKAPI d_getDD(int16_t kind, int32_t id, int16_t *count, int32_t *size, PL_ITEM **descriptor,
                                 int32_t dbHandle);

/* ---------------------------------------------------------------------
 * Record operations.
 *
 * Each is one numbered function of the data-manipulation module. The
 * arguments are the values sent, in the order sent, then the places the
 * reply values go, then the session number (`session`) or the db handle
 * (`db`); the operations marked below take theirs in another order. A record
 * or field value (`data`) is described by the dictionary of the database:
 * by the record type for d_fillnew, d_fillnewat and d_recwrite, by the field
 * id otherwise. The result is the server's status, or the client's own
 * failure (-52 for a NULL pointer the operation needs, -5005 for a request
 * that cannot be built, an RPC-layer status).
 */

/* One entry of a group lock, 24 bytes; the meaning of the members lies with
 * the server, so they are named by their position and type. */
typedef struct DB_GROUPLOCK {
    int32_t i0;
    int16_t s1;
    DB_ADDR dba;
    uint32_t ul3;
    uint16_t us4;
    char c5;
    int16_t s6;
} DB_GROUPLOCK;
#ifdef __cplusplus
static_assert(sizeof(DB_GROUPLOCK) == 24, "group-lock entry is 24 bytes");
static_assert(offsetof(DB_GROUPLOCK, s1) == 4 && offsetof(DB_GROUPLOCK, dba) == 6 &&
                  offsetof(DB_GROUPLOCK, ul3) == 12 && offsetof(DB_GROUPLOCK, us4) == 16 &&
                  offsetof(DB_GROUPLOCK, c5) == 18 && offsetof(DB_GROUPLOCK, s6) == 20,
              "group-lock entry layout");
#endif

/* Session and transactions. d_close also drops the descriptor caches of the
 * session's databases and calls the session-close callback. */
ZVK_EXPORT int16_t ZKAPI d_close(uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_trabort(uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_trend(uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_checkpoint(uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_lockDump(uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_trbegin(const char *id, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_trmark(const char *id, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_trrollback(const char *id, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_tractive(int16_t *active, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_release(int16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_timeout(int16_t seconds, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_lockTrace(int16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_rdlockmodes(int16_t a, int16_t b, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_locklimit(int32_t limit, uint16_t session);
/* Reads into a buffer that takes no size hold what the database's
 * dictionary describes, and no more arrives there: a reply longer than the
 * bound below is refused with -5006 (S_RPCPARMMISMATCH) and nothing is
 * copied.
 *   d_recread: the record type's descriptor (d_getDD, kind 2);
 *   d_crread, d_keyread, d_csmread, d_csoread: the field's descriptor
 *     (d_getDD, kind 3);
 *   d_keyrdstate: the key state's size (d_keyszstate);
 *   d_getchgInfo, which names no record type: the largest record described
 *     for the session's databases.
 * A descriptor is fetched the first time a value of its type or field
 * arrives on the db handle, then taken from the cache. d_getchgInfo fetches
 * the record descriptors of the session's databases (those opened with
 * d_open, d_iopen, d_openUid or d_iopenUid, or already described) once per
 * db handle, and only when a reply is longer than every record described. */
ZVK_EXPORT int16_t ZKAPI d_getchgInfo(void *buffer, uint16_t session);

/* Opening: the number of the opened database goes to *database; with the
 * session it makes the db handle. */
ZVK_EXPORT int16_t ZKAPI d_open(const char *name, const char *mode, uint16_t session, uint32_t *database);
ZVK_EXPORT int16_t ZKAPI d_iopen(const char *name, const char *mode, uint16_t session, uint32_t *database);
/* d_iclose also drops the db handle's descriptor cache and calls the
 * database-close callback. */
ZVK_EXPORT int16_t ZKAPI d_iclose(int32_t db);

/* Set currency and membership (set, db). */
ZVK_EXPORT int16_t ZKAPI d_cmfree(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_cofree(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_connect(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_connectn(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csfree(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_discon(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_findco(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_findfm(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_findlm(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_findnm(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_findpm(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_ismember(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_isowner(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_makenew(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recfrst(int16_t rec, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_reclast(int16_t rec, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recset(int16_t rec, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_rtfree(int16_t rec, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_stfree(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setmr(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setor(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setrm(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setro(int16_t set, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setmm(int16_t to, int16_t from, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setmo(int16_t to, int16_t from, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setom(int16_t to, int16_t from, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setoo(int16_t to, int16_t from, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_cmtype(int16_t set, int16_t *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_cotype(int16_t set, int16_t *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csmget(int16_t set, DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csoget(int16_t set, DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csmread(int16_t set, int32_t field, void *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csoread(int16_t set, int32_t field, void *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csmset(int16_t set, const DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csoset(int16_t set, const DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csmwrite(int16_t set, int32_t field, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_csowrite(int16_t set, int32_t field, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_members(int16_t set, int32_t *count, int32_t db);

/* Locks. */
ZVK_EXPORT int16_t ZKAPI d_cmlock(int16_t set, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_colock(int16_t set, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crslock(int16_t set, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_cslock(int16_t set, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_rtlock(int16_t rec, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_stlock(int16_t set, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crlock(const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dbalock(DB_ADDR dba, const char *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dbafree(DB_ADDR dba, int32_t db);
/* `count` entries are sent (none for 0), then the count. */
ZVK_EXPORT int16_t ZKAPI d_grplock(const DB_GROUPLOCK *entries, uint16_t count, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_showLocks(int16_t a, int16_t b, void *buffer, int32_t value, int32_t *out, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_showOwners(int16_t a, int16_t b, DB_ADDR dba, void *buffer, int16_t c, int32_t value,
                                      int32_t *out, int32_t db);

/* Current record. */
ZVK_EXPORT int16_t ZKAPI d_crfree(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_curkey(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_delete(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_disdel(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recnext(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recprev(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_initialize(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dbflush(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recupdate(int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crget(DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crset(const DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crtype(int16_t *type, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crread(int32_t field, void *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_crwrite(int32_t field, const void *data, int32_t db);
/* length > 0: at most `length` bytes of the current record into the buffer,
 * then its size into *size; length 0: only the size. */
ZVK_EXPORT int16_t ZKAPI d_rdcurr(void *buffer, int32_t length, int32_t *size, int32_t db);
/* Writes `length` bytes of the current record (the length is sent too). */
ZVK_EXPORT int16_t ZKAPI d_wrcurr(const void *buffer, uint32_t length, int32_t db);

/* Records. */
ZVK_EXPORT int16_t ZKAPI d_fillnew(int16_t rec, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_fillnewat(int16_t rec, const void *data, const DB_ADDR *dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recwrite(int16_t rec, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recread(int16_t rec, void *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recsetat(int16_t rec, DB_ADDR dba, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_fldcmp(int32_t field, const void *a, const void *b, int16_t *result, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_rectot(int16_t rec, uint32_t *total, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recseqno(int16_t rec, uint32_t *seqno, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_recsetseqno(int16_t rec, uint32_t seqno, int32_t db);
/* Not supported by the request format: -5005, nothing is sent. */
ZVK_EXPORT int16_t ZKAPI d_nullset(int32_t field, void *record, int16_t value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nulltest(int32_t field, void *record, int16_t *isNull, int32_t db);

/* Keys. */
ZVK_EXPORT int16_t ZKAPI d_keyfind(int32_t field, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setkey(int32_t field, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keydel(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyexist(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyfrst(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keylast(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keynext(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyprev(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keystore(int32_t field, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keydir(int32_t field, int16_t dir, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyread(int32_t field, void *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyrdstate(int32_t field, void *state, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_keyszstate(int32_t field, uint16_t *size, int32_t db);
/* Asks the state's size (d_keyszstate), then sends that many bytes. */
ZVK_EXPORT int16_t ZKAPI d_keywrstate(int32_t field, const void *state, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_pkeyfind(int32_t field, int16_t a, uint16_t b, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_pkeynext(int32_t field, int16_t a, uint16_t b, const void *data, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_pkeyprev(int32_t field, int16_t a, uint16_t b, const void *data, int32_t db);
/* Sends the field, the key block of `length` bytes, the length, the address. */
ZVK_EXPORT int16_t ZKAPI d_InsertKey(int32_t field, const void *key, int16_t length, DB_ADDR dba, int32_t db);

/* BLOBs. d_blobread reads at most `length` bytes; *count gets the number read. */
ZVK_EXPORT int16_t ZKAPI d_blobread(int32_t blob, void *buffer, int32_t length, int32_t *count, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_blobwrite(int32_t blob, const void *buffer, int32_t length, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_blobseek(int32_t blob, int32_t offset, int16_t origin, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_bloblog(int32_t blob, int16_t value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_blobdelete(int32_t blob, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_blobsize(int32_t blob, int32_t *size, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_blobtell(int32_t blob, int32_t *offset, int32_t db);

/* Record ids. */
ZVK_EXPORT int16_t ZKAPI d_nextUID(int32_t id, uint64_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nextRID(int32_t id, uint64_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nextUTID(int32_t id, uint64_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nextRTID(int32_t id, uint64_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nextUID32(int32_t id, uint32_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_nextRID32(int32_t id, uint32_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_setNextID(int32_t id, uint32_t value, int32_t db);

/* Diagnostics. d_errinfo reads at most `length` bytes; -52 for a NULL
 * buffer. d_PageZeroRead reads at most `length` bytes. d_taskinfo and
 * d_taskinfoEx send *value and write the first reply value back into it;
 * their block, like that of d_showLocks and d_showOwners, has no size the
 * client knows: the buffer must hold the server's whole block. */
ZVK_EXPORT int16_t ZKAPI d_errinfo(char *buffer, int16_t length, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_PageZeroRead(int16_t a, void *buffer, int16_t length, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_taskinfo(uint16_t first, uint16_t *value, void *buffer, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_taskinfoEx(uint16_t first, uint16_t *value, void *buffer, uint16_t session);

/* Newer exports over the container call: each sends one request container
 * to a numbered function of the data-manipulation module and reads the
 * reply container. Required pointers (and every output pointer the caller
 * must give) missing: -52 before anything is sent. A server refusal gives
 * its code; a reply of another shape, or a list whose count exceeds the
 * room the caller gave (the count is still stored), gives -1069. Texts are
 * cut to the caller's buffer and terminated inside it. Records: 96 bytes
 * (d_GetDBaseComp), 26064 (d_OpenDBList), 112 and 224 (task lists). */
#define D_DBASECOMP_SIZE 96
#define D_OPENDBLIST_SIZE 26064
#define D_TASKSHORTINFO_SIZE 112
#define D_TASKFULLINFO_SIZE 224
ZVK_EXPORT int16_t ZKAPI d_iopenUid(uint64_t uid, const char *text, uint16_t session, uint32_t *database);
ZVK_EXPORT int16_t ZKAPI d_openUid(uint64_t uid, const char *text, uint16_t session, uint32_t *database);
ZVK_EXPORT int16_t ZKAPI d_AutoFieldFlag(const uint32_t *newValue, uint32_t *oldValue, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetDelLog(uint16_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_GetReplic(uint16_t *value, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_GetZvkID(uint16_t *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetDBaseUID(uint64_t *uid, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_GetGlobalID(uint32_t *id, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_GetDBaseComp(void *record, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dbopenmode(const char *name, char *buffer, int32_t size, uint16_t session);
/* *count: the room of `records` on entry (ignored when records is NULL),
 * the server's count on return. */
ZVK_EXPORT int16_t ZKAPI d_OpenDBList(uint64_t value, void *records, uint32_t *count, int32_t flag, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetStrCommnetDB(uint16_t a, uint16_t b, uint16_t c, char *buffer, int32_t size,
                                           int32_t *length, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_GetConnectID(uint64_t *id, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetTaskShortInfoList(void *records, uint32_t *count, int32_t flag, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetTaskFullInfoList(void *records, uint32_t *count, int32_t flag, uint16_t session);
ZVK_EXPORT int16_t ZKAPI d_GetTerrID(uint32_t *id, int32_t db);

ZVK_END_DECLS

#endif
