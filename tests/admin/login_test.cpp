// Login, logout and shutdown end to end through the development server in
// both wire forms: what a login reports, argument checks, refusals, the
// retry after -37, the number the server confirms, and the session table
// left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/callfront.h"
#include "devserver/accounts.h"
#include "devserver/contract.h"
#include "platform/host.h"
#include "support/dev_server_env.h"
#include "zkadm32.h"
#include "zkrdm32.h"
#include "login_fixture.h"

namespace {

using zvk::dev::LoginAnswer;
using zvk::dev::LoginRequest;
using zvk::platform::HostFacts;

using zvk::test::isFree;
using zvk::test::kNative;
using zvk::test::kXdr;
using Login = zvk::test::LoginFixture;

// Logs in with the fixture's defaults and reads back the one request the server recorded:
// credentials, proposed number 1, workstation name, adapter records as raw bytes and client
// details. Number 1 stays taken in this process's table until s_logout releases it.
TEST_P(Login, ReportsTheWorkstationAndHoldsTheConfirmedNumber)
{
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    EXPECT_EQ(session, 1);
    const auto sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    const LoginRequest& r = sent[0];
    EXPECT_EQ(r.user, "demo");
    EXPECT_EQ(r.password, "secret");
    EXPECT_EQ(r.proposed, 1);
    EXPECT_EQ(r.computer, "WORKSTATION-7");
    EXPECT_EQ(r.adapterCount, 2);
    ASSERT_EQ(r.adapters.size(), 2 * sizeof(AdapterAddress));
    AdapterAddress a[2];
    std::memcpy(a, r.adapters.data(), sizeof a);
    // The address text is read with strnlen over its 16 bytes, so the check does not depend on a
    // NUL inside the field.
    EXPECT_EQ(std::string(a[0].ip, strnlen(a[0].ip, 16)), "192.168.10.20");
    EXPECT_EQ(std::vector<uint8_t>(a[0].mac, a[0].mac + 8),
              (std::vector<uint8_t>{0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0}));
    // An adapter with no IPv4 address sends sixteen zero bytes in place of the text, and its
    // hardware address is still sent.
    EXPECT_EQ(std::vector<char>(a[1].ip, a[1].ip + 16), std::vector<char>(16, 0));
    EXPECT_EQ(a[1].mac[0], 0x02);
    EXPECT_EQ(r.windowsUser, "ivanov");
    EXPECT_EQ(r.program, "client.exe");
    EXPECT_EQ(r.clientInfo, "RunOrvik 5.90");
    EXPECT_FALSE(isFree(1));

    ASSERT_EQ(s_logout(session), S_OKAY);
    EXPECT_TRUE(isFree(1));
}

TEST_P(Login, WithoutAdaptersSendsOneZeroRecord)
{
    // A provider that reports no adapters and no computer name still yields an adapter count of 1
    // and one all-zero 24-byte record, not an empty block.
    zvk::platform::setHostFactsProvider([] { return HostFacts{}; });
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    const auto sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].adapterCount, 1);
    EXPECT_EQ(sent[0].adapters, std::vector<uint8_t>(24, 0));
    EXPECT_EQ(sent[0].computer, "");
    EXPECT_EQ(s_logout(session), S_OKAY);
}

TEST_P(Login, TheSystemsFactsLeaveLoopbackOut)
{
    // Clearing the provider leaves the facts to the real host, so the checks below must hold on
    // any machine: at least one record, 24 bytes each, no loopback address, each address text
    // ending inside its 16 bytes.
    zvk::platform::setHostFactsProvider({});
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    const auto sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].adapterCount, 1);
    ASSERT_EQ(sent[0].adapters.size(), 24u * static_cast<size_t>(sent[0].adapterCount));
    for (int64_t i = 0; i < sent[0].adapterCount; ++i) {
        AdapterAddress a;
        std::memcpy(&a, sent[0].adapters.data() + 24 * i, sizeof a);
        EXPECT_NE(std::string(a.ip, strnlen(a.ip, 16)), "127.0.0.1");
        EXPECT_EQ(a.ip[15], 0);
    }
    // The program is the running test executable's name; the account name depends on the host, so
    // it is only checked for being non-empty.
    EXPECT_EQ(sent[0].program, "test_zkadm32");
    EXPECT_FALSE(sent[0].windowsUser.empty());
    EXPECT_EQ(s_logout(session), S_OKAY);
}

