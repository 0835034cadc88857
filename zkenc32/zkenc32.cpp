// Session encryption: X25519 key exchange, HKDF-SHA256 key derivation and
// ChaCha20-Poly1305 per frame, one key and one frame counter per direction,
// all from OpenSSL libcrypto.
#include "zkenc32.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/crypto.h"
#include "zkrm32.h"

namespace {

using zvk::platform::randomBytes;
using zvk::platform::secureWipe;

constexpr std::size_t kKeySize = 32;                 // X25519 keys and ChaCha20 keys
constexpr std::size_t kTagSize = 16;                 // Poly1305
constexpr std::size_t kNonceSize = 12;               // the counter in bytes 4..11, little-endian
constexpr std::uint32_t kSessionMagic = 0x5A454E43u; // "ZENC"
static_assert(NETENC_BLOCK_SIZE == 1 + kKeySize);
static_assert(NETENC_TAG_SIZE == kTagSize);

constexpr char kSalt[] = "zkenc32 session keys 1";
constexpr char kLabelToServer[] = "client to server";
constexpr char kLabelToClient[] = "server to client";

using Key = std::array<std::uint8_t, kKeySize>;

std::atomic<int> g_sysUses{0};

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A key pair waiting for the peer's block (libcrypto wipes the secret when
// the key is freed). Dropped when taken, replaced, or when the thread ends.
struct PendingKey {
    PkeyPtr key;
    Key pub{};
    bool valid() const { return key != nullptr; }
    void wipe() { key.reset(); }
};
thread_local PendingKey t_pending;

// One ChaCha20-Poly1305 context per direction: its key is set once, each
// frame sets only the nonce. libcrypto wipes the key when the context is
// freed.
struct Session {
    std::uint32_t magic = kSessionMagic;
    CipherPtr send;
    CipherPtr recv;
    std::uint64_t sendCounter = 0;
    std::uint64_t recvCounter = 0;
    std::vector<std::uint8_t> plain; // the last decrypt's output

    ~Session()
    {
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

// A new key pair: the secret from the random source, kept inside the key.
PkeyPtr makeKeyPair(Key& pub)
{
    Key secret{};
    if (!randomBytes(secret.data(), secret.size()))
        return nullptr;
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    secureWipe(secret.data(), secret.size());
    std::size_t n = pub.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &n) != 1 || n != pub.size())
        return nullptr;
    return key;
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

// The X25519 shared secret; false when the peer key is of small order (the
// all-zero secret, which libcrypto refuses too).
bool sharedSecret(EVP_PKEY* mine, const std::uint8_t* peerPub, Key& shared)
{
    const PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub, kKeySize));
    if (!peer)
        return false;
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new(mine, nullptr));
    std::size_t n = shared.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1 || n != shared.size()) {
        secureWipe(shared.data(), shared.size());
        return false;
    }
    static const Key zero{};
    if (CRYPTO_memcmp(shared.data(), zero.data(), shared.size()) == 0) {
        secureWipe(shared.data(), shared.size());
        return false;
    }
    return true;
}

// libcrypto's HKDF, fetched once: a fetch per derivation would cost more
// than the derivation itself. Never freed, like the library's other
// process-wide tables.
EVP_KDF* hkdf()
{
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// HKDF-SHA256 of the shared secret: salt kSalt, info the label and both
// public keys (client's first).
bool expandKey(const Key& shared, const char* label, std::size_t labelLength, const std::uint8_t* clientPub,
               const std::uint8_t* serverPub, Key& out)
{
    std::uint8_t info[32 + 2 * kKeySize];
    if (labelLength > sizeof info - 2 * kKeySize || !hkdf())
        return false;
    std::memcpy(info, label, labelLength);
    std::memcpy(info + labelLength, clientPub, kKeySize);
    std::memcpy(info + labelLength + kKeySize, serverPub, kKeySize);
    const std::unique_ptr<EVP_KDF_CTX, void (*)(EVP_KDF_CTX*)> ctx(EVP_KDF_CTX_new(hkdf()), EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt), sizeof kSalt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(shared.data()), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, labelLength + 2 * kKeySize),
        OSSL_PARAM_construct_end(),
    };
    return ctx && EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// A direction's cipher context with its key set; nullptr on failure.
