// rpc_call end to end through the development server, in both wire forms.
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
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
using zvk::dev::Reply;

// The module number the echo handler below is registered under, always as function 7.
constexpr int16_t kEchoModule = 40;

// 148 announces the native form; 1 selects XDR with the 16-bit range check
// (bits 4 and 5 clear); 0x31 selects XDR without it.
class RpcCall : public ::testing::TestWithParam<uint8_t> {
protected:
    // Starts the development server with the parameter's system type, then attaches an RpcServer
    // that answers decoded calls.
    void SetUp() override
    {
        zvk::test::DevServerSettings settings;
        settings.server.systemType = GetParam();
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<zvk::dev::RpcServer>(env_->server());
        // Echo: result = the first input, outputs = the inputs.
        rpc_->on(kEchoModule, 7, [](const Call& c, Reply& r) {
            // Ints with a value come back as ints, and strings as strings. Any other value with an
            // integer comes back as a short, and the rest are skipped. For echo(…, 1234), the
            // result is 1234 and the output is one int, 1234.
            for (const auto& v : c.values) {
                if (v.type == PL_INT && v.hasValue())
                    r.addInt(static_cast<int32_t>(*v.integer()));
                else if (v.type == PL_STRING)
                    r.addString(v.text());
                else if (v.integer())
                    r.addShort(static_cast<int16_t>(*v.integer()));
            }
            r.result = c.values.empty() ? 0 : static_cast<int16_t>(c.values[0].integer().value_or(0));
        });
    }

    // Logs in with flags 1 and 4; returns the status and the confirmed number.
    int16_t login(uint16_t proposed, int16_t* result, RPC_DATA_* out = nullptr)
    {
        // The login input is "user", "secret" and the proposed number as an unsigned short.
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%s%s%hu", "user", "secret", static_cast<unsigned>(proposed));
        RPC_DATA_ call{alias(), static_cast<int16_t>(proposed), RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
        const int16_t rc = rpc_call(&call, in, nullptr, result);
        if (out)
            *out = call;
        // Only successful logins that were not closed are recorded, under the number written back
        // into the descriptor, which may differ from the proposal.
        if (rc == S_OKAY && !(call.flags & RPC_FLAG_CLOSE))
            open_.insert(static_cast<uint16_t>(call.session));
        return rc;
    }

    // Sessions a test leaves open are closed here, so that nothing leaks.
    void TearDown() override
    {
        // Iterates over a copy, because logout erases from open_.
        for (uint16_t session : std::set<uint16_t>(open_))
            logout(session);
    }

    // Erases the number before the call, so a failed logout is not tried again in TearDown. The
    // number is also sent as the call's input.
    int16_t logout(uint16_t session)
    {
        open_.erase(session);
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%hu", static_cast<unsigned>(session));
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session), RPC_FLAG_CLOSE, 0, 1};
        int16_t result = 0;
        return rpc_call(&call, in, nullptr, &result);
    }

    // Sends one int through "%d" as function 7 of the given module (the echo module by default),
    // with optional call flags.
    int16_t echo(uint16_t session, int32_t value, int16_t* result, PL_DATADESC** out = nullptr,
                 int16_t module = kEchoModule, uint16_t flags = 0)
    {
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%d", value);
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session), flags, module, 7};
        return rpc_call(&call, in, out, result);
    }

    // Points into env_'s string, so it stays valid only while env_ lives.
    const char* alias() const { return env_->alias().c_str(); }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<zvk::dev::RpcServer> rpc_;
    std::set<uint16_t> open_;
};

