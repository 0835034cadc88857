// Cryptographic services of the OS: random bytes and wiping secrets.
// The ciphers themselves come from libraries (libcrypto, nettle).
#pragma once

#include <cstddef>

namespace zvk::platform {

// Fills buffer with bytes from the kernel's random source; false when the
// source fails (the buffer is then wiped, never left half-filled).
bool randomBytes(void* buffer, std::size_t count);

// Overwrites memory that held a secret in a way the compiler cannot drop.
void secureWipe(void* buffer, std::size_t count);

} // namespace zvk::platform
