// Sessions of rpc_call over their life: every path of a call that opens a
// connection gives back its use count and closes what it opened; a logout
// while other calls of the session wait for it; a caller that holds lock 0
// around its calls, as the lock order allows.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/contract.h"
#include "runtime/plformat.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

using zvk::dev::Call;
using zvk::dev::CallFault;
using zvk::dev::Reply;

// Module 40, function 1: the echo handler registered in SetUp. The first case test also registers
// a do-nothing handler for it on its own server object.
constexpr int16_t kEcho = 40;
// Serves only as a marker in Case::status: when it is seen, the test expects any nonzero status
// and never compares against this value itself.
constexpr int16_t kAnyError = INT16_MIN; // any status but 0

// True when no use count of the RPC layer is left: the network layer is
// down, so it can be started (and is stopped again) here.
bool layerIdle()
{
    if (n_init() != S_OKAY)
        return false;
    // Gives back the use count that n_init took, so the check leaves the layer as it found it.
    n_term();
    return true;
}

// Polls up to 500 times, 10 ms apart (about 5 seconds). It asks once more after the last sleep, so
// a condition that turns true during that sleep still counts.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class SessionLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env_.ok()) << env_.error();
        // The result is the first input value read as an integer, or 0 when there are no values or
        // the first is not an integer. For example, a call with value 3 returns result 3, which
        // the waiting-calls test relies on to match replies to callers.
        rpc_.on(kEcho, 1, [](const Call& c, Reply& r) {
            r.result = static_cast<int16_t>(c.values.empty() ? 0 : c.values[0].integer().value_or(0));
        });
    }

    // Sends one int input (value) to module and function on the given session. When written is
    // given, it receives the RPC_DATA_ as rpc_call left it, so callers can inspect flags that
    // rpc_call changed.
    int16_t call(uint16_t session, uint16_t flags, int16_t module, int16_t function, int16_t* result,
                 RPC_DATA_* written = nullptr, int32_t value = 0)
    {
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%d", value);
        RPC_DATA_ d{env_.alias().c_str(), static_cast<int16_t>(session), flags, module, function};
        const int16_t rc = rpc_call(&d, in, nullptr, result);
        if (written)
            *written = d;
        return rc;
    }

    // The returned status is rpc_call's own when that fails, otherwise the server's login result.
    // S_OKAY therefore means the transport and the login both succeeded.
    int16_t login(uint16_t session)
    {
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%s%s%hu", "user", "secret", static_cast<unsigned>(session));
        RPC_DATA_ d{env_.alias().c_str(), static_cast<int16_t>(session), RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
        int16_t result = 0;
        const int16_t rc = rpc_call(&d, in, nullptr, &result);
        return rc != S_OKAY ? rc : result;
    }

    // Logout is function 1 of module 0 with the close flag. Only rpc_call's status is returned;
    // the server's result is ignored.
    int16_t logout(uint16_t session)
    {
        int16_t result = 0;
        return call(session, RPC_FLAG_CLOSE, 0, 1, &result);
    }

    zvk::test::DevServerEnv env_;
    // Built from env_.server(), so it must be declared after env_: members are constructed in
    // declaration order.
    zvk::dev::RpcServer rpc_{env_.server()};
};

