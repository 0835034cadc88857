/* Administration client (libzkadm32): sessions on a server.
 *
 * The header is arranged by section; the administration operations join it
 * under "Administration operations" below. */
#ifndef ZKADM32_H
#define ZKADM32_H

#include <stdint.h>

#include "zkrm32.h"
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
ZVK_EXPORT int16_t ZKAPI s_login(const char *server, const char *user, const char *password,
                                 const char *clientInfo, uint16_t *session);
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
ZVK_EXPORT int16_t ZKAPI em_call(int16_t module, int16_t function, PL_DATADESC *in, PL_DATADESC **out,
                                 int16_t *result, uint16_t session);

ZVK_END_DECLS

#endif
