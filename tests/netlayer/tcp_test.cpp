// The TCP/IP transport on its own: addresses, connecting, frames on the
// wire, and what it does with a hostile or broken peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <malloc.h>

#include "ncp_support.h"
#include "netlayer/tcp.h"
#include "platform/socket.h"
#include "zkncp32.h"
#include "zkrm32.h"

using namespace ncptest;
using namespace zvk::ncp;
namespace platform = zvk::platform;

namespace {

// The transport's operations, configured from connect.ini as n_init would.
class NcpTcpTransport : public testing::Test {
protected:
    // Installs the given connect.ini text, starts the transport and reads its settings from the
    // named section. started_ is recorded before the assertion, so TearDown calls term only for a
    // transport whose start said it can run.
    void configure(const std::string& ini, const char* section = "TCP/IP Configuration")
    {
        ini_.emplace(ini);
        started_ = startTcp().canRun;
        ASSERT_TRUE(started_);
        char note[kDescribeSize];
        ASSERT_EQ(tcpOps().configure(section, note), 0);
    }
    // The connection is closed before term, and the real socket functions are put back, because
    // the fake tables are function-local statics that every later test would otherwise keep using.
    void TearDown() override
    {
        if (handle_)
            tcpOps().close(&handle_);
        if (started_)
            tcpOps().term();
        platform::setSocketApiForTest(nullptr);
    }
    // The handle is written into handle_, so a connection opened by any test is closed by TearDown
    // without the test doing it.
    int open(const char* alias) { return tcpOps().open(&handle_, alias); }

    // Held for the whole test so the ini text stays in place while the transport is configured and
    // opened; emplace replaces any earlier text.
    std::optional<ConnectIni> ini_;
    bool started_ = false;
    void* handle_ = nullptr;
};

// Socket functions that count and can fail on request; the rest is POSIX.
struct FakeNet {
    // These counters are static and shared by every test in the process, so each test zeroes the
    // one it asserts on right before the call it measures.
    static inline std::atomic<int> connects{0};
    static inline std::atomic<int> sockets{0};
    static inline std::atomic<int> lookups{0};
    // A nonzero value makes the call set errno to it and return -1 without touching a real socket;
    // 0 passes the call through to POSIX.
    static inline int connectErrno = 0; // 0: really connect
    static inline int socketErrno = 0;
    static inline int recvErrno = 0;
    // Holds the byte count of each send call in order, which shows how one frame was split into
    // writes.
    static inline std::vector<std::size_t> sends;

