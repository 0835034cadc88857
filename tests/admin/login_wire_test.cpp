// The login request as it lies on the wire, logins whose reply confirms no
// session, logins while signals interrupt the process, and a process that
// ends with its session still open.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "common/callfront.h"
#include "login_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::test::isFree;
using zvk::test::kNative;
using zvk::test::kXdr;
using LoginWire = zvk::test::LoginFixture;

// One item of a body: its word (type in the low byte, flags in the high
// byte) and its count where the layout carries one (0 otherwise).
struct WireItem {
    uint16_t word;
    uint32_t count;
    bool operator==(const WireItem&) const = default;
};

void PrintTo(const WireItem& i, std::ostream* os)
{
    *os << "{0x" << std::hex << i.word << ", " << std::dec << i.count << "}";
}

uint32_t le32(const Bytes& b, std::size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint32_t be32(const Bytes& b, std::size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           uint32_t(b.at(at + 3));
}

// Walks a request body of the types a login uses (short, long, string,
// block), by the native layout: little-endian item word; a count for
// variable-size types and arrays; a block padded to 8 from the body start.
std::vector<WireItem> nativeItems(const Bytes& body)
{
    std::vector<WireItem> out;
    std::size_t at = 0;
    for (;;) {
        const uint16_t word = uint16_t(body.at(at) | body.at(at + 1) << 8);
        at += 2;
        if (word == 0)
            break;
        const int type = word & 0xFF;
        const bool array = word & 0x100;
        uint32_t count = 0;
        if (type == PL_STRING || type == PL_BLOCK || array) {
            count = le32(body, at);
            at += 4;
        }
        if (type == PL_BLOCK)
            at = (at + 7) / 8 * 8;
        at += type == PL_SHORT ? 2 : type == PL_LONG ? 4 : count;
        out.push_back({word, count});
    }
    EXPECT_EQ(at, body.size());
    return out;
}

// The same by the XDR layout: every unit four bytes, big-endian; a long is
// a hyper of eight bytes; opaque data padded to four.
std::vector<WireItem> xdrItems(const Bytes& body)
{
    std::vector<WireItem> out;
    std::size_t at = 0;
    for (;;) {
        const auto word = static_cast<uint16_t>(be32(body, at));
        at += 4;
        if (word == 0)
            break;
        const int type = word & 0xFF;
        uint32_t count = 0;
        if (type == PL_STRING || type == PL_BLOCK || (word & 0x100)) {
            count = be32(body, at);
            at += 4;
            at += (count + 3) / 4 * 4;
        } else {
            at += type == PL_LONG ? 8 : 4;
        }
        out.push_back({word, count});
    }
    EXPECT_EQ(at, body.size());
    return out;
}

// The adapter block is an opaque block as "%*o" puts it: type 15 without the
// array flag, its count the block's byte length.
TEST_P(LoginWire, RequestItemWordsGolden)
{
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    std::vector<Bytes> bodies;
    for (const auto& frame : env_->server().received())
        if (frame.kind == 0 && frame.body.size() > 4)
            bodies.push_back(frame.body);
    ASSERT_FALSE(bodies.empty());
    const std::vector<WireItem> expected = {
        {0x0004, 0},  // module 0
        {0x0004, 0},  // function 0
        {0x000D, 5},  // "demo"
        {0x000D, 7},  // "secret"
        {0x0004, 0},  // proposed number
        {0x000D, 14}, // "WORKSTATION-7"
        {0x000F, 48}, // two adapter records
        {0x0008, 0},  // their count
        {0x000D, 7},  // "ivanov"
        {0x000D, 11}, // "client.exe"
        {0x000D, 14}, // "RunOrvik 5.90"
    };
    EXPECT_EQ(GetParam() == kNative ? nativeItems(bodies[0]) : xdrItems(bodies[0]), expected);
    EXPECT_EQ(s_logout(session), S_OKAY);
}

// An accepted login whose reply holds no usable session number opens no
// session: the login fails with -5006 and the number is free again.
TEST_P(LoginWire, AnAcceptedLoginWithoutASessionNumberFails)
{
    struct Case {
        const char* name;
        std::function<void(zvk::dev::Reply&)> outputs;
    };
    const Case cases[] = {
        {"no value", [](zvk::dev::Reply&) {}},
        {"a string", [](zvk::dev::Reply& r) { r.addString("1"); }},
        {"a block",
         [](zvk::dev::Reply& r) {
             r.addBlock({1, 0});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->on(0, 0, [&c](const zvk::dev::Call&, zvk::dev::Reply& reply) {
            reply.result = 0;
            c.outputs(reply);
        });
        uint16_t session = 0;
        EXPECT_EQ(login(&session), S_RPCPARMMISMATCH);
        EXPECT_TRUE(isFree(1));
    }
}

// Every login, call and logout succeeds while a timer interrupts the process
// every 200 microseconds with a handler installed without SA_RESTART.
TEST_P(LoginWire, SignalsWithoutRestartDoNotFailLogins)
{
    rpc_->on(0, 50, [](const zvk::dev::Call&, zvk::dev::Reply& reply) { reply.result = 0; });
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: blocking calls return EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    timer.it_interval.tv_usec = 200;
    timer.it_value.tv_usec = 200;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        uint16_t session = 0;
        const int16_t logged = login(&session);
        if (logged != S_OKAY) {
            ++failures;
            ADD_FAILURE() << "login " << i << ": " << logged;
            continue;
        }
        const int16_t called = zvk::callChecked(0, 50, {"", nullptr}, session);
        const int16_t out = s_logout(session);
        if (called != S_OKAY || out != S_OKAY) {
            ++failures;
            ADD_FAILURE() << "round " << i << ": call " << called << ", logout " << out;
        }
        if (failures > 5)
            break;
    }

    timer = itimerval{};
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(failures, 0);
}

// A program that ends without logging out: the tables that hold the session
// stay reachable until the end, so a leak check at exit (in the sanitizer
// build) finds nothing and the process ends with its own exit code.
TEST_P(LoginWire, EndingWithAnOpenSessionLeavesNoLeak)
{
    // The child runs the test again from its start (no threads or locks
    // inherited from this process), logs in to its own server, stops that
    // server (its threads end and free what they hold) and ends with the
    // client's session still open: the exit checks only the client's memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            uint16_t session = 0;
            if (login(&session) != S_OKAY)
                std::_Exit(3);
            env_->server().stop();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, LoginWire, testing::Values(kNative, kXdr),
                         [](const auto& info) { return info.param == kNative ? "Native" : "Xdr"; });

} // namespace
