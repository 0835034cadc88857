/* Administration client (libzkadm32): sessions on a server.
 *
 * The header is arranged by section; the administration operations join it
 * under "Administration operations" below. */
#ifndef ZKADM32_H
#define ZKADM32_H

#include <stdint.h>

#include "zkrm32.h"
#include "zkrpc32.h"
#include "zvk_base.h"
#include "zvk_status.h"

ZVK_BEGIN_DECLS

/* ---------------------------------------------------------------------
 * Sessions.
 */

/* One network adapter as a login reports it: its first IPv4 address as
 * zero-padded text, then its hardware address zero-padded to 8 bytes. */
typedef struct AdapterAddress {
    char ip[16];
    uint8_t mac[8];
} AdapterAddress;

#ifdef __cplusplus
static_assert(sizeof(AdapterAddress) == 24, "AdapterAddress is 24 bytes");
static_assert(offsetof(AdapterAddress, mac) == 16, "AdapterAddress layout");
#else
_Static_assert(sizeof(AdapterAddress) == 24, "AdapterAddress is 24 bytes");
#endif

/* Logs in on the server alias; the confirmed session number is stored
 * through `session`. -52 before anything is sent when the alias is NULL or
 * empty or another pointer is NULL; -1003 when no session number is free;
 * the transport's status; -5006 when the server accepts but its reply
 * holds no usable session number; or the server's refusal (-1001 unknown
 * user, -1002 wrong password, ...). After a failure no number stays taken. */
ZVK_EXPORT int16_t ZKAPI s_login(const char *server, const char *user, const char *password, const char *clientInfo,
                                 uint16_t *session);
/* Ends the session and releases its number: 0 also when the connection is
 * already gone; -2009 when the session is not known. */
ZVK_EXPORT int16_t ZKAPI s_logout(uint32_t session);
/* Asks the server to stop; the two strings are sent as given. 0 also when
 * the server goes away while answering. */
ZVK_EXPORT int16_t ZKAPI s_shutdown(const char *server, const char *first, const char *second);

/* ---------------------------------------------------------------------
 * Administration operations.
 *
 * Each is one numbered function of the server's system module (module 0).
 * The session number is the last argument unless noted. The result is the
 * server's code, or the client's own failure (-52 for a NULL pointer the
 * operation needs, a parameter-list or transport status).
 *
 * Text copied into a caller's buffer of `size` bytes always ends inside the
 * buffer (at most size - 1 bytes of text, the rest zero); a size of 0 or
 * less copies nothing.
 */

/* Writes one line to the server's log. */
ZVK_EXPORT int16_t ZKAPI s_log(int16_t level, const char *text, uint16_t session);
/* The server's version text into *text, allocated with rm_getMem; the
 * caller frees it with rm_freeMemory. *text is NULL when the server sends
 * no text and on every failure. A session of 0xFFFF (-1 as a short) asks for
 * this library's own version, answered without a server. -52 when `text`
 * is NULL. */
ZVK_EXPORT int16_t ZKAPI s_version(char **text, uint16_t session);
/* Server INI file: s_iniSet writes a value; s_iniGet reads one into the
 * buffer (2 when the key is missing; -52 when `buffer` is NULL). `mode` is
 * sent as given (callers pass 0). */
