// Enciphered frames as a server sends them, on one session for the whole
// run. The first byte chooses:
//   0: the rest is a body the client deciphers as it stands;
//   1: the server enciphers the rest, one byte of it (chosen by the next
//      byte) is changed, and the client must refuse it, keep its counter,
//      and then read the unchanged frame back as sent;
//   2: the rest is a server's key-exchange block for a new session.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zkenc32.h"
#include "zkrm32.h"

namespace {

#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok))                                                                                                     \
            std::abort();                                                                                              \
    } while (0)

struct Pair {
    NETENC_CRYPT_FN clientEncrypt = nullptr, clientDecrypt = nullptr;
    NETENC_CRYPT_FN serverEncrypt = nullptr, serverDecrypt = nullptr;
    void* client = nullptr;
    void* server = nullptr;
    std::uint16_t clientLength = 0, serverLength = 0;
};

Pair makePair()
{
    Pair p;
    void* clientBlock = nullptr;
    std::uint16_t clientBlockLength = 0;
    check(netenc_sess_initcli(1, &clientBlock, &clientBlockLength) == 0);
    void* serverBlock = nullptr;
    std::uint16_t serverBlockLength = 0;
    check(netenc_sess_initsrv(1, clientBlock, clientBlockLength, &serverBlock, &serverBlockLength, &p.serverEncrypt,
                              &p.serverDecrypt, &p.server, &p.serverLength) == 0);
    check(netenc_sess_initcli_finish(1, &p.clientEncrypt, &p.clientDecrypt, &p.client, &p.clientLength, serverBlock,
                                     serverBlockLength) == 0);
    rm_freeMemory(clientBlock, nullptr);
    rm_freeMemory(serverBlock, nullptr);
    check(p.clientDecrypt && p.serverEncrypt);
    return p;
}

Pair& pair()
{
    static Pair p = [] {
        check(netenc_sys_initcli() == 0);
        return makePair();
    }();
    return p;
}

// Deciphers on the client; the plaintext (copied) or nothing.
bool decrypt(const std::uint8_t* in, std::uint32_t length, std::vector<std::uint8_t>* plain)
{
    Pair& p = pair();
    void* out = nullptr;
    std::uint32_t outLength = 0;
    if (p.clientDecrypt(in, length, &out, &outLength, p.client, p.clientLength) != 0)
        return false;
    check(outLength == 0 || out);
    check(outLength + NETENC_TAG_SIZE == length);
    if (plain)
        plain->assign(static_cast<const std::uint8_t*>(out), static_cast<const std::uint8_t*>(out) + outLength);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0] % 3;
    const std::uint8_t* rest = data + 1;
    const auto restLength = static_cast<std::uint32_t>(size - 1);
    Pair& p = pair();

    if (mode == 0) {
        // A forged frame cannot be right: a success would mean the fuzzer
        // found the session key.
        check(!decrypt(rest, restLength, nullptr));
    } else if (mode == 1 && restLength >= 1) {
        const std::uint8_t where = rest[0];
        const std::uint8_t* plain = rest + 1;
        const std::uint32_t plainLength = restLength - 1;
        void* sealed = nullptr;
        std::uint32_t sealedLength = 0;
        check(p.serverEncrypt(plain, plainLength, &sealed, &sealedLength, p.server, p.serverLength) == 0);
        std::vector<std::uint8_t> frame(static_cast<std::uint8_t*>(sealed),
                                        static_cast<std::uint8_t*>(sealed) + sealedLength);
        rm_freeMemory(sealed, nullptr);
        std::vector<std::uint8_t> tampered = frame;
        tampered[where % tampered.size()] ^= static_cast<std::uint8_t>(1 + (where >> 4));
        check(!decrypt(tampered.data(), static_cast<std::uint32_t>(tampered.size()), nullptr));
        // Cut short by up to the tag.
        check(!decrypt(frame.data(), static_cast<std::uint32_t>(frame.size() - 1 - where % NETENC_TAG_SIZE), nullptr));
        std::vector<std::uint8_t> back;
        check(decrypt(frame.data(), static_cast<std::uint32_t>(frame.size()), &back));
        check(back.size() == plainLength && (plainLength == 0 || std::memcmp(back.data(), plain, plainLength) == 0));
        // The same frame again is a replay.
        check(!decrypt(frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr));
    } else if (mode == 2) {
        void* clientBlock = nullptr;
        std::uint16_t clientBlockLength = 0;
        check(netenc_sess_initcli(1, &clientBlock, &clientBlockLength) == 0);
        rm_freeMemory(clientBlock, nullptr);
        NETENC_CRYPT_FN encrypt = nullptr, decryptFn = nullptr;
        void* context = nullptr;
        std::uint16_t contextLength = 0;
        const auto blockLength = static_cast<std::uint16_t>(std::min<std::uint32_t>(restLength, 0xFFFF));
        if (netenc_sess_initcli_finish(1, &encrypt, &decryptFn, &context, &contextLength, rest, blockLength) == 0 &&
            context) {
            check(encrypt && decryptFn);
            netenc_sess_termcli(context, contextLength);
        }
    }
    return 0;
}