CipherPtr newCipher(const Key& key, bool encrypt)
{
    CipherPtr c(EVP_CIPHER_CTX_new());
    if (!c || EVP_CipherInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return nullptr;
    return c;
}

// Both sides derive the same two keys from the shared secret and both
// public keys (client's first); each direction has a label of its own.
// Fills the session's two cipher contexts.
bool deriveKeys(EVP_PKEY* secret, const std::uint8_t* peerPub, const std::uint8_t* clientPub,
                const std::uint8_t* serverPub, bool client, Session& s)
{
    Key shared{}, toServer{}, toClient{};
    bool ok = sharedSecret(secret, peerPub, shared) &&
              expandKey(shared, kLabelToServer, sizeof kLabelToServer - 1, clientPub, serverPub, toServer) &&
              expandKey(shared, kLabelToClient, sizeof kLabelToClient - 1, clientPub, serverPub, toClient);
    if (ok) {
        s.send = newCipher(client ? toServer : toClient, true);
        s.recv = newCipher(client ? toClient : toServer, false);
        ok = s.send && s.recv;
    }
    secureWipe(shared.data(), shared.size());
    secureWipe(toServer.data(), toServer.size());
    secureWipe(toClient.data(), toClient.size());
    return ok;
}

// Starts a frame: the nonce is the frame counter.
bool startFrame(EVP_CIPHER_CTX* c, std::uint64_t counter)
{
    std::uint8_t nonce[kNonceSize] = {};
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce, -1) == 1;
}

// Runs the cipher over n bytes (libcrypto takes an int length per call).
bool cipherBytes(EVP_CIPHER_CTX* c, std::uint8_t* out, const std::uint8_t* in, std::size_t n)
{
    constexpr std::size_t kStep = std::size_t{1} << 30;
    while (n > 0) {
        const std::size_t step = n < kStep ? n : kStep;
        int written = 0;
        if (EVP_CipherUpdate(c, out, &written, in, static_cast<int>(step)) != 1 || written != static_cast<int>(step))
            return false;
        out += step;
        in += step;
        n -= step;
    }
    return true;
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
    int tail = 0;
    if (!startFrame(s->send.get(), s->sendCounter) ||
        !cipherBytes(s->send.get(), buf, static_cast<const std::uint8_t*>(in), inLength) ||
        EVP_CipherFinal_ex(s->send.get(), buf + inLength, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(s->send.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, buf + inLength) != 1) {
        rm_freeMemory(buf, nullptr);
        return 1;
    }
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
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, src + n, kTagSize);
    int tail = 0;
    const bool ok = startFrame(s->recv.get(), s->recvCounter) && cipherBytes(s->recv.get(), plain.data(), src, n) &&
                    EVP_CIPHER_CTX_ctrl(s->recv.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_CipherFinal_ex(s->recv.get(), plain.data() + n, &tail) == 1;
    if (!ok) {
        // Never hand out or keep plaintext that did not authenticate.
        if (n)
            secureWipe(plain.data(), n);
        plain.clear();
        return 3;
    }
    ++s->recvCounter;
    *out = plain.data();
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
    // The random source must work before any session relies on it. One
    // that has worked once stays: it is probed once per process, not at
    // every start of the network layer.
    static std::atomic<bool> probed{false};
    if (!probed.load(std::memory_order_acquire)) {
        std::uint8_t probe[1];
        if (!randomBytes(probe, sizeof probe))
            return 1;
        probed.store(true, std::memory_order_release);
    }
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
    t_pending.key = makeKeyPair(t_pending.pub);
    if (!t_pending.valid())
        return 2;
    void* b = newBlock(t_pending.pub, blockLength);
    if (!b) {
        t_pending.wipe();
        return 3;
    }
    *block = b;
    return 0;
}

ZVK_EXPORT int ZKAPI netenc_sess_initcli_finish(int level, NETENC_CRYPT_FN* encrypt, NETENC_CRYPT_FN* decrypt,
                                                void** context, std::uint16_t* contextLength, const void* serverBlock,
                                                std::uint16_t serverBlockLength)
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
    if (!validLevel(level) || !t_pending.valid() || !serverPub) {
        t_pending.wipe();
        return 1;
    }
    Session* s = new (std::nothrow) Session;
    if (!s) {
        t_pending.wipe();
        return 2;
    }
    const bool ok = deriveKeys(t_pending.key.get(), serverPub, t_pending.pub.data(), serverPub, true, *s);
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
                                         void** serverBlock, std::uint16_t* serverBlockLength, NETENC_CRYPT_FN* encrypt,
                                         NETENC_CRYPT_FN* decrypt, void** context, std::uint16_t* contextLength)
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
    Key pub{};
    const PkeyPtr secret = makeKeyPair(pub);
    if (!secret)
        return 2;
    Session* s = new (std::nothrow) Session;
    if (!s)
        return 2;
    const bool ok = deriveKeys(secret.get(), clientPub, clientPub, pub.data(), false, *s);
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
