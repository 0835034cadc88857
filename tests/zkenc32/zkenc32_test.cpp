// Session encryption: key agreement between the client and the server side,
// frames in both directions, and every way a frame must fail to decrypt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "zkenc32.h"
#include "zkrm32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One end of a session: the two crypt functions and the context that initsrv or initcli_finish
// handed out. Both are passed with the context and its length on every call.
struct Side {
    NETENC_CRYPT_FN encrypt = nullptr;
    NETENC_CRYPT_FN decrypt = nullptr;
    void* context = nullptr;
    std::uint16_t contextLength = 0;

    Bytes seal(const Bytes& plain) const
    {
        void* out = nullptr;
        std::uint32_t n = 0;
        EXPECT_EQ(encrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), &out, &n, context, contextLength), 0);
        Bytes sealed(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
        // The frame comes back in memory the library allocated; it is copied out and released with
        // rm_freeMemory.
        rm_freeMemory(out, nullptr);
        return sealed;
    }
    // The status of decrypt; the plaintext lands in *plain on success.
    int open(const Bytes& sealed, Bytes* plain = nullptr) const
    {
        void* out = nullptr;
        std::uint32_t n = 0;
        // Nothing is copied on failure, so a caller's earlier *plain survives a refused frame.
        const int rc =
            decrypt(sealed.data(), static_cast<std::uint32_t>(sealed.size()), &out, &n, context, contextLength);
        if (rc == 0 && plain)
            plain->assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
        return rc;
    }
};

// One client and one server session, keyed through a full exchange.
struct Pair {
    Side client, server;
    // The exchange must run in this order. initcli returns the client block and keeps a pending
    // secret for the calling thread. initsrv consumes that block and returns its own block along
    // with the server's functions. initcli_finish then consumes the server block. Both sides get
    // the same level.
    Pair(int level = 1)
    {
        void* cblock = nullptr;
        std::uint16_t cn = 0;
        EXPECT_EQ(netenc_sess_initcli(level, &cblock, &cn), 0);
        EXPECT_EQ(cn, NETENC_BLOCK_SIZE);
        void* sblock = nullptr;
        std::uint16_t sn = 0;
        EXPECT_EQ(netenc_sess_initsrv(level, cblock, cn, &sblock, &sn, &server.encrypt, &server.decrypt,
                                      &server.context, &server.contextLength),
                  0);
        EXPECT_EQ(netenc_sess_initcli_finish(level, &client.encrypt, &client.decrypt, &client.context,
                                             &client.contextLength, sblock, sn),
                  0);
        rm_freeMemory(cblock, nullptr);
        rm_freeMemory(sblock, nullptr);
    }
    // Both contexts end here even when a test has already failed, since ~Pair runs regardless.
    ~Pair()
    {
        netenc_sess_termcli(client.context, client.contextLength);
        netenc_sess_termsrv(server.context, server.contextLength);
    }
};

// Bytes follow i*7+3 modulo 256 (3, 10, 17, …), so no frame body is a constant run.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST(Zkenc32, FramesRoundTripInBothDirections)
{
    // 1 and 255 are the ends of the accepted range; the test for outside levels refuses 0 and 256.
    for (int level : {1, 2, 255}) {
        Pair p(level);
        ASSERT_NE(p.client.context, nullptr);
        ASSERT_NE(p.server.context, nullptr);
        // 0 is an empty frame, 15 and 16 straddle the 16 bytes compared below, and 70000 does not
        // fit in 16 bits.
        for (std::size_t size : {0u, 1u, 15u, 16u, 1000u, 70000u}) {
            SCOPED_TRACE(size);
            const Bytes plain = pattern(size);
            const Bytes up = p.client.seal(plain);
            // A sealed frame is the body plus a tag; for size 1000 it is 1000 + NETENC_TAG_SIZE
            // bytes.
            ASSERT_EQ(up.size(), size + NETENC_TAG_SIZE);
            if (size >= 16) {
                // The first 16 bytes differing from the plaintext shows that the body is encrypted
                // and not copied through.
                EXPECT_NE(Bytes(up.begin(), up.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));
            }
            Bytes got;
            ASSERT_EQ(p.server.open(up, &got), 0);
            EXPECT_EQ(got, plain);

            const Bytes down = p.server.seal(plain);
            ASSERT_EQ(p.client.open(down, &got), 0);
            EXPECT_EQ(got, plain);
        }
    }
}

