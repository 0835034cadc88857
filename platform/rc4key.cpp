/*
 * Encrypts or decrypts data in place with RC4 (the same call does both), keyed by the MD5 digest
 * of the pass phrase followed by one zero byte, and always returns 0.
 */
#include "platform/crypto.h"

#include <cstdint>
#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <string>

namespace zvk::platform {

unsigned rc4WithDigestKey(std::string_view passPhrase, void* data, std::size_t count)
{
    std::uint8_t key[MD5_DIGEST_SIZE];
    md5_ctx hash;
    md5_init(&hash);
    md5_update(&hash, passPhrase.size(), reinterpret_cast<const std::uint8_t*>(passPhrase.data()));
    // The zero byte is hashed as if the phrase were a C string with its terminator.
    const std::uint8_t terminator = 0;
    md5_update(&hash, 1, &terminator);
    md5_digest(&hash, sizeof key, key);

    arcfour_ctx cipher;
    arcfour_set_key(&cipher, sizeof key, key);
    if (count > 0)
        arcfour_crypt(&cipher, count, static_cast<std::uint8_t*>(data), static_cast<const std::uint8_t*>(data));

    // The key, the cipher state and the hash state are wiped before returning.
    secureWipe(key, sizeof key);
    secureWipe(&cipher, sizeof cipher);
    secureWipe(&hash, sizeof hash);
    return 0;
}

} // namespace zvk::platform
