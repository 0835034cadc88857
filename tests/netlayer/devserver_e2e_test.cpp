// End to end: the layer against the development server over loopback, with
// the real session encryption.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ncp_support.h"
#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using zvk::dev::Fault;
using zvk::dev::FaultKind;
using zvk::ncp::FrameKind;

using ncptest::pattern;

// Started layer plus a logged-in connection to the server of `env`.
class NcpEndToEnd : public testing::Test {
protected:
    // Checks that the environment started before calling n_init, then logs into the alias it
    // provides. A fatal failure returns from this helper only, so a caller that goes on finds
    // conn_ still null.
    void login(zvk::test::DevServerEnv& env)
    {
        ASSERT_TRUE(env.ok()) << env.error();
        ASSERT_EQ(n_init(), S_OKAY);
        ASSERT_EQ(n_login(env.alias().c_str(), &conn_), S_OKAY);
    }
    // Copies the reply into *reply and frees the layer's block at once, so tests hold no layer
    // memory. When there is no block, as for an empty reply or a failure, *reply is left empty.
    // The status from n_trans is returned unchanged.
    int trans(const Bytes& request, Bytes* reply)
    {
        void* out = nullptr;
        uint32_t n = 0;
        const int rc = n_trans(request.data(), static_cast<uint32_t>(request.size()), &out, &n, conn_);
        if (out) {
            reply->assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
            rm_freeMemory(out, nullptr);
        } else {
            reply->clear();
        }
        return rc;
    }
    // n_term closes whatever connection a test left open.
    void TearDown() override { n_term(); }

    void* conn_ = nullptr;
};

struct LevelCase {
    const char* name;
    int encryption;  // the alias's Encryption value; < 0: no key
    bool enciphered; // bodies travel enciphered
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class NcpEndToEndEcho : public NcpEndToEnd, public testing::WithParamInterface<LevelCase> {};

// The sizes end with 100000, so the server's last received frame holds that body; the loop also
// covers the empty body and a single byte.
TEST_P(NcpEndToEndEcho, BodiesOfEverySizeComeBackWhole)
{
    zvk::test::DevServerSettings settings;
    settings.encryption = GetParam().encryption;
    zvk::test::DevServerEnv env(settings);
    login(env);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{32755}, std::size_t{32756},
                             std::size_t{100000}}) {
        const Bytes request = pattern(size);
        Bytes reply;
        ASSERT_EQ(trans(request, &reply), S_OKAY) << size;
        EXPECT_EQ(reply, request) << size;
    }
    uint16_t type = 1;
    ASSERT_EQ(n_getRemoteSysType(conn_, &type), S_OKAY);
    EXPECT_EQ(type, 0); // the server announces 148

    // What travelled was enciphered exactly when a level was agreed.
    const auto frames = env.server().received();
    ASSERT_FALSE(frames.empty());
    const auto& last = frames.back();
    EXPECT_EQ(last.body, pattern(100000));
    // The server keeps each frame both as it crossed the wire and as its plain body; the two
    // differ exactly when the case enciphers.
    EXPECT_EQ(last.wire != last.body, GetParam().enciphered);

    ASSERT_EQ(n_logout(conn_), S_OKAY);
    // Waits up to five seconds for the server to see one connection end, then checks that the
    // goodbye ended it.
    ASSERT_TRUE(env.server().waitForEnds(1, 5000ms));
    EXPECT_EQ(env.server().ended().at(0).reason, "logout");
}

// Both ends keep their buffers from frame to frame: a body shorter than the
// one before must come back as itself, with nothing of the longer one.
TEST_P(NcpEndToEndEcho, BodiesShorterThanTheLastComeBackAsThemselves)
{
    zvk::test::DevServerSettings settings;
    settings.encryption = GetParam().encryption;
    zvk::test::DevServerEnv env(settings);
    login(env);
    const std::size_t sizes[] = {100000, 7, 70000, 0, 40000, 3};
    // Each request is XORed with its index plus one, so a reply that carried bytes left over from
    // an earlier, longer body would not match.
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        Bytes request = pattern(sizes[i]);
        for (auto& b : request)
            b = static_cast<std::uint8_t>(b ^ (i + 1)); // unlike every other request
        Bytes reply;
        ASSERT_EQ(trans(request, &reply), S_OKAY) << sizes[i];
        EXPECT_EQ(reply, request) << sizes[i];
    }
    const auto frames = env.server().received();
    ASSERT_GE(frames.size(), 2u);
    // The last frame is the 3-byte body, with nothing of the 40000 bytes sent before it.
    EXPECT_EQ(frames.back().body.size(), 3u);
}