    // Starts from the POSIX table and replaces socket, connect, send, recv and both name lookups.
    // Each replacement reaches the real function through a fresh posixSocketApi() call.
    static platform::SocketApi table()
    {
        platform::SocketApi t = platform::posixSocketApi();
        t.socket = [] {
            ++sockets;
            if (socketErrno) {
                errno = socketErrno;
                return -1;
            }
            return platform::posixSocketApi().socket();
        };
        t.connect = [](int fd, std::uint32_t a, std::uint16_t p) {
            ++connects;
            if (connectErrno) {
                errno = connectErrno;
                return -1;
            }
            return platform::posixSocketApi().connect(fd, a, p);
        };
        t.send = [](int fd, const void* d, std::size_t n) {
            sends.push_back(n);
            return platform::posixSocketApi().send(fd, d, n);
        };
        t.recv = [](int fd, void* b, std::size_t n) -> std::int64_t {
            if (recvErrno) {
                errno = recvErrno;
                return -1;
            }
            return platform::posixSocketApi().recv(fd, b, n);
        };
        t.gethostbyname = [](const char* name, std::uint32_t* a) {
            ++lookups;
            // A name containing ".invalid" answers not-found at once but still counts as a lookup,
            // so the caching test can count the queries made.
            if (std::strstr(name, ".invalid")) // never ask a real resolver
                return platform::kResolveNotFound;
            return platform::posixSocketApi().gethostbyname(name, a);
        };
        t.getservbyname = [](const char* name, const char* proto, std::uint16_t* p) {
            ++lookups;
            return platform::posixSocketApi().getservbyname(name, proto, p);
        };
        return t;
    }
};

// The section's port is 1, where the test has nothing listening, so S_OKAY can only come from the
// port written after the colon in the alias.
TEST_F(NcpTcpTransport, ColonPortWinsOverThePortKey)
{
    RawPeer peer;
    // An empty handler still lets the peer accept the connection, which is all open needs.
    peer.serve([](int) {});
    configure(loopbackAlias("srv", 1));
    const std::string alias = "srv:" + std::to_string(peer.port());
    EXPECT_EQ(open(alias.c_str()), S_OKAY);
}

struct InvalidCase {
    const char* name;
    const char* section;
    const char* alias;
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpInvalidAddress : public NcpTcpTransport, public testing::WithParamInterface<InvalidCase> {};

TEST_P(NcpTcpInvalidAddress, IsRejectedBeforeAnySocket)
{
    // Static, because the socket layer keeps only a pointer to this table, and the table must
    // outlive the call that installs it.
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    // The section field holds the whole ini text. None of these texts has a TCP/IP Configuration
    // section, so the defaults apply.
    configure(GetParam().section);
    // Zeroed after configure, so only sockets made by the open below are counted.
    FakeNet::sockets = 0;
    EXPECT_EQ(open(GetParam().alias), S_INVSVRNAME);
    EXPECT_EQ(FakeNet::sockets, 0);
    EXPECT_EQ(handle_, nullptr);
}

// These cases cover a dotted address with too few or too many parts, a part above 255, and no port
// key whose alias is also unknown as a service. They also cover port 0 given after a colon, a port
// that does not fit in 16 bits, and a host the resolver does not know.
INSTANTIATE_TEST_SUITE_P(
    Ncp, NcpTcpInvalidAddress,
    testing::Values(InvalidCase{"ThreeNumbers", "[srv]\nhost=127.0.0\nport=5000\n", "srv"},
                    InvalidCase{"FiveNumbers", "[srv]\nhost=127.0.0.1.1\nport=5000\n", "srv"},
                    InvalidCase{"NumberAbove255", "[srv]\nhost=127.0.0.300\nport=5000\n", "srv"},
                    InvalidCase{"NoPortNoService", "[zvk-no-such-service]\nhost=127.0.0.1\n", "zvk-no-such-service"},
                    InvalidCase{"PortZero", "[zvk-no-such-service]\nhost=127.0.0.1\nport=0\n", "zvk-no-such-service:0"},
                    InvalidCase{"PortAbove65535", "[zvk-no-such-service]\nhost=127.0.0.1\nport=70000\n",
                                "zvk-no-such-service"},
                    InvalidCase{"UnknownHost", "[srv]\nhost=no-such-host.invalid\nport=5000\n", "srv"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first open of "srv" looks the host up once. "SRV" reaches the same section and reuses the
// cached failure, so the count stays 1. The numeric host makes no lookup, and the service lookup
// for the port is made once across two opens, giving a total of 2.
TEST_F(NcpTcpTransport, FailedNamesAreCachedAndNotAskedAgain)
{
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    configure("[srv]\nhost=no-such-host.invalid\nport=5000\n[zvk-no-such-service]\nhost=127.0.0.1\n");
    FakeNet::lookups = 0;
    EXPECT_EQ(open("srv"), S_INVSVRNAME);
    EXPECT_EQ(open("SRV"), S_INVSVRNAME); // the host name again
    EXPECT_EQ(FakeNet::lookups, 1);
    EXPECT_EQ(open("zvk-no-such-service"), S_INVSVRNAME);
    EXPECT_EQ(open("zvk-no-such-service"), S_INVSVRNAME);
    EXPECT_EQ(FakeNet::lookups, 2);
}

// Goes through the real resolver, unlike the .invalid names above.
TEST_F(NcpTcpTransport, HostNameIsResolved)
{
    RawPeer peer;
    peer.serve([](int) {});
    configure("[srv]\nhost=localhost\nport=" + std::to_string(peer.port()) + "\n");
    EXPECT_EQ(open("srv"), S_OKAY);
}

// The two open attempts make 3 connects and 3 sockets, so each retry starts with a fresh socket.
TEST_F(NcpTcpTransport, RefusedConnectionIsTriedThreeTimes)
{
    // A port that was listening a moment ago refuses connections now.
    std::uint16_t port = 0;
    {
        // The listener closes at the end of this block, leaving a port that was just bound and now
        // refuses connections.
        RawPeer closed;
        port = closed.port();
    }
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    configure(loopbackAlias("srv", port));
    FakeNet::connects = 0;
    FakeNet::sockets = 0;
    EXPECT_EQ(open("srv"), S_NINTERR);
    EXPECT_EQ(FakeNet::connects, 3);
    EXPECT_EQ(FakeNet::sockets, 3); // a new socket for every attempt
}

struct ConnectErrorCase {
    const char* name;
    int socketErrno;
    int connectErrno;
    int status;
    int attempts;
};

void PrintTo(const ConnectErrorCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpConnectError : public NcpTcpTransport, public testing::WithParamInterface<ConnectErrorCase> {};

// Port 5000 is never really reached: with an errno set, socket or connect fails before any
// traffic.
TEST_P(NcpTcpConnectError, MapsTheCause)
{
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    configure(loopbackAlias("srv", 5000));
    FakeNet::socketErrno = GetParam().socketErrno;
    FakeNet::connectErrno = GetParam().connectErrno;
    FakeNet::connects = 0;
    EXPECT_EQ(open("srv"), GetParam().status);
    EXPECT_EQ(FakeNet::connects, GetParam().attempts);
}

// Only a refused connection is retried (3 attempts). A socket error ends open before any connect
// (0 attempts), and every other connect error stops after the first try.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpTcpConnectError,
                         testing::Values(ConnectErrorCase{"Refused", 0, ECONNREFUSED, S_NINTERR, 3},
                                         ConnectErrorCase{"TimedOut", 0, ETIMEDOUT, S_SESREJECT, 1},
                                         ConnectErrorCase{"AddrInUse", 0, EADDRINUSE, S_SESREJECT, 1},
                                         ConnectErrorCase{"NetUnreach", 0, ENETUNREACH, S_SVRUNAVAIL, 1},
                                         ConnectErrorCase{"Other", 0, EACCES, S_NINTERR, 1},
                                         ConnectErrorCase{"TooManyFiles", EMFILE, 0, S_INSUFFNETRES, 0},
                                         ConnectErrorCase{"NoBuffers", ENOBUFS, 0, S_INSUFFNETRES, 0},
                                         ConnectErrorCase{"SocketOther", EPERM, 0, S_NINTERR, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the socket service, n_init still succeeds. The transport entry read with index 2 then
// reports itself disabled, and a login to its alias gives S_SVRUNAVAIL.
TEST(NcpTcpStart, MissingSocketServiceMeansTheTransportCannotRun)
{
    ConnectIni ini(loopbackAlias("srv", 5000));
    platform::setSocketApiMissingForTest(true);
    EXPECT_FALSE(startTcp().canRun);
    ASSERT_EQ(n_init(), S_OKAY);
    TRANSPORT_INFO info;
    ASSERT_EQ(n_getTransportData(2, &info), S_OKAY);
    EXPECT_EQ(info.enabled, 0);
    void* conn = nullptr;
    EXPECT_EQ(n_login("srv", &conn), S_SVRUNAVAIL);
    n_term();
    // The flag is process-wide, so it is cleared for the tests that follow.
    platform::setSocketApiMissingForTest(false);
}

struct SendCase {
    const char* name;
    const char* packetLine;
    std::size_t body;
    std::vector<std::size_t> sends;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpSendPieces : public NcpTcpTransport, public testing::WithParamInterface<SendCase> {};

// Header and body go out in one send only when 12 + body is below the packet size. With
// PacketSize=1402, a 1389-byte body gives 1401, which is one send. A 1390-byte body gives exactly
// 1402, which is split into 12 and 1390. With the default size, 20 bytes go out as one 32-byte
// send.
TEST_P(NcpTcpSendPieces, OnePieceOnlyWhenHeaderAndBodyFitBelowThePacketSize)
{
    RawPeer peer;
    std::vector<std::uint8_t> got;
    peer.serve([&](int fd) {
        // got collects the 12 header bytes followed by the body, exactly as the peer read them.
        if (auto f = readFrame(fd)) {
            got.assign(f->header, f->header + 12);
            got.insert(got.end(), f->body.begin(), f->body.end());
        }
    });
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    configure("[TCP/IP Configuration]\n" + std::string(GetParam().packetLine) + "\n" +
              loopbackAlias("srv", peer.port()));
    ASSERT_EQ(open("srv"), S_OKAY);
    std::vector<std::uint8_t> body(GetParam().body);
    // The bytes cycle through i*7 modulo 256, so a byte out of place changes the comparison.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 7);
    // Cleared after open, so only the sends of this one frame are recorded.
    FakeNet::sends.clear();
    Frame f{kFrameMagic, static_cast<std::uint32_t>(body.size()), 0, {}};
    ASSERT_EQ(tcpOps().send(handle_, body.data(), &f), S_OKAY);
    EXPECT_EQ(FakeNet::sends, GetParam().sends);
    // Joined before got is read, because the peer thread fills it.
    peer.join();
    ASSERT_EQ(got.size(), 12 + body.size());
    // The length goes big-endian.
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    // Bytes 4 to 7 of the header hold the length, most significant first. For example, 1389 =
    // 0x56D goes out as 00 00 05 6D.
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 4, got.begin() + 8),
              (std::vector<std::uint8_t>{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                         std::uint8_t(n)}));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 12));
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpTcpSendPieces,
                         testing::Values(SendCase{"Small", "", 20, {32}},
                                         SendCase{"JustBelow", "PacketSize=1402", 1389, {1401}},
                                         SendCase{"Equal", "PacketSize=1402", 1390, {12, 1390}},
                                         SendCase{"Large", "PacketSize=1402", 5000, {12, 5000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer sends raw bytes in the given pieces, pausing between them.
class NcpTcpReceive : public NcpTcpTransport {
protected:
    // The peer writes each piece, then pauses 30 ms, so the pieces tend to reach separate recv
    // calls. Returns -1 when open fails, and otherwise the receive status.
    int receiveFrom(std::vector<std::vector<std::uint8_t>> pieces, void** body, Frame* frame,
                    const std::string& packetLine = "")
    {
        // The pieces move into the peer's thread. peer_ is a member, so that thread stays until
        // the fixture is destroyed.
        peer_.serve([pieces = std::move(pieces)](int fd) {
            for (const auto& p : pieces) {
                writeAll(fd, p.data(), p.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        configure("[TCP/IP Configuration]\n" + packetLine + "\n" + loopbackAlias("srv", peer_.port()));
        if (open("srv") != S_OKAY)
            return -1;
        return tcpOps().receive(handle_, body, frame);
    }
    RawPeer peer_;
};

// The header is cut after 5 of its 12 bytes, so receive must keep reading until the whole header
// has arrived.
TEST_F(NcpTcpReceive, HeaderInTwoSegmentsIsAccepted)
{
    const auto bytes = frameBytes(FrameKind::Data, {1, 2, 3, 4, 5});
    void* body = nullptr;
    Frame f{};
    ASSERT_EQ(receiveFrom({{bytes.begin(), bytes.begin() + 5}, {bytes.begin() + 5, bytes.end()}}, &body, &f), S_OKAY);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(f.length, 5u);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(std::memcmp(body, "\1\2\3\4\5", 5), 0);
    // The body block comes from the transport and goes back through rm_freeMemory.
    rm_freeMemory(body, nullptr);
}

TEST_F(NcpTcpReceive, BodyLargerThanThePacketComesInPieces)
{
    // The byte values repeat with period 251, not 256, so a piece placed at the wrong offset shows
    // up in the comparison.
    std::vector<std::uint8_t> payload(5000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i % 251);
    const auto bytes = frameBytes(FrameKind::Data, payload);
    void* body = nullptr;
    Frame f{};
    // The first 1000 bytes are followed by 4012 more, while the 5000-byte body is larger than the
    // 1402-byte packet.
    ASSERT_EQ(receiveFrom({{bytes.begin(), bytes.begin() + 1000}, {bytes.begin() + 1000, bytes.end()}}, &body, &f,
                          "PacketSize=1402"),
              S_OKAY);
    ASSERT_EQ(f.length, payload.size());
    EXPECT_EQ(std::memcmp(body, payload.data(), payload.size()), 0);
    rm_freeMemory(body, nullptr);
}

TEST_F(NcpTcpReceive, BytesAfterTheBodyAreNotCopied)
{
    auto bytes = frameBytes(FrameKind::Data, {9, 8, 7, 6});
    // The 64 extra bytes arrive in the same write, yet only f.length body bytes may land in the
    // block.
    bytes.insert(bytes.end(), 64, 0xEE); // arrives with the frame
    void* body = nullptr;
    Frame f{};
    ASSERT_EQ(receiveFrom({bytes}, &body, &f), S_OKAY);
    EXPECT_EQ(f.length, 4u);
    EXPECT_EQ(std::memcmp(body, "\x09\x08\x07\x06", 4), 0);
    rm_freeMemory(body, nullptr);
}

TEST_F(NcpTcpReceive, EmptyBodyGivesNoBlock)
{
    // Preset to non-null, so the test sees receive clear it rather than leave it unchanged.
    void* body = reinterpret_cast<void*>(1);
    Frame f{};
    ASSERT_EQ(receiveFrom({frameBytes(FrameKind::Logout, {})}, &body, &f), S_OKAY);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(f.kind, 2);
}

// The first four header bytes are the frame magic. The next four give the length 0x04100000 =
// 68157440 = 65 MiB, and the rest of the header is zero.
TEST_F(NcpTcpReceive, BodyAboveSixtyFourMebibytesIsRead)
{
    // A legitimate large reply (a blob read of 65 MiB) arrives whole.
    constexpr std::uint32_t kLength = 65u << 20;
    std::vector<std::uint8_t> bytes = {0x23, 0x8C, 0x29, 0xB6, 0x04, 0x10, 0, 0, 0, 0, 0, 0};
    // The body is filled with 0x11 and ends in 0x99, so both ends of the block are checked.
    bytes.resize(12 + kLength, 0x11);
    bytes.back() = 0x99;
    void* body = nullptr;
    Frame f{};
    ASSERT_EQ(receiveFrom({std::move(bytes)}, &body, &f), S_OKAY);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(f.length, kLength);
    EXPECT_EQ(static_cast<std::uint8_t*>(body)[0], 0x11);
    EXPECT_EQ(static_cast<std::uint8_t*>(body)[kLength - 1], 0x99);
    rm_freeMemory(body, nullptr);
}

// The heap in use (small blocks and mapped ones) at the last recv of the
// transport; 0 in builds whose allocator does not report it.
std::atomic<std::size_t> g_heapAtRecv{0};

// The length field reads 0x40000000 = 1 GiB, yet only 100 bytes follow before the peer closes. The
// peak heap seen at any recv must stay under 32 MiB (33554432 bytes), so the transport may not
// reserve the announced length up front.
TEST_F(NcpTcpReceive, ALengthWithoutItsBytesReservesLittle)
{
    static platform::SocketApi t = platform::posixSocketApi();
    // Samples the glibc heap on each recv: uordblks counts small blocks in use and hblkhd counts
    // mapped ones.
    t.recv = [](int fd, void* b, std::size_t n) -> std::int64_t {
        const struct mallinfo2 m = ::mallinfo2();
        // Keeps the highest value seen across all recv calls.
        g_heapAtRecv = std::max<std::size_t>(g_heapAtRecv, m.uordblks + m.hblkhd);
        return platform::posixSocketApi().recv(fd, b, n);
    };
    platform::setSocketApiForTest(&t);
    // 1 GiB announced, the largest length accepted; 100 bytes follow.
    std::vector<std::uint8_t> bytes = {0x23, 0x8C, 0x29, 0xB6, 0x40, 0, 0, 0, 0, 0, 0, 0};
    bytes.resize(12 + 100, 0x42);
    void* body = reinterpret_cast<void*>(1);
    Frame f{};
    EXPECT_EQ(receiveFrom({std::move(bytes)}, &body, &f), S_SESDISCON);
    // The real table is restored right after the receive, so the checks below do not run through
    // the sampling recv.
    platform::setSocketApiForTest(nullptr);
    EXPECT_EQ(body, nullptr);
    EXPECT_LT(g_heapAtRecv.load(), std::size_t{32} << 20);
}

struct BadFrameCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
};

void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpBadFrame : public NcpTcpReceive, public testing::WithParamInterface<BadFrameCase> {};

TEST_P(NcpTcpBadFrame, GivesAnErrorAndNoBody)
{
    void* body = reinterpret_cast<void*>(1);
    Frame f{};
    EXPECT_EQ(receiveFrom({GetParam().bytes}, &body, &f), GetParam().status);
    EXPECT_EQ(body, nullptr);
}

// Each case is checked against the header layout used above. 0x24 replaces the first magic byte. A
// length of 0xFFFFFFFF is used, and so is 0x40000001, which is one byte past 1 GiB. The header is
// cut after 6 bytes. A 10-byte body is cut after 3 bytes. Finally, the peer closes with nothing
// sent.
INSTANTIATE_TEST_SUITE_P(
    Ncp, NcpTcpBadFrame,
    testing::Values(
        BadFrameCase{"WrongMagic", {0x24, 0x8C, 0x29, 0xB6, 0, 0, 0, 1, 0, 0, 0, 0, 1}, S_INCOMPSERVER},
        // A length above 1 GiB is refused as a lost connection before
        // anything is allocated.
        BadFrameCase{"HugeLength", {0x23, 0x8C, 0x29, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, S_SESDISCON},
        BadFrameCase{"JustAboveTheLimit", {0x23, 0x8C, 0x29, 0xB6, 0x40, 0, 0, 1, 0, 0, 0, 0}, S_SESDISCON},
        BadFrameCase{"HeaderCutByClose", {0x23, 0x8C, 0x29, 0xB6, 0, 0}, S_SESDISCON},
        BadFrameCase{"BodyCutByClose", {0x23, 0x8C, 0x29, 0xB6, 0, 0, 0, 10, 0, 0, 0, 0, 1, 2, 3}, S_SESDISCON},
        BadFrameCase{"NothingThenClose", {}, S_SESDISCON}),
    [](const auto& info) { return std::string(info.param.name); });

// Before any failure, errorText returns 0 with a generic text. After a recv fails with EBADF, it
// returns 1 and its text carries that errno. EFAULT yields S_NINTERR rather than a retry loop, and
// ECONNRESET yields S_SESDISCON.
TEST_F(NcpTcpTransport, FailedReceiveKeepsTheErrnoForTheErrorText)
{
    RawPeer peer;
    peer.serve([](int) {});
    static platform::SocketApi t = FakeNet::table();
    platform::setSocketApiForTest(&t);
    configure(loopbackAlias("srv", peer.port()));
    ASSERT_EQ(open("srv"), S_OKAY);
    char text[kDescribeSize];
    EXPECT_EQ(tcpOps().errorText(handle_, text), 0);
    EXPECT_STREQ(text, "unknown error message, 0\n");

    FakeNet::recvErrno = EBADF;
    void* body = nullptr;
    Frame f{};
    EXPECT_EQ(tcpOps().receive(handle_, &body, &f), S_NINTERR);
    EXPECT_EQ(tcpOps().errorText(handle_, text), 1);
    EXPECT_EQ(std::string(text), "recv() failed, errno = " + std::to_string(EBADF) + "\n");

    // A fault is not retried for ever.
    FakeNet::recvErrno = EFAULT;
    EXPECT_EQ(tcpOps().receive(handle_, &body, &f), S_NINTERR);
    FakeNet::recvErrno = ECONNRESET;
    EXPECT_EQ(tcpOps().receive(handle_, &body, &f), S_SESDISCON);
    // The value is static and shared, so it is cleared for later tests.
    FakeNet::recvErrno = 0;
}

// By default, a write to a socket whose peer has closed raises SIGPIPE, which ends the process.
// The test expects S_SESDISCON instead.
TEST_F(NcpTcpTransport, SendToAClosedPeerIsADisconnectNotASignal)
{
    RawPeer peer;
    peer.serve([](int) {});
    configure(loopbackAlias("srv", peer.port()));
    ASSERT_EQ(open("srv"), S_OKAY);
    peer.join(); // the peer has closed its end
    std::vector<std::uint8_t> body(4096, 1);
    Frame f{kFrameMagic, static_cast<std::uint32_t>(body.size()), 0, {}};
    int rc = S_OKAY;
    // The first sends can still succeed into the kernel buffer before the peer's reset arrives. Up
    // to 50 tries, 5 ms apart, give the error time to appear.
    for (int i = 0; i < 50 && rc == S_OKAY; ++i) {
        rc = tcpOps().send(handle_, body.data(), &f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rc, S_SESDISCON);
}

} // namespace
