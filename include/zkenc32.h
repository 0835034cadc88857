/* Session encryption library (libzkenc32).
 *
 * X25519 key exchange and ChaCha20-Poly1305, one key per direction, a
 * counter nonce per frame. The network layer's call sequence on the client:
 *   netenc_sys_initcli()                      once per process
 *   netenc_sess_initcli(level, &block, &n)    the client's key-exchange block
 *   ... handshake ...
 *   netenc_sess_initcli_finish(level, &enc, &dec, &ctx, &ctxLen, srvBlock, srvLen)
 *   enc(...) / dec(...) per frame
 *   netenc_sess_termcli(ctx, ctxLen)
 *   netenc_sys_termcli()                      at the end
 * Every function returns 0 on success, non-zero on failure.
 *
 * Ownership:
 *  - the block of netenc_sess_initcli is a block of rm_getMem; the caller
 *    releases it with rm_freeMemory. The client's secret waits in the
 *    calling thread until netenc_sess_initcli_finish on that thread takes it.
 *  - encrypt's output is a new block of rm_getMem, released by the caller
 *    with rm_freeMemory;
 *  - decrypt's output belongs to the context and stays valid until the next
 *    decrypt on it or its termination; the caller copies it.
 *
 * Levels: every level from 1 to 255 selects the same cipher. A server that
 * declines encryption answers level 0 and no block: netenc_sess_initcli_finish
 * given level 0 or an empty server block discards the pending secret and
 * returns 0 with NULL functions and context (nothing to terminate); the
 * caller must not take that for an enciphered session.
 *
 * Key-exchange block, both directions: one format byte (1), then the
 * 32-byte X25519 public key; 33 bytes in all.
 *
 * An enciphered body is the ciphertext followed by a 16-byte tag. The frame
 * counter of each direction is the nonce and never travels, so a tampered,
 * truncated, replayed, reordered or reflected body fails to decrypt; a
 * failed decrypt leaves the counter where it was.
 */
#ifndef ZKENC32_H
#define ZKENC32_H

#include <stdint.h>

#include "zvk_base.h"

ZVK_BEGIN_DECLS

#define NETENC_BLOCK_FORMAT 1
#define NETENC_BLOCK_SIZE 33
#define NETENC_TAG_SIZE 16

typedef int(ZKAPI *NETENC_CRYPT_FN)(const void *in, uint32_t inLength, void **out, uint32_t *outLength, void *context,
                                    uint16_t contextLength);

ZVK_EXPORT int ZKAPI netenc_sys_initcli(void);
ZVK_EXPORT int ZKAPI netenc_sys_termcli(void);
ZVK_EXPORT int ZKAPI netenc_sess_initcli(int level, void **block, uint16_t *blockLength);
ZVK_EXPORT int ZKAPI netenc_sess_initcli_finish(int level, NETENC_CRYPT_FN *encrypt, NETENC_CRYPT_FN *decrypt,
                                                void **context, uint16_t *contextLength, const void *serverBlock,
                                                uint16_t serverBlockLength);
ZVK_EXPORT int ZKAPI netenc_sess_termcli(void *context, uint16_t contextLength);

/* Server side, used by the development server.
 * netenc_sess_initsrv takes the client's block, gives the server's block (a
 * block of rm_getMem the caller releases with rm_freeMemory) and the session
 * in one step. Its encrypt enciphers server->client, its decrypt deciphers
 * client->server. netenc_sess_termsrv wipes and releases the session. */
ZVK_EXPORT int ZKAPI netenc_sess_initsrv(int level, const void *clientBlock, uint16_t clientBlockLength,
                                         void **serverBlock, uint16_t *serverBlockLength, NETENC_CRYPT_FN *encrypt,
                                         NETENC_CRYPT_FN *decrypt, void **context, uint16_t *contextLength);
ZVK_EXPORT int ZKAPI netenc_sess_termsrv(void *context, uint16_t contextLength);

ZVK_END_DECLS

#endif
