// The session's key schedule and frames checked against a second, separate
// implementation of the same primitives (nettle): the test plays the peer
// with a key pair of its own, derives both direction keys itself and seals
// and opens frames with them, so the library and its peer cannot share one
// mistake in the keys, the nonces or the frame layout unnoticed.
#include <gtest/gtest.h>

#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zkenc32.h"
#include "zkrm32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// HKDF-SHA256 with salt "zkenc32 session keys 1" and info label || client
// public key || server public key.
Key directionKey(const Key& shared, const std::string& label, const Key& clientPub, const Key& serverPub)
{
    static const std::string salt = "zkenc32 session keys 1";
    hmac_sha256_ctx mac;
    std::uint8_t prk[SHA256_DIGEST_SIZE];
    hmac_sha256_set_key(&mac, salt.size(), reinterpret_cast<const std::uint8_t*>(salt.data()));
    hkdf_extract(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                 reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE, shared.size(),
                 shared.data(), prk);
    Bytes info(label.begin(), label.end());
    info.insert(info.end(), clientPub.begin(), clientPub.end());
    info.insert(info.end(), serverPub.begin(), serverPub.end());
    hmac_sha256_set_key(&mac, sizeof prk, prk);
    Key out{};
    hkdf_expand(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE, info.size(),
                info.data(), out.size(), out.data());
    return out;
}

// ChaCha20-Poly1305 of a frame: nonce = 4 zero bytes and the frame counter
// little-endian; the 16-byte tag follows the ciphertext.
void startFrame(chacha_poly1305_ctx& c, const Key& key, std::uint64_t counter)
{
    std::uint8_t nonce[CHACHA_POLY1305_NONCE_SIZE] = {};
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    chacha_poly1305_set_key(&c, key.data());
    chacha_poly1305_set_nonce(&c, nonce);
}

Bytes seal(const Key& key, std::uint64_t counter, const Bytes& plain)
{
    chacha_poly1305_ctx c;
    startFrame(c, key, counter);
    Bytes out(plain.size() + 16);
    chacha_poly1305_encrypt(&c, plain.size(), out.data(), plain.data());
    chacha_poly1305_digest(&c, 16, out.data() + plain.size());
    return out;
}

Bytes open(const Key& key, std::uint64_t counter, const Bytes& sealed, bool* authentic)
{
    chacha_poly1305_ctx c;
    startFrame(c, key, counter);
    const std::size_t n = sealed.size() - 16;
    Bytes out(n);
    chacha_poly1305_decrypt(&c, n, out.data(), sealed.data());
    std::uint8_t tag[16];
    chacha_poly1305_digest(&c, 16, tag);
    *authentic = std::memcmp(tag, sealed.data() + n, 16) == 0;
    return out;
}

Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return b;
}

TEST(Zkenc32Reference, ClientFramesMatchASeparateImplementation)
{
    // The library's client block.
    void* cblock = nullptr;
    std::uint16_t cn = 0;
    ASSERT_EQ(netenc_sess_initcli(1, &cblock, &cn), 0);
    ASSERT_EQ(cn, NETENC_BLOCK_SIZE);
    ASSERT_EQ(static_cast<std::uint8_t*>(cblock)[0], NETENC_BLOCK_FORMAT);
    Key clientPub{};
    std::memcpy(clientPub.data(), static_cast<std::uint8_t*>(cblock) + 1, 32);
    rm_freeMemory(cblock, nullptr);

    // The test's server key pair and block.
    Key secret{}, serverPub{};
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    curve25519_mul_g(serverPub.data(), secret.data());
    std::uint8_t sblock[NETENC_BLOCK_SIZE];
    sblock[0] = NETENC_BLOCK_FORMAT;
    std::memcpy(sblock + 1, serverPub.data(), 32);

    NETENC_CRYPT_FN encrypt = nullptr, decrypt = nullptr;
    void* context = nullptr;
    std::uint16_t contextLength = 0;
    ASSERT_EQ(netenc_sess_initcli_finish(1, &encrypt, &decrypt, &context, &contextLength, sblock, sizeof sblock), 0);

    Key shared{};
    curve25519_mul(shared.data(), secret.data(), clientPub.data());
    const Key toServer = directionKey(shared, "client to server", clientPub, serverPub);
    const Key toClient = directionKey(shared, "server to client", clientPub, serverPub);

    // Frames up: what the library seals, the reference opens, counter by
    // counter. Frames down: what the reference seals, the library opens.
    std::uint64_t counter = 0;
    for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 1000u, 70000u}) {
        SCOPED_TRACE(size);
        const Bytes plain = pattern(size, static_cast<std::uint8_t>(size));
        void* out = nullptr;
        std::uint32_t outLength = 0;
        ASSERT_EQ(encrypt(plain.data(), static_cast<std::uint32_t>(size), &out, &outLength, context, contextLength), 0);
        const Bytes sealed(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outLength);
        rm_freeMemory(out, nullptr);
        EXPECT_EQ(sealed, seal(toServer, counter, plain)) << "the exact bytes of the frame";
        bool authentic = false;
        EXPECT_EQ(open(toServer, counter, sealed, &authentic), plain);
        EXPECT_TRUE(authentic);

        const Bytes down = seal(toClient, counter, plain);
        ASSERT_EQ(
            decrypt(down.data(), static_cast<std::uint32_t>(down.size()), &out, &outLength, context, contextLength), 0);
        EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outLength), plain);
        ++counter;
    }
    // A frame sealed under the wrong direction's key never opens.
    const Bytes wrong = seal(toServer, counter, pattern(10, 1));
    void* out = nullptr;
    std::uint32_t outLength = 0;
    EXPECT_EQ(decrypt(wrong.data(), static_cast<std::uint32_t>(wrong.size()), &out, &outLength, context, contextLength),
              3);
    EXPECT_EQ(netenc_sess_termcli(context, contextLength), 0);
}

} // namespace