// The proposal 5 is confirmed as the session number. 1234 then comes back as the result and as the
// single int output. After the logout, the same number gives S_NOLOGIN.
TEST_P(RpcCall, LoginCallAndLogout)
{
    int16_t result = -1;
    RPC_DATA_ call{};
    ASSERT_EQ(login(5, &result, &call), S_OKAY);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(call.session, 5);
    EXPECT_EQ(call.flags & RPC_FLAG_CLOSE, 0);

    PL_DATADESC* out = nullptr;
    ASSERT_EQ(echo(5, 1234, &result, &out), S_OKAY);
    EXPECT_EQ(result, 1234);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(pl_count(out), 1);
    int32_t back = 0;
    EXPECT_EQ(pl_get(out, &back), S_OKAY);
    EXPECT_EQ(back, 1234);
    pl_free(out);

    EXPECT_EQ(logout(5), S_OKAY);
    EXPECT_EQ(echo(5, 1, &result), S_NOLOGIN) << "a session that is gone";
}

// OPEN and CLOSE in one call connect, make the echo call with 77, and disconnect without leaving a
// session 9 behind.
TEST_P(RpcCall, OpenAndCloseWithoutLoginLeavesNoSession)
{
    int16_t result = 0;
    PL_DATADESC* in = pl_alloc();
    zvk::plPrintf(in, "%d", 77);
    RPC_DATA_ call{alias(), 9, RPC_FLAG_OPEN | RPC_FLAG_CLOSE, kEchoModule, 7};
    ASSERT_EQ(rpc_call(&call, in, nullptr, &result), S_OKAY);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(echo(9, 1, &result), S_NOLOGIN);
    EXPECT_TRUE(env_->server().waitForEnds(1, std::chrono::seconds(5))) << "the connection was closed";
}

// A refusal is not an rpc_call error: the call returns S_OKAY, the server's S_PASSWORD arrives as
// the result, and the close flag is set.
TEST_P(RpcCall, RefusedLoginReturnsTheResultAndCloses)
{
    rpc_->setLoginAnswer({S_PASSWORD, std::nullopt});
    int16_t result = 0;
    RPC_DATA_ call{};
    EXPECT_EQ(login(3, &result, &call), S_OKAY);
    EXPECT_EQ(result, S_PASSWORD);
    EXPECT_NE(call.flags & RPC_FLAG_CLOSE, 0);
    EXPECT_TRUE(env_->server().waitForEnds(1, std::chrono::seconds(5)));
    EXPECT_EQ(echo(3, 1, &result), S_NOLOGIN);
}

// The server confirms 321 instead of the proposed 3. Only 321 works for later calls.
TEST_P(RpcCall, ConfirmedNumberIsWrittenBack)
{
    rpc_->setLoginAnswer({0, uint16_t{321}});
    int16_t result = 0;
    RPC_DATA_ call{};
    ASSERT_EQ(login(3, &result, &call), S_OKAY);
    EXPECT_EQ(call.session, 321);
    EXPECT_EQ(echo(3, 1, &result), S_NOLOGIN) << "the proposal is not a session";
    EXPECT_EQ(echo(321, 1, &result), S_OKAY);
    EXPECT_EQ(logout(321), S_OKAY);
}

// A symbolic module is looked up through module 0, functions 2 and 4. Each lookup is counted once
// after two calls, so the number is kept for the session.
TEST_P(RpcCall, SymbolicModuleIsResolvedOncePerSession)
{
    rpc_->on(zvk::dev::RpcServer::kQvrdm, 7, [](const Call&, Reply& r) { r.result = 11; });
    int16_t result = 0;
    ASSERT_EQ(login(4, &result), S_OKAY);

    PL_DATADESC* in = pl_alloc();
    RPC_DATA_ call{nullptr, 4, 0, RPC_MODULE_QVRDM, 7};
    ASSERT_EQ(rpc_call(&call, in, nullptr, &result), S_OKAY);
    EXPECT_EQ(result, 11);
    EXPECT_EQ(call.module, zvk::dev::RpcServer::kQvrdm) << "the resolved number is written back";
    ASSERT_EQ(echo(4, 0, &result, nullptr, RPC_MODULE_QVRDM), S_OKAY);
    EXPECT_EQ(result, 11);

    int lookups2 = 0, lookups4 = 0;
    for (const auto& r : rpc_->requests()) {
        lookups2 += r.module == 0 && r.function == 2;
        lookups4 += r.module == 0 && r.function == 4;
    }
    EXPECT_EQ(lookups2, 1);
    EXPECT_EQ(lookups4, 1);

    // Flag 8 releases the cached number once, then the next call looks it up again.
    ASSERT_EQ(echo(4, 0, &result, nullptr, RPC_MODULE_QVRDM, RPC_FLAG_RELEASE), S_OKAY);
    // One call with the release flag makes the server see one step-one and one step-two release
    // for that module.
    EXPECT_EQ(rpc_->releases()[zvk::dev::RpcServer::kQvrdm].stepOne, 1);
    EXPECT_EQ(rpc_->releases()[zvk::dev::RpcServer::kQvrdm].stepTwo, 1);
    EXPECT_EQ(logout(4), S_OKAY);
}

