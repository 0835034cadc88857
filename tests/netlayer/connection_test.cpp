// Connections: login and the handshake, exchanges, logout, and the layer's
// state, against a raw loopback peer that plays the server.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ncp_support.h"
#include "zkncp32.h"
#include "zkrm32.h"

using namespace ncptest;
using namespace zvk::ncp;

// The layer's code is compiled into this test, so this definition stands in
// for the runtime's allocator: it makes allocations of one chosen size fail
// and passes every other one through.
std::atomic<std::uint32_t> g_failAllocationOf{0};

// Looks up the next definition of rm_getMem once through RTLD_NEXT and forwards every call to it,
// except that a request whose size equals g_failAllocationOf returns null. Size 0 is never failed,
// so the default value 0 turns the failure off. A test sets a distinctive size such as 4242 so
// that only the one allocation it aims at fails.
extern "C" void* rm_getMem(uint32_t size, void* pool, int mode, const void* source, int32_t tag)
{
    using Fn = void* (*)(uint32_t, void*, int, const void*, int32_t);
    // A function-local static is initialized once, on the first call, and thread-safely, so later
    // calls reuse the looked-up pointer.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rm_getMem"));
    if (size != 0 && size == g_failAllocationOf.load())
        return nullptr;
    return real(size, pool, mode, source, tag);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Echoes data frames until a logout frame or the end of the connection;
// every frame is recorded.
void echoUntilLogout(int fd, std::vector<PeerFrame>* seen)
{
    // The loop ends when readFrame yields nothing, at the end of the connection or on a frame it
    // cannot read.
    while (auto f = readFrame(fd)) {
        // Each frame is recorded before its kind is checked, so the logout frame that ends the
        // loop is in the record too.
        if (seen)
            seen->push_back(*f);
        // Kind 0 is a data frame; any other kind, such as the logout frame of kind 2, stops the
        // echo without a reply.
        if (f->kind != 0)
            return;
        // The body goes back unchanged as a data frame, and a failed send ends the echo.
        if (!sendFrame(fd, FrameKind::Data, f->body))
            return;
    }
}

// Each test scripts the raw loopback peer with serve() first and then starts the layer. TearDown
// stops the layer before joining the peer, because most peer scripts run until the client's
// goodbye or close.
class NcpConnection : public testing::Test {
protected:
    // Builds an [srv] section that points at the peer's port with TCP and the given Encryption
    // value, appends extraAlias as further sections, and only then calls n_init. A failed ASSERT
    // returns from this helper only, so the caller's own checks go on and fail there.
    void start(const std::string& extraAlias = "", const std::string& encryption = "0")
    {
        ini_.emplace("[srv]\nhost=127.0.0.1\nport=" + std::to_string(peer_.port()) +
                     "\nProtocol=TCP\nEncryption=" + encryption + "\n" + extraAlias);
        ASSERT_EQ(n_init(), S_OKAY);
    }
    void TearDown() override
    {
        // n_term sends the goodbye on an open connection (see TermClosesOpenConnections), which
        // lets an echoing peer script return so the join below does not hang.
        n_term();
        peer_.join();
        // Restores the default hooks so a fake installed by one test does not reach the next one.
        setEncryptionHooksForTest(nullptr);
    }

    RawPeer peer_;
    // Filled through emplace; a later emplace replaces the configuration, as the alias and
    // protocol tests do before their own n_init.
    std::optional<ConnectIni> ini_;
    std::vector<PeerFrame> seen_; // written by the peer thread; read after join
    void* conn_ = nullptr;
};

TEST_F(NcpConnection, LoginExchangeLogout)
{
    // handshakeThen given &seen_ also records the client's handshake, so seen_[0] is that frame
    // and the data frames follow it.
    peer_.serve(handshakeThen(
        serverHello(), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    ASSERT_NE(conn_, nullptr);

    const char request[] = "ping";
    void* reply = nullptr;
    uint32_t replyLength = 0;
    ASSERT_EQ(n_trans(request, 4, &reply, &replyLength, conn_), S_OKAY);
    ASSERT_EQ(replyLength, 4u);
    EXPECT_EQ(std::memcmp(reply, "ping", 4), 0);
    rm_freeMemory(reply, nullptr);

    // An empty request gets an empty reply and no block.
    reply = reinterpret_cast<void*>(1);
    // reply was set to the non-null value 1 just before, so the null check below proves n_trans
    // writes null rather than leaving the old pointer.
    ASSERT_EQ(n_trans(nullptr, 0, &reply, &replyLength, conn_), S_OKAY);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(replyLength, 0u);

    ASSERT_EQ(n_logout(conn_), S_OKAY);
    peer_.join();

    // Four frames: the handshake, "ping", the empty request sent as a zero-length data frame, and
    // the goodbye.
    ASSERT_EQ(seen_.size(), 4u);
    // The client's handshake: version, product, no block, system type 148, level 0.
    EXPECT_EQ(seen_[0].kind, 1);
    Handshake expected;
    expected.level = 0;
    EXPECT_EQ(seen_[0].body, encodeHandshake(expected));
    EXPECT_EQ(seen_[0].header[7], 32); // big-endian length 32
    EXPECT_EQ(seen_[1].kind, 0);
    EXPECT_EQ(seen_[1].body, (Bytes{'p', 'i', 'n', 'g'}));
    EXPECT_EQ(seen_[2].kind, 0);
    EXPECT_TRUE(seen_[2].body.empty());
    EXPECT_EQ(seen_[3].kind, 2); // logout frame, no body
    EXPECT_TRUE(seen_[3].body.empty());

    EXPECT_EQ(n_logout(conn_), S_INVSESSID); // released already
}

// One case: the system type the server reports in its hello and the value n_getRemoteSysType must
// return for it.
struct SysTypeCase {
    const char* name;
    std::uint8_t reported;
    uint16_t remote;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const SysTypeCase& c, std::ostream* os) { *os << c.name; }

class NcpRemoteSysType : public NcpConnection, public testing::WithParamInterface<SysTypeCase> {};

// A reported 148 maps to 0, and the other values in the cases (7, 0 and 255) come back as
// reported.
TEST_P(NcpRemoteSysType, NativeServerGivesZero)
{
    peer_.serve(handshakeThen(serverHello(GetParam().reported), [](int fd) { echoUntilLogout(fd, nullptr); }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    // 999 is none of the expected results, so a call that wrote nothing would fail the check.
    uint16_t type = 999;
    ASSERT_EQ(n_getRemoteSysType(conn_, &type), S_OKAY);
    EXPECT_EQ(type, GetParam().remote);
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpRemoteSysType,
                         testing::Values(SysTypeCase{"Native", 148, 0}, SysTypeCase{"Other", 7, 7},
                                         SysTypeCase{"Zero", 0, 0}, SysTypeCase{"High", 255, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies the default server hello body and applies one in-place change, so each bad case differs
// from a good reply in a single way.
Bytes helloWith(void (*change)(Bytes&))
{
    Bytes b = serverHello();
    change(b);
    return b;
}

struct BadHelloCase {
    const char* name;
    Bytes reply;       // the handshake reply body
    bool expectLogout; // the client says goodbye before closing
};

void PrintTo(const BadHelloCase& c, std::ostream* os) { *os << c.name; }

class NcpBadHandshake : public NcpConnection, public testing::WithParamInterface<BadHelloCase> {};

// Every case sets expectLogout, so the record holds the client's handshake and then a goodbye of
// kind 2. After refusing the reply, the client still sends the goodbye and hands out no handle.
TEST_P(NcpBadHandshake, IsRefusedWithIncompatibleServer)
{
    peer_.serve(handshakeThen(
        GetParam().reply, [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start();
    EXPECT_EQ(n_login("srv", &conn_), S_INCOMPSERVER);
    EXPECT_EQ(conn_, nullptr);
    peer_.join();
    ASSERT_EQ(seen_.size(), GetParam().expectLogout ? 2u : 1u);
    if (GetParam().expectLogout) {
        EXPECT_EQ(seen_[1].kind, 2);
    }
}

// ShortReply cuts the body to 31 bytes, one less than the 32-byte body the client sends;
// EmptyReply sends a handshake frame with no body at all.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpBadHandshake,
                         testing::Values(BadHelloCase{"WrongVersion", helloWith([](Bytes& b) { b[0] = 2; }), true},
                                         BadHelloCase{"WrongProduct", helloWith([](Bytes& b) { b[4] = 'X'; }), true},
                                         BadHelloCase{"LongerProduct", helloWith([](Bytes& b) { b[25] = 'X'; }), true},
                                         BadHelloCase{"ShortReply", helloWith([](Bytes& b) { b.resize(31); }), true},
                                         BadHelloCase{"EmptyReply", Bytes{}, true},
                                         BadHelloCase{"BlockPastTheEnd", helloWith([](Bytes& b) { b[28] = 40; }), true},
                                         // Encryption turned on though none was asked for.
                                         BadHelloCase{"UnaskedEncryption", helloWith([](Bytes& b) { b[31] = 1; }),
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that agrees encryption with a key-exchange block the session
// library cannot use: the login fails with -2002, the client says goodbye,
// and no connection is handed out (the real session library).
struct BadServerBlockCase {
    const char* name;
    Bytes block;
};

void PrintTo(const BadServerBlockCase& c, std::ostream* os) { *os << c.name; }

class NcpBadServerBlock : public NcpConnection, public testing::WithParamInterface<BadServerBlockCase> {};

// The server agrees level 1 and answers with the case's block. No fake hooks are installed, so the
// block meets the real session library, while the client sends a 33-byte block of its own.
TEST_P(NcpBadServerBlock, FailsTheLoginWithAGoodbye)
{
    Handshake hello;
    hello.level = 1;
    hello.block = GetParam().block;
    peer_.serve(handshakeThen(
        encodeHandshake(hello), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start("", "1");
    EXPECT_EQ(n_login("srv", &conn_), S_NCPENCERROR);
    EXPECT_EQ(conn_, nullptr);
    peer_.join();
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(decodeHandshake(seen_[0].body)->block.size(), 33u); // the client's block went out
    EXPECT_EQ(seen_[1].kind, 2);
}

// Fills size bytes with fill and puts format in the first byte; size 0 gives an empty block.
// Against the client's 33-byte block, the cases change the size to 32 or 34, the first byte to 2,
// or keep format 1 and zero the rest.
Bytes keyBlock(std::uint8_t format, std::size_t size, std::uint8_t fill)
{
    Bytes b(size, fill);
    if (size)
        b[0] = format;
    return b;
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpBadServerBlock,
                         testing::Values(BadServerBlockCase{"NoBlock", {}},
                                         BadServerBlockCase{"OneByteShort", keyBlock(1, 32, 7)},
                                         BadServerBlockCase{"OneByteLong", keyBlock(1, 34, 7)},
                                         BadServerBlockCase{"OtherFormat", keyBlock(2, 33, 7)},
                                         // A public key of small order would give an all-zero secret.
                                         BadServerBlockCase{"ZeroKey", keyBlock(1, 33, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcpConnection, HandshakeReplyWithWrongMagicFailsTheLogin)
{
    // The script reads the client's handshake, then writes a framed hello with byte 3 of the frame
    // header zeroed, so the body is sound but the header is not.
    peer_.serve([this](int fd) {
        if (auto f = readFrame(fd))
            seen_.push_back(*f);
        Bytes bytes = frameBytes(FrameKind::Handshake, serverHello());
        bytes[3] = 0;
        writeAll(fd, bytes.data(), bytes.size());
    });
    start();
    EXPECT_EQ(n_login("srv", &conn_), S_INCOMPSERVER);
}

TEST_F(NcpConnection, EncryptionOffNeverCallsTheSessionLibrary)
{
    // The counting hooks record every call into the session library, so a total() of 0 after a
    // full login, exchange and logout shows that none was made.
    setEncryptionHooksForTest(&countingHooks());
    peer_.serve(handshakeThen(
        serverHello(), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start("", "0");
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_OKAY);
    rm_freeMemory(reply, nullptr);
    ASSERT_EQ(n_logout(conn_), S_OKAY);
    peer_.join();
    EXPECT_EQ(encCounts().total(), 0);
    ASSERT_FALSE(seen_.empty());
    const auto hs = decodeHandshake(seen_[0].body);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->level, 0);
    EXPECT_TRUE(hs->block.empty());
    EXPECT_EQ(seen_[1].body, (Bytes{'a', 'b', 'c'})); // sent as it is
}

TEST_F(NcpConnection, EncryptedExchangeFollowsTheCallSequence)
{
    setEncryptionHooksForTest(&countingHooks());
    // The server agrees level 3 and answers each body XOR 0x5A as the fake
    // cipher does: it "deciphers" the request and "enciphers" a reply.
    peer_.serve(handshakeThen(
        serverHello(148, 3), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    // Encryption=3 asks for level 3, which the serverHello(148, 3) reply agrees to.
    start("", "3");
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    // The session's start and finish both run during login, once each, before any data is sent.
    EXPECT_EQ(encCounts().sessInit, 1);
    EXPECT_EQ(encCounts().sessFinish, 1);

    void* reply = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_OKAY);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::memcmp(reply, "abc", 3), 0); // the echo, deciphered
    rm_freeMemory(reply, nullptr);
    EXPECT_EQ(encCounts().encrypt, 1);
    EXPECT_EQ(encCounts().decrypt, 1);

    ASSERT_EQ(n_logout(conn_), S_OKAY);
    // The session's keys are dropped at logout, once.
    EXPECT_EQ(encCounts().sessTerm, 1);
    peer_.join();
    const auto hs = decodeHandshake(seen_[0].body);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->level, 3);
    // The fake hooks' block is the four bytes "KEYC", so the client's handshake body grows from 32
    // to 36 bytes.
    EXPECT_EQ(hs->block, (Bytes{'K', 'E', 'Y', 'C'}));
    EXPECT_EQ(seen_[0].body.size(), 36u);
    EXPECT_EQ(seen_[1].body, (Bytes{'a' ^ 0x5A, 'b' ^ 0x5A, 'c' ^ 0x5A})); // enciphered on the wire
}

TEST_F(NcpConnection, FailedEncryptionLeavesTheConnectionOpenAndBusy)
{
    setEncryptionHooksForTest(&countingHooks());
    peer_.serve(handshakeThen(
        serverHello(148, 1), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start("", "1");
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    // failEncrypt makes the next encipher call fail, and the exchange then returns S_NCPENCERROR
    // without sending anything.
    encCounts().failEncrypt = 1;
    void* reply = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_NCPENCERROR);
    encCounts().failEncrypt = 0;
    // Although enciphering works again, the failed exchange left the connection marked busy, so a
    // new exchange is refused at once; logout is still accepted and sends the goodbye.
    EXPECT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_SESSINUSE);
    EXPECT_EQ(n_logout(conn_), S_OKAY);
    peer_.join();
    ASSERT_EQ(seen_.size(), 2u); // handshake, then the goodbye: nothing was sent
    EXPECT_EQ(seen_[1].kind, 2);
}

TEST_F(NcpConnection, AliasWithAPortReadsTheSectionBeforeTheColon)
{
    setEncryptionHooksForTest(&countingHooks());
    peer_.serve(handshakeThen(serverHello(), [](int fd) { echoUntilLogout(fd, nullptr); }));
    // port=1 is not the peer's port, so the login can reach the peer only through the port given
    // after the colon in the alias.
    ini_.emplace("[srv]\nhost=127.0.0.1\nport=1\nProtocol=TCP\nEncryption=0\n");
    ASSERT_EQ(n_init(), S_OKAY);
    const std::string alias = "srv:" + std::to_string(peer_.port());
    ASSERT_EQ(n_login(alias.c_str(), &conn_), S_OKAY);
    EXPECT_EQ(encCounts().total(), 0); // "Encryption=0" of [srv] applies
}

TEST_F(NcpConnection, SecondConcurrentExchangeGetsSessionInUse)
{
    std::mutex m;
    std::condition_variable cv;
    bool requestArrived = false, mayReply = false;
    // The peer reads the request, reports its arrival and holds the reply until mayReply is set or
    // ten seconds pass, so the first exchange is surely waiting while the second is tried.
    peer_.serve(handshakeThen(serverHello(), [&](int fd) {
        auto f = readFrame(fd);
        {
            std::unique_lock lock(m);
            requestArrived = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return mayReply; });
        }
        if (f)
            sendFrame(fd, FrameKind::Data, f->body);
        echoUntilLogout(fd, nullptr);
    }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);

    int first = -1;
    void* firstReply = nullptr;
    std::thread t([&] {
        uint32_t n = 0;
        first = n_trans("one", 3, &firstReply, &n, conn_);
    });
    {
        std::unique_lock lock(m);
        // Once the request has arrived, the first n_trans has sent it and is blocked on the reply,
        // which is the state the second call must meet.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return requestArrived; }));
    }
    void* reply = reinterpret_cast<void*>(1);
    uint32_t n = 7;
    EXPECT_EQ(n_trans("two", 3, &reply, &n, conn_), S_SESSINUSE); // no waiting
    EXPECT_EQ(reply, nullptr);
    {
        std::lock_guard lock(m);
        // Releasing the peer lets it echo "one"; its script then keeps echoing, which serves the
        // later "two".
        mayReply = true;
        cv.notify_all();
    }
    t.join();
    EXPECT_EQ(first, S_OKAY);
    rm_freeMemory(firstReply, nullptr);
    // Free again once the first exchange is over.
    ASSERT_EQ(n_trans("two", 3, &reply, &n, conn_), S_OKAY);
    rm_freeMemory(reply, nullptr);
}

TEST_F(NcpConnection, ReplyOfAnotherKindDropsTheConnection)
{
    // A handshake frame where a data reply is expected ends the exchange with S_SESDISCON and
    // releases the record, so the handle is no longer accepted.
    peer_.serve(handshakeThen(serverHello(), [](int fd) {
        if (readFrame(fd))
            sendFrame(fd, FrameKind::Handshake, {1, 2});
        echoUntilLogout(fd, nullptr);
    }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_SESDISCON);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_INVSESSID); // released
}

TEST_F(NcpConnection, ReplyLongerThanTheLimitDropsTheConnection)
{
    peer_.serve(handshakeThen(serverHello(), [this](int fd) {
        if (!readFrame(fd))
            return;
        // 1 GiB + 1 announced; a few bytes follow, the rest never will.
        const Bytes header = {0x23, 0x8C, 0x29, 0xB6, 0x40, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3};
        // Only the header and three body bytes are written, so the client must turn down the
        // announced length from the header alone, since the rest never comes.
        writeAll(fd, header.data(), header.size());
        echoUntilLogout(fd, &seen_);
    }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_SESDISCON);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_INVSESSID); // released
    peer_.join();                                               // returns only once the client has closed its end
    // seen_ is not passed to handshakeThen here, so only frames after the reply are recorded: the
    // goodbye alone, with no further data frame.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].kind, 2); // the goodbye
}

// Deciphers every reply into a plaintext of 4242 bytes held by the context.
int decryptTo4242(const void*, std::uint32_t, void** out, std::uint32_t* outN, void*, std::uint16_t)
{
    // A static buffer, so the pointer stays valid after return; the layer copies it into a block
    // of its own of 4242 bytes, which is the allocation the test later makes fail.
    static std::uint8_t plain[4242] = {};
    *out = plain;
    *outN = sizeof plain;
    return 0;
}

TEST_F(NcpConnection, LostCopyOfADecipheredReplyDropsTheConnection)
{
    // Static because the layer keeps the hooks pointer until TearDown resets it. The copy of
    // countingHooks keeps every counter, and only the finish step is wrapped.
    static const EncryptionHooks hooks = [] {
        EncryptionHooks h = countingHooks();
        h.sessFinish = [](int level, NETENC_CRYPT_FN* e, NETENC_CRYPT_FN* d, void** ctx, std::uint16_t* ctxN,
                          const void* block, std::uint16_t blockN) {
            const int rc = countingHooks().sessFinish(level, e, d, ctx, ctxN, block, blockN);
            *d = decryptTo4242;
            return rc;
        };
        return h;
    }();
    setEncryptionHooksForTest(&hooks);
    peer_.serve(handshakeThen(serverHello(148, 1), [this](int fd) { echoUntilLogout(fd, &seen_); }));
    start("", "1");
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_OKAY);
    ASSERT_EQ(n, 4242u);
    rm_freeMemory(reply, nullptr);

    // Now only an allocation of exactly 4242 bytes fails, which is the copy of the deciphered
    // reply; the exchange returns S_NOMEMORY and clears both outputs.
    g_failAllocationOf = 4242;
    EXPECT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_NOMEMORY);
    g_failAllocationOf = 0;
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(encCounts().sessTerm, 1);                           // the session's keys are gone
    EXPECT_EQ(n_trans("abc", 3, &reply, &n, conn_), S_INVSESSID); // and so is the record
    peer_.join();
    // Without &seen_ on handshakeThen, the three frames are the two requests and the goodbye; the
    // second request was sent and answered before the copy failed.
    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[2].kind, 2); // the goodbye
}

TEST_F(NcpConnection, ServerGoneDuringAnExchangeIsADisconnect)
{
    // The peer reads the request and returns without replying; the exchange fails with S_SESDISCON
    // and releases the record, so a later logout gets S_INVSESSID.
    peer_.serve(handshakeThen(serverHello(), [](int fd) { readFrame(fd); }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_SESDISCON);
    EXPECT_EQ(n_logout(conn_), S_INVSESSID);
}

TEST_F(NcpConnection, ReplyHeaderInTwoSegmentsIsAccepted)
{
    peer_.serve(handshakeThen(serverHello(), [](int fd) {
        if (!readFrame(fd))
            return;
        const Bytes bytes = frameBytes(FrameKind::Data, {'o', 'k'});
        // The first 7 bytes stop partway through the frame header, and the rest follows after a 50
        // ms pause, so the client must join two reads into one header.
        writeAll(fd, bytes.data(), 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeAll(fd, bytes.data() + 7, bytes.size() - 7);
        echoUntilLogout(fd, nullptr);
    }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* reply = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(n_trans("x", 1, &reply, &n, conn_), S_OKAY);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(std::memcmp(reply, "ok", 2), 0);
    rm_freeMemory(reply, nullptr);
}

struct ProtocolCase {
    const char* name;
    const char* protocol;
    int status;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class NcpProtocolChoice : public NcpConnection, public testing::WithParamInterface<ProtocolCase> {};

TEST_P(NcpProtocolChoice, SkipsNamesOfDisabledOrUnknownTransports)
{
    // The peer is served only when the login is expected to succeed.
    if (GetParam().status == S_OKAY)
        peer_.serve(handshakeThen(serverHello(), [](int fd) { echoUntilLogout(fd, nullptr); }));
    // There is no Protocol=TCP line here: the case's line, possibly empty, decides which
    // transports are tried.
    ini_.emplace("[srv]\nhost=127.0.0.1\nport=" + std::to_string(peer_.port()) + "\nEncryption=0\n" +
                 GetParam().protocol + "\n");
    ASSERT_EQ(n_init(), S_OKAY);
    EXPECT_EQ(n_login("srv", &conn_), GetParam().status);
}

// OnlyOthers lists no TCP name and finds no server; UnknownThenTcp gets past bogus and NP and
// still reaches the peer through tcpip; with no Protocol key, every transport is tried.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpProtocolChoice,
                         testing::Values(ProtocolCase{"OnlyOthers", "Protocol=Pipes,Local,bogus", S_SVRUNAVAIL},
                                         ProtocolCase{"UnknownThenTcp", "Protocol=bogus,NP,tcpip", S_OKAY},
                                         ProtocolCase{"NoKeyTriesAll", "", S_OKAY}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcpConnection, TermClosesOpenConnections)
{
    peer_.serve(handshakeThen(
        serverHello(), [this](int fd) { echoUntilLogout(fd, &seen_); }, &seen_));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    // n_term alone, with no n_logout, sends the goodbye on the open connection.
    ASSERT_EQ(n_term(), S_OKAY);
    peer_.join();
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].kind, 2);
    // Started again, the old record is not a connection any more.
    ASSERT_EQ(n_init(), S_OKAY);
    uint16_t t = 0;
    EXPECT_EQ(n_getTimeout(conn_, &t), S_INVSESSID);
}

TEST_F(NcpConnection, StateAndArgumentErrors)
{
    // The non-null reply and nonzero length show whether a refused call overwrites its outputs;
    // the reply is checked below.
    void* reply = reinterpret_cast<void*>(1);
    uint32_t n = 5;
    uint16_t t = 0;
    ini_.emplace(loopbackAlias("srv", peer_.port()));
    // The configuration exists but n_init has not run, so every call reports S_NCPINVSTATE.
    EXPECT_EQ(n_login("srv", &conn_), S_NCPINVSTATE);
    EXPECT_EQ(n_trans("x", 1, &reply, &n, conn_), S_NCPINVSTATE);
    EXPECT_EQ(reply, nullptr); // cleared first
    EXPECT_EQ(n_setTimeout(conn_, 5), S_NCPINVSTATE);
    EXPECT_EQ(n_getTimeout(conn_, &t), S_NCPINVSTATE);

    ASSERT_EQ(n_init(), S_OKAY);
    // A second n_init while the layer is started is refused as well.
    EXPECT_EQ(n_init(), S_NCPINVSTATE);
    EXPECT_EQ(n_trans("x", 1, &reply, &n, nullptr), S_INVSESSID);
    EXPECT_EQ(n_logout(nullptr), S_INVSESSID);
    EXPECT_EQ(n_setTimeout(nullptr, 5), S_INVSESSID);
    EXPECT_EQ(n_getRemoteSysType(nullptr, &t), S_INVSESSID);
    int local = 0; // not a connection record
    // The address of a local int is not a record the layer handed out, and it is refused just like
    // null.
    EXPECT_EQ(n_trans("x", 1, &reply, &n, &local), S_INVSESSID);
    // A null alias fails with S_INVSVRNAME rather than S_INVSESSID.
    EXPECT_EQ(n_login(nullptr, &conn_), S_INVSVRNAME);
}

TEST_F(NcpConnection, TimeoutIsStoredOnly)
{
    peer_.serve(handshakeThen(serverHello(), [](int fd) { echoUntilLogout(fd, nullptr); }));
    start();
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    // t starts at 1, so reading back 0 shows that the getter wrote it: a new connection's timeout
    // is 0.
    uint16_t t = 1;
    ASSERT_EQ(n_getTimeout(conn_, &t), S_OKAY);
    EXPECT_EQ(t, 0);
    ASSERT_EQ(n_setTimeout(conn_, 30), S_OKAY);
    ASSERT_EQ(n_getTimeout(conn_, &t), S_OKAY);
    EXPECT_EQ(t, 30);
}

TEST_F(NcpConnection, FailedSessionLibraryStartLeavesTheLayerStopped)
{
    // Static so the pointer stays valid while installed. With these hooks n_init fails with
    // S_NCPENCERROR and the layer stays stopped, so n_login reports S_NCPINVSTATE instead of
    // trying the [x] alias.
    static const EncryptionHooks failing{[] { return 1; }, [] { return 0; }, nullptr, nullptr, nullptr};
    ini_.emplace("[x]\n");
    setEncryptionHooksForTest(&failing);
    EXPECT_EQ(n_init(), S_NCPENCERROR);
    void* c = nullptr;
    EXPECT_EQ(n_login("x", &c), S_NCPINVSTATE);
    setEncryptionHooksForTest(nullptr);
    EXPECT_EQ(n_init(), S_OKAY); // may be started again
}

// n_logout or n_term on another thread while an exchange waits for its
// reply: the record stays alive until the exchange ends, the exchange's own
// thread then says goodbye and releases it, and the other connections in
// the list are untouched (whether the reply comes or the server drops).
struct CloseDuringExchangeCase {
    const char* name;
    bool term;  // n_term instead of n_logout
    bool reply; // the server answers; else it drops the connection
    int status; // of the exchange under way
};

void PrintTo(const CloseDuringExchangeCase& c, std::ostream* os) { *os << c.name; }

class NcpCloseDuringExchange : public NcpConnection, public testing::WithParamInterface<CloseDuringExchangeCase> {};

TEST_P(NcpCloseDuringExchange, WaitsForTheExchangeAndKeepsTheList)
{
    const CloseDuringExchangeCase& param = GetParam();
    std::mutex m;
    std::condition_variable cv;
    bool requestArrived = false, closed = false;
    bool sawLogout = false; // written by the peer thread; read after join
    // The peer reads the request and holds it until closed is set after the close call has
    // returned. It then either echoes and reads the next frame, or returns without a reply.
    peer_.serve(handshakeThen(serverHello(), [&](int fd) {
        auto f = readFrame(fd);
        {
            std::unique_lock lock(m);
            requestArrived = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return closed; });
        }
        if (!f || !param.reply)
            return;
        sendFrame(fd, FrameKind::Data, f->body);
        const auto bye = readFrame(fd);
        sawLogout = bye && bye->kind == 2;
    }));
    RawPeer other;
    other.serve(handshakeThen(serverHello(), [](int fd) { echoUntilLogout(fd, nullptr); }));
    start("[other]\nhost=127.0.0.1\nport=" + std::to_string(other.port()) + "\nProtocol=TCP\nEncryption=0\n");
    ASSERT_EQ(n_login("srv", &conn_), S_OKAY);
    void* second = nullptr;
    ASSERT_EQ(n_login("other", &second), S_OKAY); // linked before conn_: unlinking conn_ touches it

    int status = 0;
    void* reply = nullptr;
    uint32_t replyLength = 0;
    // status and reply are written by this thread and read only after the join.
    std::thread t([&] { status = n_trans("one", 3, &reply, &replyLength, conn_); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return requestArrived; }));
    }
    // Called while the exchange is surely waiting (the request arrived and the reply is held
    // back), the close returns S_OKAY without waiting for the exchange.
    EXPECT_EQ(param.term ? n_term() : n_logout(conn_), S_OKAY);
    {
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    }
    t.join();
    peer_.join();
    EXPECT_EQ(status, param.status);
    if (param.reply) {
        ASSERT_EQ(replyLength, 3u);
        EXPECT_EQ(std::memcmp(reply, "one", 3), 0);
        // After the reply, the exchange's own thread sends the goodbye that the peer reads.
        EXPECT_TRUE(sawLogout);
    }
    rm_freeMemory(reply, nullptr);
    void* again = nullptr;
    uint32_t n = 0;
    // Whichever way the exchange ended, the handle is no longer usable.
    EXPECT_NE(n_trans("x", 1, &again, &n, conn_), S_OKAY); // closed
    // After n_logout the other connection must still work, because it sits next to conn_ in the
    // list and an unlink that disturbed it would show here; n_term closed it too, so that case
    // skips this.
    if (!param.term) {
        ASSERT_EQ(n_trans("two", 3, &again, &n, second), S_OKAY);
        EXPECT_EQ(n, 3u);
        rm_freeMemory(again, nullptr);
        EXPECT_EQ(n_logout(second), S_OKAY);
    }
    // n_term sends the goodbye on the other connection if it is still open, which ends its echo
    // script so that other.join returns.
    n_term();
    other.join();
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpCloseDuringExchange,
                         testing::Values(CloseDuringExchangeCase{"LogoutThenReply", false, true, S_OKAY},
                                         CloseDuringExchangeCase{"LogoutThenDrop", false, false, S_SESDISCON},
                                         CloseDuringExchangeCase{"TermThenReply", true, true, S_OKAY},
                                         CloseDuringExchangeCase{"TermThenDrop", true, false, S_SESDISCON}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NcpDeliverable, ExportsEveryFunctionUnderItsVersion)
{
    // Loads the built library by itself, apart from the layer code compiled into this test, to
    // check what it exports.
    void* lib = dlopen(ZKNCP32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"n_init", "n_term", "n_login", "n_logout", "n_trans", "n_setTimeout", "n_getTimeout", "n_getRemoteSysType",
          "n_getNumTransports", "n_getTransportData", "n_getNumAliases", "n_getAliasData", "n_INIString", "n_ININumber",
          "n_INIYesNo", "n_INIConfigString", "n_INIConfigNumber", "n_INIConfigYesNo", "n_INIConfigExists"})
        EXPECT_NE(dlvsym(lib, name, "ZKNCP32_1"), nullptr) << name;
    // Nothing of the layer's inside leaks out.
    EXPECT_EQ(dlsym(lib, "_ZN3zvk3ncp8startTcpEv"), nullptr);
    // Called through the versioned symbol, n_getNumTransports returns 0 and a count of 3.
    auto getNum = reinterpret_cast<int16_t (*)(uint32_t*)>(dlvsym(lib, "n_getNumTransports", "ZKNCP32_1"));
    uint32_t count = 0;
    ASSERT_NE(getNum, nullptr);
    EXPECT_EQ(getNum(&count), 0);
    EXPECT_EQ(count, 3u);
    dlclose(lib);
}

} // namespace
