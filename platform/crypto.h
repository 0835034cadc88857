// Cryptographic services of the OS: random bytes and wiping secrets.
// The ciphers themselves come from nettle.
#pragma once

#include <cstddef>
#include <string_view>

namespace zvk::platform {

// Fills buffer with bytes from the kernel's random source; false when the
// source fails (the buffer is then wiped, never left half-filled).
bool randomBytes(void* buffer, std::size_t count);

// Overwrites memory that held a secret in a way the compiler cannot drop.
void secureWipe(void* buffer, std::size_t count);

// The stored-secret cipher: the key is the MD5 digest of `passPhrase`
// together with its terminating zero, the cipher RC4 with that 16-byte key,
// started afresh on every call. Enciphering and deciphering are the same
// operation (the keystream is XORed over the bytes in place). The key and
// the cipher state are wiped before it returns. Returns 0 (it cannot fail;
// the status keeps the shape of the platform call it stands for).
// Compiled into zvk_platform_rc4 (links nettle).
unsigned rc4WithDigestKey(std::string_view passPhrase, void* data, std::size_t count);

} // namespace zvk::platform