TEST_F(SessionLife, EveryPathOfAnOpeningCallGivesBackWhatItTook)
{
    // status is the expected rpc_call status, or kAnyError. result is checked only when the call
    // returned S_OKAY.
    struct Case {
        const char* name;
        std::function<void(zvk::dev::RpcServer&)> arrange;
        uint16_t flags;
        int16_t module;
        const char* alias; // nullptr: the server's alias
        int16_t status;
        int16_t result;
    };
    const uint16_t open = RPC_FLAG_OPEN;
    const uint16_t login = RPC_FLAG_OPEN | RPC_FLAG_LOGIN;
    const std::vector<Case> cases = {
        {"connection refused", {}, login, 0, "nowhere", kAnyError, 0},
        {"server status", [](auto& s) { s.injectFault(CallFault::withStatus(S_RPCINVFCN)); }, login, 0, nullptr,
         S_RPCINVFCN, 0},
        {"reply cut short", [](auto& s) { s.injectFault(CallFault::truncated(3)); }, login, 0, nullptr, kAnyError, 0},
        {"connection dropped", [](auto& s) { s.injectFault(CallFault::drop()); }, login, 0, nullptr, S_SESDISCON, 0},
        {"module look-up refused", [](auto& s) { s.on(0, 2, [](const Call&, Reply& r) { r.result = S_NOEM; }); }, open,
         RPC_MODULE_QVRDM, nullptr, S_NOEM, 0},
        {"login refused",
         [](auto& s) {
             s.setLoginAnswer({S_PASSWORD, std::nullopt});
         },
         login, 0, nullptr, S_OKAY, S_PASSWORD},
        {"login that also closes", {}, login | RPC_FLAG_CLOSE, 0, nullptr, S_OKAY, 0},
        {"open without login or close", {}, open, kEcho, nullptr, S_OKAY, 0},
    };
    // Counts the connection ends the server should have seen. Each case that uses the server's
    // alias opens one connection, so the expected total rises by one per such case. The "nowhere"
    // case never reaches the server and leaves it unchanged.
    size_t ends = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case arranges its faults and handlers on a server object made for that case only.
        zvk::dev::RpcServer fresh(env_.server());
        fresh.on(kEcho, 1, [](const Call&, Reply&) {});
        if (c.arrange)
            c.arrange(fresh);
        // 77 is a marker: a call that returns S_OKAY without writing the result fails the
        // comparison with c.result.
        int16_t result = 77;
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%s%s%hu", "user", "secret", 50u);
        const std::string alias = c.alias ? c.alias : env_.alias();
        // Function 1 goes with a nonzero module; module 0 with function 0 is the login. For
        // example, "open without login or close" calls kEcho function 1.
        RPC_DATA_ d{alias.c_str(), 50, c.flags, c.module, static_cast<int16_t>(c.module ? 1 : 0)};
        const int16_t rc = rpc_call(&d, in, nullptr, &result);
        if (c.status == kAnyError) {
            EXPECT_NE(rc, S_OKAY);
        } else {
            EXPECT_EQ(rc, c.status);
        }
        if (rc == S_OKAY) {
            EXPECT_EQ(result, c.result);
        }
        if (!c.alias) {
            EXPECT_TRUE(env_.server().waitForEnds(++ends, std::chrono::seconds(5))) << "the connection was closed";
            if (c.flags & RPC_FLAG_LOGIN) {
                EXPECT_NE(d.flags & RPC_FLAG_CLOSE, 0) << "a login that did not enter the table sets flag 2";
            }
        }
        EXPECT_TRUE(layerIdle()) << "the use count went back to 0";
        // Whatever the path, session 50 must not stay logged in, so a plain call on it afterwards
        // gets S_NOLOGIN.
        EXPECT_EQ(call(50, 0, kEcho, 1, &result), S_NOLOGIN);
    }
}

TEST_F(SessionLife, LogoutWhileCallsOfTheSessionWait)
{
    // Repeated so that a login after a logout with waiting calls is shown to work again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(login(60), S_OKAY);
        // The first call holds the session's lock while the server waits.
        rpc_.injectFault(CallFault::delay(100).only(kEcho, 1));
        // Each of the eight callers sends its own index t. Since the echo returns t, a caller that
        // gets S_OKAY with another caller's result reports -1.
        std::vector<std::future<int16_t>> calls;
        for (int t = 0; t < 8; ++t)
            calls.push_back(std::async(std::launch::async, [this, t] {
                int16_t result = 0;
                const int16_t rc = call(60, 0, kEcho, 1, &result, nullptr, t);
                return rc == S_OKAY && result != t ? int16_t{-1} : rc;
            }));
        // Gives the callers time to queue on the session before the logout starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto bye = std::async(std::launch::async, [this] { return logout(60); });
        EXPECT_EQ(bye.get(), S_OKAY);
        for (auto& f : calls) {
            const int16_t rc = f.get();
            // A waiting call either finished before the logout (S_OKAY) or found the session gone
            // (S_NOLOGIN).
            EXPECT_TRUE(rc == S_OKAY || rc == S_NOLOGIN) << rc;
        }
        EXPECT_TRUE(layerIdle());
        // The server closes connections on its own side, so their count is polled rather than read
        // once.
        EXPECT_TRUE(waitUntil([this] { return env_.server().openConnections() == 0; }));
    }
}