TEST_P(Login, MissingArgumentsFailBeforeAnythingIsSent)
{
    const std::string alias = env_->alias();
    uint16_t session = 0;
    struct Case {
        const char* server;
        const char* user;
        const char* password;
        const char* info;
        uint16_t* session;
    };
    // Each case leaves out exactly one argument; an empty server alias is refused like a null one.
    const Case cases[] = {
        {nullptr, "u", "p", "i", &session},           {"", "u", "p", "i", &session},
        {alias.c_str(), nullptr, "p", "i", &session}, {alias.c_str(), "u", nullptr, "i", &session},
        {alias.c_str(), "u", "p", nullptr, &session}, {alias.c_str(), "u", "p", "i", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s_login(c.server, c.user, c.password, c.info, c.session), S_INVNULL);
    EXPECT_EQ(s_shutdown(nullptr, "a", "b"), S_INVNULL);
    EXPECT_EQ(s_shutdown("", "a", "b"), S_INVNULL);
    EXPECT_EQ(s_shutdown(alias.c_str(), nullptr, "b"), S_INVNULL);
    EXPECT_EQ(s_shutdown(alias.c_str(), "a", nullptr), S_INVNULL);
    // No connection reached the server, so the argument checks of s_login and s_shutdown come
    // before any connect and take no session number.
    EXPECT_EQ(env_->server().acceptedCount(), 0u);
    EXPECT_TRUE(isFree(1));
}

TEST_P(Login, RefusalsLeaveNoNumberTaken)
{
    // The hook accepts only demo/secret: an unknown user gives S_USERNAME, a known user with a
    // wrong password S_PASSWORD.
    rpc_->setLoginHook(zvk::dev::accountCheck({{"demo", "secret"}}));
    struct Case {
        const char* user;
        const char* password;
        int16_t result;
    };
    const Case cases[] = {{"nobody", "secret", S_USERNAME}, {"demo", "wrong", S_PASSWORD}, {"demo", "secret", S_OKAY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        uint16_t session = 0;
        EXPECT_EQ(login(&session, c.user, c.password), c.result);
        // Every round proposes 1, so it must be free again after each refusal and held only after
        // the accepted login.
        EXPECT_EQ(isFree(1), c.result != S_OKAY);
        if (c.result == S_OKAY) {
            EXPECT_EQ(s_logout(session), S_OKAY);
        }
    }
}

TEST_P(Login, ARefusalWithoutANumberReportsTheProposal)
{
    // The login handler refuses with S_PASSWORD and adds no output value; the caller's variable
    // still gets the proposed 1 in place of 0xABCD, though the table does not keep it.
    rpc_->on(0, 0, [](const zvk::dev::Call&, zvk::dev::Reply& reply) { reply.result = S_PASSWORD; });
    uint16_t session = 0xABCD;
    EXPECT_EQ(login(&session), S_PASSWORD);
    EXPECT_EQ(session, 1);
    EXPECT_TRUE(isFree(1));
}

TEST_P(Login, RetriesAfter37AboveTheLastProposal)
{
    struct Case {
        const char* name;
        std::vector<LoginAnswer> answers;
        std::vector<uint16_t> proposals;
        uint16_t confirmed;
    };
    // The next proposal is the returned number when it is above the last proposal, else the last
    // proposal plus one: in the second case 1 gives 2, 0 gives 3, 2 gives 4, and the accept
    // without a number confirms 4.
    const Case cases[] = {
        {"from the returned number", {{S_INVSESS, 5}, {0, std::nullopt}}, {1, 5}, 5},
        {"returned numbers at or below the proposal",
         {{S_INVSESS, 1}, {S_INVSESS, 0}, {S_INVSESS, 2}, {0, std::nullopt}},
         {1, 2, 3, 4},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        rpc_->queueLoginAnswers(c.answers);
        uint16_t session = 0;
        ASSERT_EQ(login(&session), S_OKAY);
        EXPECT_EQ(session, c.confirmed);
        std::vector<uint16_t> proposals;
        for (const auto& l : logins())
            proposals.push_back(l.proposed);
        EXPECT_EQ(proposals, c.proposals);
        EXPECT_TRUE(isFree(1)); // the refused proposals were released
        EXPECT_FALSE(isFree(c.confirmed));
        EXPECT_EQ(s_logout(session), S_OKAY);
    }
}

TEST_P(Login, ALoopOf37EndsWhenTheNumbersRunOut)
{
    // Every attempt is refused with 0xFFFE: after 1 and 0xFFFE the next step would be 0xFFFF,
    // which is never proposed, so the login stops after two requests with S_NOLOGIN and frees both
    // numbers.
    rpc_->setLoginHook([](const LoginRequest&, const zvk::dev::Call&) { return LoginAnswer{S_INVSESS, 0xFFFE}; });
    uint16_t session = 0;
    EXPECT_EQ(login(&session), S_NOLOGIN);
    std::vector<uint16_t> proposals;
    for (const auto& l : logins())
        proposals.push_back(l.proposed);
    EXPECT_EQ(proposals, (std::vector<uint16_t>{1, 0xFFFE}));
    EXPECT_TRUE(isFree(1));
    EXPECT_TRUE(isFree(0xFFFE));
}

TEST_P(Login, TheTableHoldsTheNumberTheServerConfirmed)
{
    // The server confirms 40 although 1 was proposed; the table then holds 40 and not 1.
    rpc_->queueLoginAnswers({{0, 40}});
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    EXPECT_EQ(session, 40);
    EXPECT_TRUE(isFree(1));
    EXPECT_FALSE(isFree(40));
    ASSERT_EQ(s_logout(session), S_OKAY);
    EXPECT_TRUE(isFree(40));
}

TEST_P(Login, AConfirmedNumberAlreadyHeldHereEndsTheServerSession)
{
    ASSERT_EQ(dd_nextSess(40), 40); // held by another session of this process
    rpc_->queueLoginAnswers({{0, 40}});
    uint16_t session = 0;
    // Because 40 is already taken here, the login fails with S_NOLOGIN, frees its proposal 1 and
    // leaves 40 with its holder.
    EXPECT_EQ(login(&session), S_NOLOGIN);
    EXPECT_TRUE(isFree(1));
    EXPECT_FALSE(isFree(40));
    // Waits up to five seconds for a second request; the last one recorded must be a logout,
    // function 1, naming 40.
    ASSERT_TRUE(rpc_->waitForRequests(2, std::chrono::seconds(5)));
    const auto requests = rpc_->requests();
    EXPECT_EQ(requests.back().function, 1); // logged out again
    EXPECT_EQ(requests.back().inputs.at(0).integer(), 40);
}

TEST_P(Login, LogoutAfterTheConnectionBrokeReleasesTheNumber)
{
    uint16_t session = 0;
    ASSERT_EQ(login(&session), S_OKAY);
    // Function 50 gets a handler so the call reaches the server, and the fault drops only its
    // reply, breaking the connection mid-call.
    rpc_->on(0, 50, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    rpc_->injectFault(zvk::dev::CallFault::drop().only(0, 50));
    EXPECT_NE(zvk::callChecked(0, 50, {"", nullptr}, session), S_OKAY);
    EXPECT_EQ(s_logout(session), S_OKAY);
    EXPECT_TRUE(isFree(session));
    EXPECT_EQ(s_logout(session), S_SESDISCON); // gone: unknown to the RPC layer
}

TEST_P(Login, ShutdownSendsBothStrings)
{
    std::vector<std::string> seen;
    // Shutdown is function 62 of module 0; the handler records every string sent, the empty one
    // too, and answers S_PRIV, which s_shutdown passes back.
    rpc_->on(0, 62, [&seen](const zvk::dev::Call& call, zvk::dev::Reply& reply) {
        for (const auto& v : call.values)
            seen.push_back(v.text());
        reply.result = S_PRIV;
    });
    EXPECT_EQ(s_shutdown(env_->alias().c_str(), "now", ""), S_PRIV);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", ""}));

    rpc_->injectFault(zvk::dev::CallFault::drop().only(0, 62));
    EXPECT_EQ(s_shutdown(env_->alias().c_str(), "a", "b"), S_OKAY); // the server went away answering
}

// Each test runs once per wire form, named Native and Xdr.
INSTANTIATE_TEST_SUITE_P(Forms, Login, testing::Values(kNative, kXdr),
                         [](const auto& info) { return info.param == kNative ? "Native" : "Xdr"; });

} // namespace