TEST(Zkenc32, SameBodyTwiceGivesDifferentCiphertext)
{
    // Each seal uses the next frame counter, so sealing the same body twice in a row yields two
    // different frames.
    Pair p;
    const Bytes plain = pattern(64);
    const Bytes a = p.client.seal(plain), b = p.client.seal(plain);
    EXPECT_NE(a, b);
    Bytes got;
    EXPECT_EQ(p.server.open(a, &got), 0);
    // Both frames open in the order they were sealed, and got ends up holding b's body.
    EXPECT_EQ(p.server.open(b, &got), 0);
    EXPECT_EQ(got, plain);
}

TEST(Zkenc32, TamperedFrameFailsAndLeavesTheCounter)
{
    const std::size_t size = 40;
    // Positions: first ciphertext byte, last ciphertext byte, first and last tag byte.
    for (std::size_t pos : {std::size_t{0}, size - 1, size, size + NETENC_TAG_SIZE - 1}) {
        SCOPED_TRACE(pos);
        Pair p;
        const Bytes good = p.client.seal(pattern(size));
        Bytes bad = good;
        bad[pos] ^= 0x01;
        EXPECT_NE(p.server.open(bad), 0);
        Bytes got;
        // The failed open did not advance the receiving counter, so the genuine frame that follows
        // still opens.
        EXPECT_EQ(p.server.open(good, &got), 0); // the genuine frame still fits
        EXPECT_EQ(got, pattern(size));
    }
}

TEST(Zkenc32, TruncatedOrExtendedFrameFails)
{
    Pair p;
    const Bytes good = p.client.seal(pattern(40));
    // The cases are one byte short, exactly a tag's length, shorter than a tag, empty, and one
    // byte too long.
    const std::vector<Bytes> cases = {
        Bytes(good.begin(), good.end() - 1),
        Bytes(good.begin(), good.begin() + NETENC_TAG_SIZE),
        Bytes(good.begin(), good.begin() + NETENC_TAG_SIZE - 1),
        Bytes{},
        [&] {
            Bytes b = good;
            b.push_back(0);
            return b;
        }(),
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(c.size());
        EXPECT_NE(p.server.open(c), 0);
    }
    // After five refusals the genuine frame still opens, so refused frames leave the counter where
    // it was.
    EXPECT_EQ(p.server.open(good), 0);
}

TEST(Zkenc32, ReplayedAndReorderedFramesFail)
{
    Pair p;
    const Bytes f1 = p.client.seal(pattern(10)), f2 = p.client.seal(pattern(11)), f3 = p.client.seal(pattern(12));
    // The server expects counter 0 first. After f1 it expects 1, so a replayed f1 fails, f2 opens,
    // f1 fails again, and f3 opens.
    EXPECT_NE(p.server.open(f2), 0); // ahead of its turn
    EXPECT_EQ(p.server.open(f1), 0);
    EXPECT_NE(p.server.open(f1), 0); // replayed
    EXPECT_EQ(p.server.open(f2), 0);
    EXPECT_NE(p.server.open(f1), 0);
    EXPECT_EQ(p.server.open(f3), 0);
}

TEST(Zkenc32, FrameReflectedToItsSenderOrAnotherSessionFails)
{
    // other has keys from its own exchange, unrelated to p's.
    Pair p, other;
    const Bytes up = p.client.seal(pattern(20));
    // The two directions use different keys, so a client cannot open the frame it sealed itself.
    EXPECT_NE(p.client.open(up), 0);     // client's own frame back to it
    EXPECT_NE(other.server.open(up), 0); // another session's keys
    const Bytes down = p.server.seal(pattern(20));
    EXPECT_NE(p.server.open(down), 0);
    // The reflected frames were refused without moving either counter, so both genuine frames open
    // at counter 0.
    EXPECT_EQ(p.server.open(up), 0);
    EXPECT_EQ(p.client.open(down), 0);
}