TEST_F(SessionLife, CallerHoldingLockZeroDoesNotBlockTheSessionsOwnLookUps)
{
    ASSERT_EQ(login(70), S_OKAY);
    rpc_.on(zvk::dev::RpcServer::kQvrdm, 1, [](const Call&, Reply& r) { r.result = 5; });
    // The look-up of "_qvrdm" keeps this call inside its call lock for a while.
    rpc_.injectFault(CallFault::delay(200).only(0, 2));
    // The first call names RPC_MODULE_QVRDM, which makes the session look it up through function 2
    // of module 0, delayed here by 200 ms.
    std::promise<int16_t> first;
    std::thread resolving([&] {
        int16_t result = 0;
        first.set_value(call(70, 0, RPC_MODULE_QVRDM, 1, &result));
    });
    // The 50 ms lets the first call enter its delayed look-up before the second thread takes lock
    // 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::promise<int16_t> second;
    std::thread holding([&] {
        // Lock 0 comes before any call lock: a caller may hold it around a call.
        rm_syncEnterExcl(0);
        int16_t result = 0;
        const int16_t rc = call(70, 0, kEcho, 1, &result, nullptr, 3);
        rm_syncExitExcl(0);
        second.set_value(rc);
    });
    auto a = first.get_future();
    auto b = second.get_future();
    const bool done = a.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                      b.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done) {
        ADD_FAILURE() << "the calls deadlocked";
        // Leaving the test with blocked, joinable threads would run their destructors and call
        // std::terminate. std::_Exit ends the process at once, without running destructors.
        std::_Exit(1);
    }
    resolving.join();
    holding.join();
    EXPECT_EQ(a.get(), S_OKAY);
    EXPECT_EQ(b.get(), S_OKAY);
    EXPECT_EQ(logout(70), S_OKAY);
}

} // namespace

namespace {

TEST_F(SessionLife, ListsWhileSessionsStartAndStop)
{
    std::atomic<bool> stop{false};
    std::atomic<int> listFailures{0};
    // Lists transports without pause while the main thread starts and stops the layer 60 times.
    std::thread lister([&] {
        while (!stop) {
            TRANSPORT_INFO t[3];
            uint32_t count = 3;
            if (rpc_showTransports(t, &count) != S_OKAY)
                ++listFailures;
        }
    });
    int cycle = 0;
    for (; cycle < 60; ++cycle) {
        // Each cycle starts the layer from a use count of 0 and stops it again.
        if (login(80) != S_OKAY || logout(80) != S_OKAY)
            break;
    }
    // A failed login or logout breaks the loop early, leaving cycle below 60.
    EXPECT_EQ(cycle, 60) << "a login or logout failed";
    stop = true;
    lister.join();
    EXPECT_EQ(listFailures.load(), 0);
    EXPECT_TRUE(layerIdle());
}

} // namespace

namespace {

TEST_F(SessionLife, TimeoutsFollowTheSessionsState)
{
    ASSERT_EQ(login(90), S_OKAY);
    uint16_t value = 0;
    // Sets a timeout of 30 for session 90.
    EXPECT_EQ(rpc_setTimeout(30, 90), S_OKAY);
    EXPECT_EQ(rpc_getTimeout(&value, 90), S_OKAY);
    EXPECT_EQ(value, 30);

    rpc_.injectFault(CallFault::drop());
    int16_t result = 0;
    ASSERT_EQ(call(90, 0, kEcho, 1, &result), S_SESDISCON);
    EXPECT_EQ(rpc_setTimeout(30, 90), S_SESDISCON) << "lost, as every call of the session";
    EXPECT_EQ(rpc_getTimeout(&value, 90), S_SESDISCON);
    // After the drop, the logout still reports the lost connection, yet it removes the session:
    // the next query gets S_NOLOGIN.
    EXPECT_EQ(logout(90), S_SESDISCON);
    EXPECT_EQ(rpc_getTimeout(&value, 90), S_NOLOGIN) << "gone";
    EXPECT_TRUE(layerIdle());
}

} // namespace