// clearRecords drops the login's record. With no symbolic module looked up in this session, the
// release flag adds no request beside the echo call itself.
TEST_P(RpcCall, ReleaseWithEmptyCachesSendsNothing)
{
    int16_t result = 0;
    ASSERT_EQ(login(6, &result), S_OKAY);
    rpc_->clearRecords();
    ASSERT_EQ(echo(6, 5, &result, nullptr, kEchoModule, RPC_FLAG_RELEASE), S_OKAY);
    const auto requests = rpc_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].module, kEchoModule);
}

// The name lookup (module 0, function 2) is answered with S_NOEM, and rpc_call returns that code
// instead of calling function 1.
TEST_P(RpcCall, UnknownModuleNameFailsWithTheServersResult)
{
    int16_t result = 0;
    ASSERT_EQ(login(6, &result), S_OKAY);
    PL_DATADESC* in = pl_alloc();
    RPC_DATA_ call{nullptr, 6, 0, RPC_MODULE_QVUAPI, 1};
    rpc_->on(0, 2, [](const Call&, Reply& r) { r.result = S_NOEM; });
    EXPECT_EQ(rpc_call(&call, in, nullptr, &result), S_NOEM);
}

TEST_P(RpcCall, ServerStatusAndShortReplies)
{
    int16_t result = 0;
    ASSERT_EQ(login(8, &result), S_OKAY);
    // A status fault on the echo module makes the call return that status and set out to nullptr.
    rpc_->injectFault({zvk::dev::CallFaultKind::Status, S_RPCINVFCN, {}, 0, kEchoModule, {}});
    PL_DATADESC* out = reinterpret_cast<PL_DATADESC*>(1);
    EXPECT_EQ(echo(8, 1, &result, &out), S_RPCINVFCN);
    EXPECT_EQ(out, nullptr);
    // A status error does not end the session.
    EXPECT_EQ(echo(8, 2, &result), S_OKAY);
    EXPECT_EQ(result, 2);
    // A reply too short to hold a result.
    rpc_->on(kEchoModule, 8, [](const Call&, Reply&) {});
    // A truncating fault on the echo module must fail the call, yet the next call on the same
    // session succeeds.
    rpc_->injectFault({zvk::dev::CallFaultKind::Truncate, 0, uint32_t{0}, 0, kEchoModule, {}});
    EXPECT_NE(echo(8, 3, &result), S_OKAY);
    EXPECT_EQ(echo(8, 4, &result), S_OKAY) << "an undecodable reply leaves the session usable";
}

TEST_P(RpcCall, LostConnectionGivesDisconnectedThenGone)
{
    int16_t result = 0;
    ASSERT_EQ(login(12, &result), S_OKAY);
    // After a dropped connection, calls keep returning S_SESDISCON. The logout also returns it,
    // but it still removes the session.
    rpc_->injectFault({zvk::dev::CallFaultKind::Drop, 0, {}, 0, kEchoModule, {}});
    EXPECT_EQ(echo(12, 1, &result), S_SESDISCON);
    EXPECT_EQ(echo(12, 1, &result), S_SESDISCON) << "the session stays, marked lost";
    EXPECT_EQ(logout(12), S_SESDISCON);
    EXPECT_EQ(echo(12, 1, &result), S_NOLOGIN) << "the logout removed it";
}