TEST(Zkenc32, MalformedKeyExchangeBlocksAreRefused)
{
    Bytes valid(NETENC_BLOCK_SIZE, 0);
    valid[0] = NETENC_BLOCK_FORMAT;
    valid[1] = 9; // the curve's base point: a sound public key
    struct Case {
        const char* name;
        Bytes block;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"format byte only", {NETENC_BLOCK_FORMAT}},
        {"one byte short", Bytes(valid.begin(), valid.end() - 1)},
        {"one byte long",
         [&] {
             Bytes b = valid;
             b.push_back(9);
             return b;
         }()},
        {"wrong format",
         [&] {
             Bytes b = valid;
             b[0] = 2;
             return b;
         }()},
        {"zero point",
         [&] {
             Bytes b(NETENC_BLOCK_SIZE, 0);
             b[0] = NETENC_BLOCK_FORMAT;
             return b;
         }()},
        {"point of order 1",
         [&] {
             Bytes b(NETENC_BLOCK_SIZE, 0);
             b[0] = NETENC_BLOCK_FORMAT;
             b[1] = 1;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::uint16_t>(c.block.size());
        // An empty block is passed as a null pointer with length 0.
        const void* data = c.block.empty() ? nullptr : c.block.data();

        // Preset to non-null values, so the check below shows that a refusal clears sblock.
        void* sblock = reinterpret_cast<void*>(1);
        std::uint16_t sn = 7;
        Side s;
        EXPECT_NE(netenc_sess_initsrv(1, data, n, &sblock, &sn, &s.encrypt, &s.decrypt, &s.context, &s.contextLength),
                  0);
        EXPECT_EQ(sblock, nullptr);
        EXPECT_EQ(s.context, nullptr);

        if (c.block.empty())
            continue; // to the client, no block means the server declined (tested below)
        void* cblock = nullptr;
        std::uint16_t cn = 0;
        // initcli runs first so that a pending secret exists; the finish below then fails because
        // of the block and not for lack of a secret.
        ASSERT_EQ(netenc_sess_initcli(1, &cblock, &cn), 0);
        rm_freeMemory(cblock, nullptr);
        Side c2;
        EXPECT_NE(netenc_sess_initcli_finish(1, &c2.encrypt, &c2.decrypt, &c2.context, &c2.contextLength, data, n), 0);
        EXPECT_EQ(c2.context, nullptr);
    }
    // The valid block itself is accepted by the server.
    void* sblock = nullptr;
    std::uint16_t sn = 0;
    Side s;
    ASSERT_EQ(netenc_sess_initsrv(1, valid.data(), NETENC_BLOCK_SIZE, &sblock, &sn, &s.encrypt, &s.decrypt, &s.context,
                                  &s.contextLength),
              0);
    rm_freeMemory(sblock, nullptr);
    // Termination of the accepted server session must report success.
    EXPECT_EQ(netenc_sess_termsrv(s.context, s.contextLength), 0);
}

TEST(Zkenc32, LevelsOutsideOneTo255AreRefused)
{
    for (int level : {-1, 0, 256, 1000}) {
        SCOPED_TRACE(level);
        void* block = nullptr;
        std::uint16_t n = 0;
        // Each refused level must also leave no block behind.
        EXPECT_NE(netenc_sess_initcli(level, &block, &n), 0);
        EXPECT_EQ(block, nullptr);
    }
    void* cblock = nullptr;
    std::uint16_t cn = 0;
    ASSERT_EQ(netenc_sess_initcli(1, &cblock, &cn), 0);
    // The server side refuses the same outside levels for a block that is otherwise valid.
    for (int level : {-1, 0, 256}) {
        void* sblock = nullptr;
        std::uint16_t sn = 0;
        Side s;
        EXPECT_NE(
            netenc_sess_initsrv(level, cblock, cn, &sblock, &sn, &s.encrypt, &s.decrypt, &s.context, &s.contextLength),
            0);
    }
    rm_freeMemory(cblock, nullptr);
}

TEST(Zkenc32, FinishNeedsThePendingSecretOfItsOwnThread)
{
    void* cblock = nullptr;
    std::uint16_t cn = 0;
    ASSERT_EQ(netenc_sess_initcli(1, &cblock, &cn), 0);
    void* sblock = nullptr;
    std::uint16_t sn = 0;
    Side s;
    ASSERT_EQ(netenc_sess_initsrv(1, cblock, cn, &sblock, &sn, &s.encrypt, &s.decrypt, &s.context, &s.contextLength),
              0);

    Side other;
    // The pending secret belongs to the thread that called initcli, so a finish on a new thread
    // fails even with the right server block.
    std::thread([&] {
        EXPECT_NE(netenc_sess_initcli_finish(1, &other.encrypt, &other.decrypt, &other.context, &other.contextLength,
                                             sblock, sn),
                  0);
    }).join();

    Side c;
    // The owning thread still finishes, because the failed attempt on the other thread did not
    // consume its secret.
    ASSERT_EQ(netenc_sess_initcli_finish(1, &c.encrypt, &c.decrypt, &c.context, &c.contextLength, sblock, sn), 0);
    // A frame sealed by this client opening on the server shows that both sides agreed on the same
    // keys.
    EXPECT_EQ(s.open(c.seal(pattern(5))), 0);
    // The secret was taken: a second finish has nothing to finish.
    Side again;
    EXPECT_NE(
        netenc_sess_initcli_finish(1, &again.encrypt, &again.decrypt, &again.context, &again.contextLength, sblock, sn),
        0);
    rm_freeMemory(cblock, nullptr);
    rm_freeMemory(sblock, nullptr);
    EXPECT_EQ(netenc_sess_termcli(c.context, c.contextLength), 0);
    EXPECT_EQ(netenc_sess_termsrv(s.context, s.contextLength), 0);
}

TEST(Zkenc32, ServerThatDeclinesGivesNoSession)
{
    // Declined: the agreed level 0, or the asked level with no server block.
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        void* cblock = nullptr;
        std::uint16_t cn = 0;
        ASSERT_EQ(netenc_sess_initcli(1, &cblock, &cn), 0);
        rm_freeMemory(cblock, nullptr);
        Side c;
        // Preset to a non-null value, so the check below shows that a declined finish writes null.
        c.context = reinterpret_cast<void*>(1);
        EXPECT_EQ(netenc_sess_initcli_finish(level, &c.encrypt, &c.decrypt, &c.context, &c.contextLength, nullptr, 0),
                  0);
        EXPECT_EQ(c.encrypt, nullptr);
        EXPECT_EQ(c.decrypt, nullptr);
        EXPECT_EQ(c.context, nullptr);
        // A null context with length 0 is accepted as nothing to end.
        EXPECT_EQ(netenc_sess_termcli(c.context, c.contextLength), 0);
        // The pending secret is gone with it.
        Bytes block(NETENC_BLOCK_SIZE, 9);
        block[0] = NETENC_BLOCK_FORMAT;
        // After the decline, a well-formed server block no longer finishes, because the decline
        // dropped the pending secret.
        EXPECT_NE(netenc_sess_initcli_finish(1, &c.encrypt, &c.decrypt, &c.context, &c.contextLength, block.data(),
                                             NETENC_BLOCK_SIZE),
                  0);
    }
}

