// Session encryption: X25519 key exchange, HKDF-SHA256 key derivation and
// ChaCha20-Poly1305 per frame, one key and one frame counter per direction.
#include "zkenc32.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>

#include "platform/crypto.h"
#include "zkrm32.h"

namespace {

using zvk::platform::randomBytes;
using zvk::platform::secureWipe;

constexpr std::size_t kKeySize = CURVE25519_SIZE;
constexpr std::size_t kTagSize = CHACHA_POLY1305_DIGEST_SIZE;
constexpr std::uint32_t kSessionMagic = 0x5A454E43u; // "ZENC"
static_assert(NETENC_BLOCK_SIZE == 1 + kKeySize);
static_assert(NETENC_TAG_SIZE == kTagSize);
static_assert(CHACHA_POLY1305_KEY_SIZE == 32 && CHACHA_POLY1305_NONCE_SIZE == 12);

constexpr char kSalt[] = "zkenc32 session keys 1";
constexpr char kLabelToServer[] = "client to server";
constexpr char kLabelToClient[] = "server to client";

using Key = std::array<std::uint8_t, kKeySize>;

// A key pair waiting for the peer's block. Wiped when taken, replaced, or
// when the thread ends.
struct PendingKey {
    bool valid = false;
    Key secret{};
    Key pub{};
    void wipe()
    {
        secureWipe(secret.data(), secret.size());
        valid = false;
    }
    ~PendingKey() { wipe(); }
};
thread_local PendingKey t_pending;

std::atomic<int> g_sysUses{0};

struct Session {
    std::uint32_t magic = kSessionMagic;
    Key sendKey{};
    Key recvKey{};
    std::uint64_t sendCounter = 0;
    std::uint64_t recvCounter = 0;
    std::vector<std::uint8_t> plain; // the last decrypt's output