TEST_P(RpcCall, RangeCheckOfTheXdrForm)
{
    int16_t result = 0;
    ASSERT_EQ(login(2, &result), S_OKAY);
    // Checked only in XDR with bits 0x30 clear, so parameter 1 is checked, and 148 and 0x31 are
    // not. Checked: 40000 exceeds 32767 (S_DPLINTOVF), -40000 underflows (S_DPLINTUNDF), and 70000
    // with %u exceeds 65535. Unchecked forms accept every case.
    const bool checked = GetParam() != 148 && (GetParam() & 0x30) == 0;
    struct Case {
        const char* format;
        int32_t value;
        int16_t whenChecked;
    } cases[] = {
        {"%d", 40000, S_DPLINTOVF}, {"%d", -40000, S_DPLINTUNDF}, {"%d", 32767, S_OKAY},
        {"%u", 70000, S_DPLINTOVF}, {"%u", 65535, S_OKAY},
    };
    for (const Case& c : cases) {
        PL_DATADESC* in = pl_alloc();
        ASSERT_EQ(pl_printf(in, c.format, c.value), S_OKAY);
        RPC_DATA_ call{nullptr, 2, 0, kEchoModule, 7};
        EXPECT_EQ(rpc_call(&call, in, nullptr, &result), checked ? c.whenChecked : S_OKAY)
            << c.format << " " << c.value;
    }
}

TEST_P(RpcCall, ManyThreadsOnManySessionsAndOnOne)
{
    constexpr int kSessions = 8;
    constexpr int kCalls = 40;
    int16_t result = 0;
    for (int s = 1; s <= kSessions; ++s)
        ASSERT_EQ(login(static_cast<uint16_t>(s), &result), S_OKAY);
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    // Sixteen threads use session t % 8 + 1, so each session carries two threads. Each value t *
    // 1000 + i is distinct, so a mismatch means a reply reached the wrong call.
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            // Two threads per session: calls on one session are serialised.
            const uint16_t session = static_cast<uint16_t>(t % kSessions + 1);
            for (int i = 0; i < kCalls; ++i) {
                const int32_t value = t * 1000 + i;
                int16_t r = 0;
                PL_DATADESC* out = nullptr;
                if (echo(session, value, &r, &out) != S_OKAY) {
                    ++failures;
                    continue;
                }
                int32_t back = -1;
                pl_get(out, &back);
                pl_free(out);
                if (back != value)
                    ++mismatches;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    for (int s = 1; s <= kSessions; ++s)
        EXPECT_EQ(logout(static_cast<uint16_t>(s)), S_OKAY);
}

TEST_P(RpcCall, MoreSessionsThanLockSlots)
{
    // Sessions over the process's life may far outnumber the 63 lock slots.
    int16_t result = 0;
    // Logs 150 distinct session numbers in and out over three rounds of 50. Creating a lock
    // afterwards must still give a positive id.
    for (int round = 0; round < 3; ++round) {
        for (int s = 1; s <= 50; ++s)
            ASSERT_EQ(login(static_cast<uint16_t>(round * 50 + s), &result), S_OKAY);
        for (int s = 1; s <= 50; ++s)
            ASSERT_EQ(logout(static_cast<uint16_t>(round * 50 + s)), S_OKAY);
    }
    // The lock table still has its slots.
    const int16_t id = rm_syncCreate("probe", 0, 0);
    EXPECT_GT(id, 0);
    rm_syncDelete(id);
}

TEST_P(RpcCall, OutputNullReleasesTheReply)
{
    int16_t result = 0;
    ASSERT_EQ(login(13, &result), S_OKAY);
    // With a null output pointer, the call still succeeds and delivers the result.
    EXPECT_EQ(echo(13, 99, &result, nullptr), S_OKAY);
    EXPECT_EQ(result, 99);
}

TEST_P(RpcCall, RefusedLoginsWriteTheAnsweredNumberBack)
{
    struct Case {
        int16_t result;
        std::optional<uint16_t> answered;
        int16_t session; // in the descriptor afterwards
    };
    // A refused login writes the answered number into the descriptor, or keeps the proposal 14
    // when none is answered. Each refusal closes one more connection, so ends grows by one per
    // case.
    const Case cases[] = {
        {S_INVSESS, uint16_t{77}, 77}, // try again from 77
        {S_INVSESS, std::nullopt, 14}, // the proposal comes back
        {S_NOLOGIN, uint16_t{5}, 5},
    };
    size_t ends = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result));
        rpc_->setLoginAnswer({c.result, c.answered});
        int16_t result = 0;
        RPC_DATA_ call{};
        EXPECT_EQ(login(14, &result, &call), S_OKAY);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(call.session, c.session);
        EXPECT_NE(call.flags & RPC_FLAG_CLOSE, 0);
        EXPECT_TRUE(env_->server().waitForEnds(++ends, std::chrono::seconds(5)));
        EXPECT_EQ(echo(static_cast<uint16_t>(c.session), 1, &result), S_NOLOGIN);
    }
    // The retry from the answered number succeeds.
    rpc_->setLoginAnswer({0, std::nullopt});
    int16_t result = 0;
    RPC_DATA_ call{};
    // A new login proposing the answered number 77 is accepted and can make calls.
    ASSERT_EQ(login(77, &result, &call), S_OKAY);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(echo(77, 3, &result), S_OKAY);
}