ZVK_EXPORT int16_t ZKAPI s_iniSet(const char *section, const char *key, const char *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_iniGet(const char *section, const char *key, char *buffer, int16_t size, int16_t mode,
                                  uint16_t session);
/* The text of a status code (rm_errinfo); the last argument is not used. */
ZVK_EXPORT int16_t ZKAPI s_errinfo(int16_t code, char *buffer, int16_t size, uint16_t unused);

/* Server control and information. */
ZVK_EXPORT int16_t ZKAPI s_bomb(uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_clrshutdown(uint16_t session);
/* Up to `size` bytes of the server's statistics block into the buffer. */
ZVK_EXPORT int16_t ZKAPI s_statistics(void *buffer, int16_t size, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_maxusers(uint16_t number, const char *first, const char *second, uint16_t session);
/* The free space as a double, then the server's block into the buffer (which
 * must hold it). */
ZVK_EXPORT int16_t ZKAPI s_getDiskFreeSpace(double *space, void *buffer, uint16_t session);
/* The bytes a buffer for a name read by s_getUserName or s_GetConnectUser
 * must hold: a name of at most 256 characters and its terminator. A longer
 * reply is refused with -5006 (S_RPCPARMMISMATCH) and nothing is copied. */
#define ADM_NAME_SIZE 257

/* The user name of the session into a buffer of ADM_NAME_SIZE bytes. The
 * session comes first; the third argument is not used. */
ZVK_EXPORT int16_t ZKAPI s_getUserName(uint16_t session, char *buffer, void *unused);

/* Private INI files of the server: the strings are sent as given. */
ZVK_EXPORT int16_t ZKAPI s_iniSetPrivate(const char *a, const char *b, const char *c, const char *d, const char *e,
                                         uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_iniGetPrivate(const char *a, const char *b, char *buffer, int16_t size, int16_t mode,
                                         const char *c, const char *d, uint16_t session);
/* A program's build number, kept in section "BUILD_PRGM" of the server INI
 * under the program's name. 0xFFFFFFFF registers nothing; a missing or empty
 * value reads as 0. */
ZVK_EXPORT int16_t ZKAPI s_RegBuildProg(uint32_t build, uint16_t session, const char *program);
ZVK_EXPORT int16_t ZKAPI s_GetBuildProg(uint32_t *build, uint16_t session, const char *program);

/* Tasks on the server, named by a short number. */
ZVK_EXPORT int16_t ZKAPI s_taskDisable(int16_t task, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskEnable(int16_t task, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskPause(int16_t task, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskContinue(int16_t task, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskPriority(int16_t task, int32_t priority, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskDefPriority(int16_t task, int32_t priority, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_taskAbort(int16_t task, uint16_t session);

/* Databases and files on the server. */
/* The session is the db handle's high half. */
ZVK_EXPORT int16_t ZKAPI s_dbInitfile(const char *file, int32_t db);
/* The two strings are required (-52); each out-pointer given receives its
 * value only when the call succeeded. */
ZVK_EXPORT int16_t ZKAPI s_fileTotals(const char *a, const char *b, int16_t *count, double *first, double *second,
                                      uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_fileMove(const char *a, const char *b, const char *c, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_dbInitTotals(const char *name, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_dbModeDisable(const char *database, int16_t mode, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_dbModeEnable(const char *database, int16_t mode, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_dbModeGet(const char *database, int16_t mode, int16_t *value, uint16_t session);
/* The server's full path of a name, as text (-52 for a NULL buffer). */
ZVK_EXPORT int16_t ZKAPI s_GetFullPath(const char *name, char *buffer, int16_t size, uint16_t session);

/* Backup. s_backupEnd and s_backupKill take the session first. */
ZVK_EXPORT int16_t ZKAPI s_backupCacheGet(int16_t *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupCacheSet(uint16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupBegin(uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupEnd(uint16_t session, int16_t value);
ZVK_EXPORT int16_t ZKAPI s_backupFlush(uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupDetach(int16_t *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupAttach(int16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_backupKill(uint16_t session, int16_t value);
/* The names of the backup files: up to `namesSize` bytes of names go into
 * `names`, the server's second block into `block`, their number into *count,
 * and pointer i of `files` addresses name i inside `names`.
 * `files` must hold *count pointers. Nothing is copied when the reply does
 * not hold together (an offset outside the names received, fewer offsets
 * than names): -5006. */
ZVK_EXPORT int16_t ZKAPI s_showBackupFiles(int16_t a, uint32_t b, char **files, char *names, uint32_t namesSize,
                                           void *block, uint32_t *count, uint16_t session);

/* Connections. Connection ids are 64-bit. */
/* The user of a connection into a buffer of ADM_NAME_SIZE bytes; the third
 * argument is not used. */
ZVK_EXPORT int16_t ZKAPI s_GetConnectUser(uint64_t connection, char *buffer, void *unused, uint16_t session);
/* Up to 208 bytes of the connection's record into the buffer. */
ZVK_EXPORT int16_t ZKAPI s_GetConnectInfo(uint64_t connection, void *buffer, uint16_t session);
/* The server's open-database block of the connection; the buffer must hold
 * the whole block. */
ZVK_EXPORT int16_t ZKAPI s_GetOpenBaseInfo(uint64_t connection, void *buffer, uint16_t session);
/* The ids of the connections that match the 204-byte filter, 8 bytes each.
 * *count holds the room (in entries) on entry and the number of matches on
 * return; with 0 on entry only the number is asked for. When more match
 * than there is room for, nothing is copied and the result is 1000
 * (S_MORE_DATA). -1065 when `count` is NULL. */
ZVK_EXPORT int16_t ZKAPI s_FilterConnectInfo(const void *filter, void *buffer, uint32_t *count, uint16_t session);

/* Where s_GetConnectBase and s_FilterOpenBaseInfo put a list: the buffer
 * for the entries (8 bytes each) and the place for the number of matches. */
typedef struct ADM_LIST_OUT {
    void *entries;
    uint32_t *count;
} ADM_LIST_OUT;

/* The open databases of a connection and those that match a 64-byte
 * filter. *count as for s_FilterConnectInfo; with a room above 0 the
 * entries and the number of matches go where `out` says. */
ZVK_EXPORT int16_t ZKAPI s_GetConnectBase(uint64_t connection, ADM_LIST_OUT *out, uint32_t *count, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_FilterOpenBaseInfo(const void *filter, ADM_LIST_OUT *out, uint32_t *count, uint16_t session);

/* Forwarders to the runtime and the RPC layer; the last argument of the
 * two status-text functions is not used. */
ZVK_EXPORT int16_t ZKAPI s_errinfoEx(int16_t code, char *buffer, int16_t size, int localized, uint16_t unused);
ZVK_EXPORT int16_t ZKAPI s_ping(const char *alias, uint32_t count, uint32_t size, RPC_PING_CALLBACK callback,
                                void *user);
ZVK_EXPORT int16_t ZKAPI s_setTimeout(uint16_t value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI s_getTimeout(uint16_t *value, uint16_t session);
ZVK_EXPORT int16_t ZKAPI sys_s_showServers(ALIAS_INFO *records, uint32_t *count);
ZVK_EXPORT int16_t ZKAPI sys_s_showTransports(TRANSPORT_INFO *records, uint32_t *count);
/* Kept for old callers: s_startup does nothing and returns 0; s_terminate
 * does nothing. */
ZVK_EXPORT int16_t ZKAPI s_startup(void *a, void *b, void *c);
ZVK_EXPORT void ZKAPI s_terminate(void);

/* ---------------------------------------------------------------------
 * File transfer.
 *
 * Whole files in chunks of 256 KiB over the system module. The server
 * knows the file by the base name of the local path (after the last "/",
 * "\" or ":"); an empty base name, "." or ".." is refused with -1065. The
 * second string is sent as given.
 */
/* Uploads the local file. */
ZVK_EXPORT int16_t ZKAPI s_fileSend(const char *path, const char *second, uint16_t session);
/* Downloads into the local path. The file is written to a temporary file
 * beside it and renamed over the path once complete: on any failure the
 * path keeps what it held before and nothing else is left behind. A chunk
 * longer than 256 KiB, or a length that differs from the chunk sent, fails
 * the transfer with -5006. */
ZVK_EXPORT int16_t ZKAPI s_fileRecv(const char *path, const char *second, uint16_t session);

/* ---------------------------------------------------------------------
 * Extension modules.
 *
 * A module id is valid on the session that obtained it, from em_load or
 * em_attach until em_detach or em_unload. em_load and em_attach store the
 * id only when they succeed.
 */
ZVK_EXPORT int16_t ZKAPI em_load(const char *name, int16_t *module, uint16_t session);
ZVK_EXPORT int16_t ZKAPI em_unload(int16_t module, uint16_t session);
ZVK_EXPORT int16_t ZKAPI em_attach(const char *name, int16_t *module, uint16_t session);
ZVK_EXPORT int16_t ZKAPI em_detach(int16_t module, uint16_t session);
/* Calls function `function` of the module with the request list `in`
 * (consumed on every path). The reply list goes to *out when `out` is not
 * NULL (freed by the caller with pl_free); the function's own result to
 * *result. Returns rpc_call's status. */
ZVK_EXPORT int16_t ZKAPI em_call(int16_t module, int16_t function, PL_DATADESC *in, PL_DATADESC **out, int16_t *result,
                                 uint16_t session);

ZVK_END_DECLS

#ifdef __cplusplus
/* Sends one upload chunk: `length` bytes of `data` with the chunk flags
 * (1 first, 8 a later one, 4 added to the last). Exported under its C++
 * name, which carries the parameter types. */
ZVK_EXPORT int16_t ZKAPI sys_s_sendfile(const char *name, const char *second, int16_t flags, char *data,
                                        uint32_t length, uint16_t session);
#endif

#endif
