/* Network layer (libzkncp32): connect.ini and its aliases, the transports,
 * connections to a server, and one request/reply exchange per n_trans.
 *
 * Statuses are the S_* codes of zvk_status.h (0 on success). Blocks handed
 * out (the reply of n_trans, the value of n_INIString) are blocks of
 * rm_getMem, released by the caller with rm_freeMemory. */
#ifndef ZKNCP32_H
#define ZKNCP32_H

#include <stdint.h>

#include "zvk_base.h"
#include "zvk_status.h"

ZVK_BEGIN_DECLS

/* One transport of the layer's table. */
typedef struct TRANSPORT_INFO {
    char name[32];   /* display name: "Local", "Named Pipes", "TCP/IP" */
    char note[80];   /* what its configuration gave, e.g. "Packet Size: 32768" */
    int32_t enabled; /* 1 when the transport is enabled */
} TRANSPORT_INFO;

/* One transport named by an alias. */
typedef struct ALIAS_PROTOCOL {
    char protocol[32];    /* "Protocol: %s" with the transport's display name */
    char description[80]; /* how the alias is reached by it; may be empty */
} ALIAS_PROTOCOL;

#define ALIAS_INFO_MAX_ENTRIES 3
#define ALIAS_INFO_SIZE(entries) (54 + 112 * (entries))

/* An alias of connect.ini: a fixed head of 54 bytes followed by `count`
 * entries. Each transport is listed at once at most, so the record has room
 * for ALIAS_INFO_MAX_ENTRIES entries: sizeof(ALIAS_INFO) is
 * ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES), and an array of ALIAS_INFO is an
 * array of such records. Entries from `count` on are not written. */
typedef struct ALIAS_INFO {
    char name[32];       /* alias name */
    char encryption[20]; /* "Encryption: %ld" or "Encryption: off" */
    uint16_t count;      /* entries that follow */
    ALIAS_PROTOCOL entries[ALIAS_INFO_MAX_ENTRIES];
} ALIAS_INFO;

#ifdef __cplusplus
static_assert(sizeof(TRANSPORT_INFO) == 116, "TRANSPORT_INFO layout");
static_assert(offsetof(TRANSPORT_INFO, note) == 32 && offsetof(TRANSPORT_INFO, enabled) == 112,
              "TRANSPORT_INFO layout");
static_assert(sizeof(ALIAS_PROTOCOL) == 112 && offsetof(ALIAS_PROTOCOL, description) == 32, "ALIAS_PROTOCOL layout");
static_assert(offsetof(ALIAS_INFO, encryption) == 32 && offsetof(ALIAS_INFO, count) == 52 &&
                  offsetof(ALIAS_INFO, entries) == 54 && sizeof(ALIAS_INFO) == ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES),
              "ALIAS_INFO layout");
#endif

/* Layer life and connections. */
ZVK_EXPORT int16_t ZKAPI n_init(void);
ZVK_EXPORT int16_t ZKAPI n_term(void);
ZVK_EXPORT int16_t ZKAPI n_login(const char *alias, void **connection);
ZVK_EXPORT int16_t ZKAPI n_logout(void *connection);
/* One exchange: sends request (length bytes), hands the reply body out in
 * *reply (NULL when it is empty) and its length in *replyLength.
 *
 * Which failures keep the connection: -2002 (S_NCPENCERROR: the session
 * encryption failed; the connection stays open and busy, so n_logout is the
 * only thing left to do with it), -2000 (S_NCPINVSTATE), -2003
 * (S_SESSINUSE) and -2004 (S_INVSESSID) leave it as it was. Every other
 * failure (-2009 lost connection or a reply body above 1 GiB, -2010
 * memory, -1055 a frame that is not the server's, a transport's own
 * errors) has closed and released the connection before n_trans returns:
 * the pointer must not be used again, not even for n_logout.
 *
 * n_logout (or n_term) on another thread while an exchange is under way
 * takes the connection out of the list at once; the exchange ends as the
 * server lets it, and its thread then sends the goodbye and releases the
 * record. */
ZVK_EXPORT int16_t ZKAPI n_trans(const void *request, uint32_t length, void **reply, uint32_t *replyLength,
                                 void *connection);
ZVK_EXPORT int16_t ZKAPI n_setTimeout(void *connection, uint16_t value);
ZVK_EXPORT int16_t ZKAPI n_getTimeout(void *connection, uint16_t *value);
/* 0: the server uses the native wire form; any other value: XDR. */
ZVK_EXPORT int16_t ZKAPI n_getRemoteSysType(void *connection, uint16_t *type);

/* Transports and aliases. */
ZVK_EXPORT int16_t ZKAPI n_getNumTransports(uint32_t *count);
ZVK_EXPORT int16_t ZKAPI n_getTransportData(uint32_t index, TRANSPORT_INFO *info);
ZVK_EXPORT int16_t ZKAPI n_getNumAliases(uint32_t *count);
ZVK_EXPORT int16_t ZKAPI n_getAliasData(uint32_t index, ALIAS_INFO *info);

/* Readers of connect.ini: 1 when the key was found, else 0. */
ZVK_EXPORT int ZKAPI n_INIString(const char *section, const char *key, char **value);
ZVK_EXPORT int ZKAPI n_ININumber(const char *section, const char *key, int32_t *value);
ZVK_EXPORT int ZKAPI n_INIYesNo(const char *section, const char *key, int16_t *value);
/* The same on the section "<transport> Configuration". */
ZVK_EXPORT int ZKAPI n_INIConfigString(const char *transport, const char *key, char **value);
ZVK_EXPORT int ZKAPI n_INIConfigNumber(const char *transport, const char *key, int32_t *value);
ZVK_EXPORT int ZKAPI n_INIConfigYesNo(const char *transport, const char *key, int16_t *value);
ZVK_EXPORT int ZKAPI n_INIConfigExists(const char *transport);

ZVK_END_DECLS

#endif
