/* Administration client (libzkadm32): sessions on a server.
 *
 * The header is arranged by section; the administration operations join it
 * under "Administration operations" below. */
#ifndef ZKADM32_H
#define ZKADM32_H

#include <stdint.h>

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
 */

ZVK_END_DECLS

#endif