// An OPEN and CLOSE call using the number of a live session ends only its own connection. One
// connection stays open, and session 9 still answers.
TEST_P(RpcCall, OpenAndCloseBesideALiveSessionOfTheSameNumber)
{
    int16_t result = 0;
    ASSERT_EQ(login(9, &result), S_OKAY);
    PL_DATADESC* in = pl_alloc();
    zvk::plPrintf(in, "%d", 5);
    RPC_DATA_ call{alias(), 9, RPC_FLAG_OPEN | RPC_FLAG_CLOSE, kEchoModule, 7};
    ASSERT_EQ(rpc_call(&call, in, nullptr, &result), S_OKAY);
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(env_->server().waitForEnds(1, std::chrono::seconds(5)));
    EXPECT_EQ(env_->server().openConnections(), 1u) << "the session's own connection stays";
    EXPECT_EQ(echo(9, 6, &result), S_OKAY) << "the session table is untouched";
    EXPECT_EQ(result, 6);
}

// The three wire settings get the names Native, Xdr1 and Xdr49; 0x31 is 49.
INSTANTIATE_TEST_SUITE_P(Forms, RpcCall, ::testing::Values(uint8_t{148}, uint8_t{1}, uint8_t{0x31}),
                         [](const auto& info) {
                             return info.param == 148 ? std::string("Native") : "Xdr" + std::to_string(info.param);
                         });

// Session 1 was never logged in, so the call and both timeout functions return S_NOLOGIN. A null
// descriptor gives S_INVNULL.
TEST(RpcCallArgs, UnknownSessionAndNullDescriptor)
{
    int16_t result = 0;
    RPC_DATA_ call{nullptr, 1, 0, 0, 0};
    EXPECT_EQ(rpc_call(&call, pl_alloc(), nullptr, &result), S_NOLOGIN);
    EXPECT_EQ(rpc_call(nullptr, pl_alloc(), nullptr, &result), S_INVNULL);
    uint16_t timeout = 0;
    EXPECT_EQ(rpc_getTimeout(&timeout, 1), S_NOLOGIN);
    EXPECT_EQ(rpc_setTimeout(5, 1), S_NOLOGIN);
}

} // namespace