    ~Session()
    {
        secureWipe(sendKey.data(), sendKey.size());
        secureWipe(recvKey.data(), recvKey.size());
        if (!plain.empty())
            secureWipe(plain.data(), plain.size());
        magic = 0;
    }
};
static_assert(sizeof(Session) <= std::numeric_limits<std::uint16_t>::max());
constexpr std::uint16_t kContextLength = sizeof(Session);

bool validLevel(int level) { return level >= 1 && level <= 255; }

Session* sessionOf(void* context, std::uint16_t contextLength)
{
    auto* s = static_cast<Session*>(context);
    if (!s || contextLength != kContextLength || s->magic != kSessionMagic)
        return nullptr;
    return s;
}

bool makeKeyPair(Key& secret, Key& pub)
{
    if (!randomBytes(secret.data(), secret.size()))
        return false;
    curve25519_mul_g(pub.data(), secret.data());
    return true;
}

// The block: format byte, then the public key. nullptr when malformed.
const std::uint8_t* peerKeyOf(const void* block, std::uint16_t length)
{
    if (!block || length != NETENC_BLOCK_SIZE)
        return nullptr;
    const auto* b = static_cast<const std::uint8_t*>(block);
    return b[0] == NETENC_BLOCK_FORMAT ? b + 1 : nullptr;
}

void* newBlock(const Key& pub, std::uint16_t* length)
{
    auto* b = static_cast<std::uint8_t*>(rm_getMem(NETENC_BLOCK_SIZE, nullptr, RM_MEM_PLAIN, nullptr, 0));
    if (!b)
        return nullptr;
    b[0] = NETENC_BLOCK_FORMAT;
    std::memcpy(b + 1, pub.data(), pub.size());
    *length = NETENC_BLOCK_SIZE;
    return b;
}

// Both sides derive the same two keys from the shared secret and both
// public keys (client's first); each direction has a label of its own.
bool deriveKeys(const Key& secret, const std::uint8_t* peerPub, const std::uint8_t* clientPub,
                const std::uint8_t* serverPub, Key& toServer, Key& toClient)
{
    Key shared{};
    curve25519_mul(shared.data(), secret.data(), peerPub);
    // A peer key of small order gives the all-zero secret: refuse it.
    static const Key zero{};
    if (memeql_sec(shared.data(), zero.data(), shared.size())) {
        secureWipe(shared.data(), shared.size());
        return false;
    }
    hmac_sha256_ctx mac;
    std::uint8_t prk[SHA256_DIGEST_SIZE];
    hmac_sha256_set_key(&mac, sizeof kSalt - 1, reinterpret_cast<const std::uint8_t*>(kSalt));
    hkdf_extract(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                 reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                 shared.size(), shared.data(), prk);
    secureWipe(shared.data(), shared.size());

    auto expand = [&](const char* label, std::size_t labelLength, Key& out) {
        std::vector<std::uint8_t> info(label, label + labelLength);
        info.insert(info.end(), clientPub, clientPub + kKeySize);
        info.insert(info.end(), serverPub, serverPub + kKeySize);
        hmac_sha256_set_key(&mac, sizeof prk, prk);
        hkdf_expand(&mac, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                    reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                    info.size(), info.data(), out.size(), out.data());
    };
    expand(kLabelToServer, sizeof kLabelToServer - 1, toServer);
    expand(kLabelToClient, sizeof kLabelToClient - 1, toClient);
    secureWipe(prk, sizeof prk);
    secureWipe(&mac, sizeof mac);
    return true;
}

void setupCipher(chacha_poly1305_ctx& c, const Key& key, std::uint64_t counter)
{
    std::uint8_t nonce[CHACHA_POLY1305_NONCE_SIZE] = {};
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    chacha_poly1305_set_key(&c, key.data());
    chacha_poly1305_set_nonce(&c, nonce);
}

int ZKAPI encryptFrame(const void* in, std::uint32_t inLength, void** out, std::uint32_t* outLength, void* context,
                       std::uint16_t contextLength)
{
    Session* s = sessionOf(context, contextLength);
    if (!s || !out || !outLength || (!in && inLength) ||
        inLength > std::numeric_limits<std::uint32_t>::max() - kTagSize ||
        s->sendCounter == std::numeric_limits<std::uint64_t>::max())
        return 1;
    auto* buf = static_cast<std::uint8_t*>(rm_getMem(inLength + kTagSize, nullptr, RM_MEM_PLAIN, nullptr, 0));
    if (!buf)
        return 2;
    chacha_poly1305_ctx c;
    setupCipher(c, s->sendKey, s->sendCounter);
    if (inLength)
        chacha_poly1305_encrypt(&c, inLength, buf, static_cast<const std::uint8_t*>(in));
    chacha_poly1305_digest(&c, kTagSize, buf + inLength);
    secureWipe(&c, sizeof c);
    ++s->sendCounter;
    *out = buf;
    *outLength = inLength + static_cast<std::uint32_t>(kTagSize);
    return 0;
}

int ZKAPI decryptFrame(const void* in, std::uint32_t inLength, void** out, std::uint32_t* outLength, void* context,
                       std::uint16_t contextLength)
{
    Session* s = sessionOf(context, contextLength);
    if (!s || !out || !outLength || !in || inLength < kTagSize ||
        s->recvCounter == std::numeric_limits<std::uint64_t>::max())
        return 1;
    const auto* src = static_cast<const std::uint8_t*>(in);
    const std::uint32_t n = inLength - static_cast<std::uint32_t>(kTagSize);
    // The last frame's plaintext never outlives this call: the part that
    // the new one does not overwrite is wiped, and all of it when the
    // buffer must move (a vector that grows leaves its old storage behind).
    std::vector<std::uint8_t>& plain = s->plain;
    if (n > plain.capacity())
        secureWipe(plain.data(), plain.size());
    else if (plain.size() > n)
        secureWipe(plain.data() + n, plain.size() - n);
    try {
        plain.resize(n);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    chacha_poly1305_ctx c;
    setupCipher(c, s->recvKey, s->recvCounter);
    if (n)
        chacha_poly1305_decrypt(&c, n, s->plain.data(), src);
    std::uint8_t tag[kTagSize];
    chacha_poly1305_digest(&c, kTagSize, tag);
    secureWipe(&c, sizeof c);
    if (!memeql_sec(tag, src + n, kTagSize)) {
        // Never hand out or keep plaintext that did not authenticate.
        if (n)
            secureWipe(s->plain.data(), n);
        s->plain.clear();
        return 3;
    }
    ++s->recvCounter;
    *out = s->plain.data();
    *outLength = n;
    return 0;
}

int terminate(void* context, std::uint16_t contextLength)
{
    if (!context)
        return 0;
    Session* s = sessionOf(context, contextLength);
    if (!s)
        return 1;
    delete s;
    return 0;
}

void handOut(Session* s, NETENC_CRYPT_FN* encrypt, NETENC_CRYPT_FN* decrypt, void** context,
             std::uint16_t* contextLength)
{
    s->plain.reserve(1); // so that an empty body still decrypts to a valid pointer
    *encrypt = encryptFrame;
    *decrypt = decryptFrame;
    *context = s;
    *contextLength = kContextLength;
}

} // namespace

extern "C" {

ZVK_EXPORT int ZKAPI netenc_sys_initcli(void)
{
    // The random source must work before any session relies on it.
    std::uint8_t probe[1];
    if (!randomBytes(probe, sizeof probe))
        return 1;
    g_sysUses.fetch_add(1);
    return 0;
}

ZVK_EXPORT int ZKAPI netenc_sys_termcli(void)
{
    t_pending.wipe();
    int uses = g_sysUses.load();
    while (uses > 0 && !g_sysUses.compare_exchange_weak(uses, uses - 1)) {
    }
    return uses > 0 ? 0 : 1;
}

ZVK_EXPORT int ZKAPI netenc_sess_initcli(int level, void** block, std::uint16_t* blockLength)
{
    if (!validLevel(level) || !block || !blockLength)
        return 1;
    *block = nullptr;
    *blockLength = 0;
    t_pending.wipe();
    if (!makeKeyPair(t_pending.secret, t_pending.pub))
        return 2;
    void* b = newBlock(t_pending.pub, blockLength);
    if (!b) {
        t_pending.wipe();
        return 3;
    }
    t_pending.valid = true;
    *block = b;
    return 0;
}

ZVK_EXPORT int ZKAPI netenc_sess_initcli_finish(int level, NETENC_CRYPT_FN* encrypt, NETENC_CRYPT_FN* decrypt,
                                                void** context, std::uint16_t* contextLength,
                                                const void* serverBlock, std::uint16_t serverBlockLength)
{
    if (!encrypt || !decrypt || !context || !contextLength) {
        t_pending.wipe();
        return 1;
    }
    *encrypt = nullptr;
    *decrypt = nullptr;
    *context = nullptr;
    *contextLength = 0;
    if (level == 0 || serverBlockLength == 0) { // the server declined encryption
        t_pending.wipe();
        return 0;
    }
    const std::uint8_t* serverPub = peerKeyOf(serverBlock, serverBlockLength);
    if (!validLevel(level) || !t_pending.valid || !serverPub) {
        t_pending.wipe();
        return 1;
    }
    Session* s = new (std::nothrow) Session;
    if (!s) {
        t_pending.wipe();
        return 2;
    }
    const bool ok = deriveKeys(t_pending.secret, serverPub, t_pending.pub.data(), serverPub, s->sendKey, s->recvKey);
    t_pending.wipe();
    if (!ok) {
        delete s;
        return 3;
    }
    handOut(s, encrypt, decrypt, context, contextLength);
    return 0;
}

ZVK_EXPORT int ZKAPI netenc_sess_termcli(void* context, std::uint16_t contextLength)
{
    return terminate(context, contextLength);
}

ZVK_EXPORT int ZKAPI netenc_sess_initsrv(int level, const void* clientBlock, std::uint16_t clientBlockLength,
                                         void** serverBlock, std::uint16_t* serverBlockLength,
                                         NETENC_CRYPT_FN* encrypt, NETENC_CRYPT_FN* decrypt, void** context,
                                         std::uint16_t* contextLength)
{
    if (!serverBlock || !serverBlockLength || !encrypt || !decrypt || !context || !contextLength)
        return 1;
    *serverBlock = nullptr;
    *serverBlockLength = 0;
    *encrypt = nullptr;
    *decrypt = nullptr;
    *context = nullptr;
    *contextLength = 0;
    const std::uint8_t* clientPub = peerKeyOf(clientBlock, clientBlockLength);
    if (!validLevel(level) || !clientPub)
        return 1;
    Key secret{}, pub{};
    if (!makeKeyPair(secret, pub))
        return 2;
    Session* s = new (std::nothrow) Session;
    if (!s) {
        secureWipe(secret.data(), secret.size());
        return 2;
    }
    const bool ok = deriveKeys(secret, clientPub, clientPub, pub.data(), s->recvKey, s->sendKey);
    secureWipe(secret.data(), secret.size());
    if (!ok) {
        delete s;
        return 3;
    }
    void* b = newBlock(pub, serverBlockLength);
    if (!b) {
        delete s;
        return 2;
    }
    *serverBlock = b;
    handOut(s, encrypt, decrypt, context, contextLength);
    return 0;
}

ZVK_EXPORT int ZKAPI netenc_sess_termsrv(void* context, std::uint16_t contextLength)
{
    return terminate(context, contextLength);
}

} // extern "C"