// Default leaves the Encryption key out (encryption -1) and still expects enciphered bodies.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpEndToEndEcho,
                         testing::Values(LevelCase{"Off", 0, false}, LevelCase{"Level1", 1, true},
                                         LevelCase{"Default", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A system type of 7 is passed through as reported, unlike 148.
TEST_F(NcpEndToEnd, OtherSystemTypeSelectsTheOtherWireForm)
{
    zvk::test::DevServerSettings settings;
    settings.server.systemType = 7;
    zvk::test::DevServerEnv env(settings);
    login(env);
    uint16_t type = 0;
    ASSERT_EQ(n_getRemoteSysType(conn_, &type), S_OKAY);
    EXPECT_EQ(type, 7);
}

TEST_F(NcpEndToEnd, OtherProductIsRefusedWithAGoodbye)
{
    zvk::test::DevServerSettings settings;
    settings.server.product = "Some Other Server";
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();
    ASSERT_EQ(n_init(), S_OKAY);
    // The product mismatch refuses the login, and the server still sees the connection end with
    // the client's goodbye.
    EXPECT_EQ(n_login(env.alias().c_str(), &conn_), S_INCOMPSERVER);
    ASSERT_TRUE(env.server().waitForEnds(1, 5000ms));
    EXPECT_EQ(env.server().ended().at(0).reason, "logout");
}

struct FaultCase {
    const char* name;
    FaultKind kind;
    int status;     // of the exchange that meets the fault
    bool stillOpen; // the connection survives it
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class NcpEndToEndFault : public NcpEndToEnd, public testing::WithParamInterface<FaultCase> {};

// The fault is aimed at data frames after login, so the handshake is unaffected. Delay and
// SplitHeader still deliver the echo and keep the connection; the other faults fail the exchange
// and release the record, so the retry is refused.
TEST_P(NcpEndToEndFault, ReplyFaultGivesItsStatus)
{
    zvk::test::DevServerEnv env;
    login(env);
    env.server().injectFault(Fault{GetParam().kind, 30, FrameKind::Data});
    const Bytes request = pattern(64);
    Bytes reply;
    EXPECT_EQ(trans(request, &reply), GetParam().status);
    if (GetParam().stillOpen) {
        EXPECT_EQ(reply, request);
        EXPECT_EQ(trans(request, &reply), S_OKAY);
    } else {
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(trans(request, &reply), S_INVSESSID); // the record was released
    }
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpEndToEndFault,
                         testing::Values(FaultCase{"Delay", FaultKind::Delay, S_OKAY, true},
                                         FaultCase{"SplitHeader", FaultKind::SplitHeader, S_OKAY, true},
                                         FaultCase{"WrongMagic", FaultKind::WrongMagic, S_INCOMPSERVER, false},
                                         FaultCase{"WrongKind", FaultKind::WrongKind, S_SESDISCON, false},
                                         FaultCase{"ShortBody", FaultKind::ShortBody, S_SESDISCON, false},
                                         FaultCase{"CloseMidFrame", FaultKind::CloseMidFrame, S_SESDISCON, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcpEndToEnd, HandshakeReplyWithWrongMagicFailsTheLogin)
{
    zvk::test::DevServerEnv env;
    ASSERT_TRUE(env.ok()) << env.error();
    // Here the wrong magic hits the handshake reply, so the login fails and no handle is returned.
    env.server().injectFault(Fault{FaultKind::WrongMagic, 0, FrameKind::Handshake});
    ASSERT_EQ(n_init(), S_OKAY);
    EXPECT_EQ(n_login(env.alias().c_str(), &conn_), S_INCOMPSERVER);
    EXPECT_EQ(conn_, nullptr);
}

// Logging out the second connection leaves the first one usable, and the server accepted two
// connections, one per login.
TEST_F(NcpEndToEnd, TwoConnectionsAreIndependent)
{
    zvk::test::DevServerEnv env;
    login(env);
    void* second = nullptr;
    ASSERT_EQ(n_login(env.alias().c_str(), &second), S_OKAY);
    ASSERT_NE(second, conn_);
    Bytes reply;
    ASSERT_EQ(n_logout(second), S_OKAY);
    EXPECT_EQ(trans(pattern(10), &reply), S_OKAY);
    EXPECT_EQ(reply, pattern(10));
    EXPECT_EQ(env.server().acceptedCount(), 2u);
}

// Builds a wire frame by hand: a big-endian header carrying the body's length and kind, followed
// by the body.
Bytes frame(FrameKind kind, const Bytes& body)
{
    Bytes out(zvk::ncp::kFrameHeaderSize);
    zvk::ncp::encodeFrameHeader(out.data(), static_cast<std::uint32_t>(body.size()), kind, zvk::ncp::LengthOrder::Big);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Frames that arrive together, one cut inside its header, are each served
// in turn: the server keeps what it read past a frame for the next one.
TEST(NcpDevServer, FramesArrivingTogetherAreServedInOrder)
{
    zvk::test::DevServerEnv env;
    ASSERT_TRUE(env.ok()) << env.error();
    // Talks to the server over a raw socket, without the layer, so the test decides where the byte
    // boundaries fall between frames.
    zvk::platform::TcpSocket s = zvk::platform::tcpConnect("127.0.0.1", env.port());
    ASSERT_TRUE(s.valid());
    Bytes bytes = frame(FrameKind::Handshake, zvk::ncp::encodeHandshake(zvk::ncp::Handshake{}));
    for (const Bytes& b : {frame(FrameKind::Data, {'a', 'b', 'c'}), frame(FrameKind::Data, {'d', 'e', 'f', 'g'}),
                           frame(FrameKind::Logout, {})})
        bytes.insert(bytes.end(), b.begin(), b.end());
    // The logout frame is 12 header bytes and the second data frame 16 (12 plus 4). Subtracting
    // both lands on the second data frame's start, and adding 5 puts the cut five bytes into its
    // header.
    const std::size_t cut = bytes.size() - 12 - 16 + 5; // inside the second data frame's header
    ASSERT_TRUE(s.sendAll(bytes.data(), cut));
    // The pause gives the server a chance to read the first part on its own, so a partial header
    // must carry over to the next read.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(s.sendAll(bytes.data() + cut, bytes.size() - cut));

    // Reads one frame; any failure returns {'?'}, which matches none of the expected bodies.
    auto readFrame = [&](std::uint8_t* kind) {
        std::uint8_t header[12];
        Bytes body;
        if (!s.recvAll(header, sizeof header))
            return Bytes{'?'};
        const auto h = zvk::ncp::decodeFrameHeader(header, zvk::ncp::LengthOrder::Big);
        if (!h)
            return Bytes{'?'};
        *kind = h->kind;
        body.resize(h->length);
        if (!body.empty() && !s.recvAll(body.data(), body.size()))
            return Bytes{'?'};
        return body;
    };
    // 9 is none of the kinds used here, so a kind that was never read would show.
    std::uint8_t kind = 9;
    readFrame(&kind);
    EXPECT_EQ(kind, 1); // the handshake reply
    EXPECT_EQ(readFrame(&kind), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(readFrame(&kind), (Bytes{'d', 'e', 'f', 'g'}));
    EXPECT_EQ(kind, 0);
    ASSERT_TRUE(env.server().waitForEnds(1, 5000ms));
    EXPECT_EQ(env.server().ended().at(0).reason, "logout");
    const auto frames = env.server().received();
    // The server recorded all four frames, the handshake first, and ended the connection on the
    // logout.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].body, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(frames[2].body, (Bytes{'d', 'e', 'f', 'g'}));
    EXPECT_EQ(frames[3].kind, 2);
}

} // namespace