TEST(Zkenc32, WrongContextIsRefusedAndTerminationIsChecked)
{
    Pair p;
    const Bytes plain = pattern(8);
    void* out = nullptr;
    std::uint32_t n = 0;
    const auto len = static_cast<std::uint32_t>(plain.size());
    // A context length one short of the real one is refused.
    EXPECT_NE(p.client.encrypt(plain.data(), len, &out, &n, p.client.context, p.client.contextLength - 1), 0);
    EXPECT_NE(p.client.encrypt(plain.data(), len, &out, &n, nullptr, p.client.contextLength), 0);
    Bytes notASession(p.client.contextLength, 0);
    // A zeroed buffer of the right length is refused, so the library recognises its own contexts
    // rather than trusting any pointer.
    EXPECT_NE(p.client.encrypt(plain.data(), len, &out, &n, notASession.data(), p.client.contextLength), 0);
    EXPECT_NE(netenc_sess_termcli(notASession.data(), p.client.contextLength), 0);
    EXPECT_NE(netenc_sess_termcli(p.client.context, 1), 0); // refused, the session stays
    // The refusals above left the real session usable.
    EXPECT_EQ(p.server.open(p.client.seal(plain)), 0);
    EXPECT_EQ(netenc_sess_termcli(nullptr, 0), 0);
}

TEST(Zkenc32, SystemInitAndTermBracketTheUse)
{
    EXPECT_NE(netenc_sys_termcli(), 0); // not started
    // Starts are counted: two inits need two terms, and the third term fails again, as before any
    // init.
    EXPECT_EQ(netenc_sys_initcli(), 0);
    EXPECT_EQ(netenc_sys_initcli(), 0);
    EXPECT_EQ(netenc_sys_termcli(), 0);
    EXPECT_EQ(netenc_sys_termcli(), 0);
    EXPECT_NE(netenc_sys_termcli(), 0);
}

} // namespace
