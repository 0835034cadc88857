// The session encryption hooks of the network layer: the zkenc32
// functions a login uses, replaceable as one table by tests.
#pragma once

#include <cstdint>

#include "zkenc32.h"

namespace zvk::ncp {

// The session encryption functions, replaceable by tests.
struct EncryptionHooks {
    int (*sysInit)();
    int (*sysTerm)();
    int (*sessInit)(int level, void** block, std::uint16_t* blockLength);
    int (*sessFinish)(int level, NETENC_CRYPT_FN* encrypt, NETENC_CRYPT_FN* decrypt, void** context,
                      std::uint16_t* contextLength, const void* serverBlock, std::uint16_t serverBlockLength);
    int (*sessTerm)(void* context, std::uint16_t contextLength);
};
const EncryptionHooks& zkenc32Hooks();
// Test hook: nullptr restores the zkenc32 functions.
void setEncryptionHooksForTest(const EncryptionHooks* hooks);

} // namespace zvk::ncp
