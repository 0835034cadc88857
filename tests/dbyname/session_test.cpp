// ucSession end to end through the development server: logging in and out,
// ownership (owned, attached, copied), the server probe, and the log lines
// of failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbyname/logsink.h"
#include "dbyname/session.h"
#include "support/registry_scratch.h"
#include "support/adm_fixture.h"

namespace {

using zvk::dev::CallFault;
using zvk::dev::LoginAnswer;
using zvk::dev::LoginRequest;

// The administration fixture's own session (logged in as "admin") stands
// for a session that somebody else holds.
class Sessions : public zvk::test::AdminSession {
protected:
    void SetUp() override
    {
        AdminSession::SetUp();
        zvk::dbyname::setLogSink([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override
    {
        zvk::dbyname::setLogSink({});
        AdminSession::TearDown();
    }

    const char* alias() const { return env_->alias().c_str(); }
    std::vector<zvk::dev::Request> sent(std::int16_t function) const { return requestsOf(function); }
    std::size_t logouts() const { return sent(1).size(); }
    // Takes the fixture's session away from its clean-up.
    std::uint16_t otherSession()
    {
        const std::uint16_t number = session_;
        session_ = 0;
        return number;
    }

    zvk::test::ScratchRegistry registry_;
    std::vector<std::string> log_;
};

// The constructor's last argument makes the session its owner, but constructing does not log in:
// until Login the session is closed and its number reads 0xFFFF.
TEST_P(Sessions, OwnedSessionLogsInProbesAndLogsOutOnDestruction)
{
    {
        ucSession session("Prog", alias(), "ivan", "secret", true);
        EXPECT_FALSE(session.IsOpen());
        EXPECT_EQ(session.GetSession(), 0xFFFF);
        ASSERT_EQ(session.Login(), 0);
        EXPECT_TRUE(session.IsOpen());
        EXPECT_TRUE(session.IsOwner());

        // Exactly one login goes out. It carries the stored user and password, the program as
        // client info, and proposes the very number the session ends up holding.
        const auto logins = sent(0);
        ASSERT_EQ(logins.size(), 1u);
        const auto request = LoginRequest::parse(logins[0].inputs);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->user, "ivan");
        EXPECT_EQ(request->password, "secret");
        EXPECT_EQ(request->clientInfo, "Prog");
        EXPECT_EQ(request->proposed, session.GetSession());

        // IsLoggedInReal asks the server. The single request of function 54 is that probe, and it
        // names the session's own number.
        EXPECT_TRUE(session.IsLoggedInReal());
        ASSERT_EQ(sent(54).size(), 1u);
        EXPECT_EQ(sent(54)[0].session, session.GetSession());
        EXPECT_EQ(logouts(), 0u);
    }
    // Leaving the block destroys the owner, which sends the one logout; the empty log shows that
    // no step failed on the way.
    EXPECT_EQ(logouts(), 1u);
    EXPECT_TRUE(log_.empty());
}

TEST_P(Sessions, LoginStoresTheValuesItIsGiven)
{
    ucSession session;
    ASSERT_EQ(session.Login("Prog", alias(), "ivan", "secret"), 0);
    EXPECT_EQ(session.GetProgram(), "Prog");
    EXPECT_EQ(session.GetServer(), alias());
    EXPECT_EQ(session.GetPassword(), "secret");
    // An empty password keeps the stored one; null keeps every value.
    ASSERT_EQ(session.Login(nullptr, nullptr, "petr", ""), 0);
    EXPECT_EQ(session.GetUser(), "petr");
    EXPECT_EQ(session.GetPassword(), "secret");
    EXPECT_EQ(logouts(), 1u); // the first session went before the second login
    // The second login request carries "secret", so the kept password is the one sent, not the
    // empty one passed.
    const auto request = LoginRequest::parse(sent(0).back().inputs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->password, "secret");
}

TEST_P(Sessions, FailedLoginLeavesNoSessionReturnsTheStatusAndLogs)
{
    // The server is told to answer every login with status -1002 and no session number.
    rpc_->setLoginAnswer(LoginAnswer{-1002, std::nullopt});
    ucSession session("Prog", alias(), "ivan", "wrong", true);
    // Login hands back the server's status unchanged, and the number stays at 0xFFFF because
    // nothing was opened.
    EXPECT_EQ(session.Login(), -1002);
    EXPECT_EQ(session.GetSession(), 0xFFFF);
    EXPECT_FALSE(session.IsOpen());
    ASSERT_EQ(log_.size(), 1u);
    // A failed login logs the status, the server alias, the user and the program.
    EXPECT_EQ(log_[0], "RecLink9 Error N -1002 due to login to the server \"" + env_->alias() +
                           "\" with user ID \"ivan\" for program \"Prog\"");
}

// The password buffer counts characters in one byte: a longer password
// cannot be stored, and logging in with the one stored before would be a
// login as somebody the caller did not ask for.
TEST_P(Sessions, APasswordTooLongToStoreFailsTheLoginAndSendsNothing)
{
    ucSession session("Prog", alias(), "ivan", "secret", true);
    ASSERT_EQ(session.Login(), 0);
    // Number and request count are taken before the loop so that each refused login can be shown
    // to change nothing at all.
    const std::uint16_t number = session.GetSession();
    const std::size_t before = rpc_->requests().size();
    // Every length past 255 is refused the same way, up to 4000. log_ is cleared on each pass so
    // that each pass must log exactly its own line.
    for (const std::size_t length : {256u, 257u, 4000u}) {
        SCOPED_TRACE(length);
        log_.clear();
        const std::string password(length, 'p');
        EXPECT_EQ(session.Login("Other", alias(), "petr", password.c_str()), 87);
        // The count is unchanged, so the refusal comes before the old session is logged out; that
        // is why number, user and password below are still ivan's.
        EXPECT_EQ(rpc_->requests().size(), before); // no logout, no login
        EXPECT_EQ(session.GetSession(), number);
        EXPECT_EQ(session.GetUser(), "ivan");
        EXPECT_EQ(session.GetPassword(), "secret");
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0], "RecLink9 Error N 87 due to login to the server \"" + env_->alias() +
                               "\" with user ID \"petr\" for program \"Other\"");
    }
    // 255 characters still fit, and that password is the one sent.
    const std::string longest(255, 'q');
    // The nulls keep program, server and user, so this logs ivan out and in again with only the
    // password changed.
    ASSERT_EQ(session.Login(nullptr, nullptr, nullptr, longest.c_str()), 0);
    const auto request = LoginRequest::parse(sent(0).back().inputs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->password, longest);
}

TEST_P(Sessions, TypeLoginUsesTheAddressText)
{
    const std::uint16_t port = env_->port();
    // This constructor takes a numeric address, a port and further values beside the server text;
    // "named-nowhere" matches no alias, so a successful login shows the connection goes by the
    // address and env_'s port.
    ucSession session("Prog", "named-nowhere", "ivan", "secret", 0x7F000001u, port, 1, true);
    // The stored server names no alias: only the address text reaches it.
    ASSERT_EQ(session.Login(), 0);
    EXPECT_EQ(sent(0).size(), 1u);
    EXPECT_TRUE(session.IsOpen());
    // GetServer still returns the text given, not the address.
    EXPECT_EQ(session.GetServer(), "named-nowhere");
}

TEST_P(Sessions, FailedProbeLogsTheSessionOut)
{
    ucSession session("Prog", alias(), "ivan", "secret", true);
    ASSERT_EQ(session.Login(), 0);
    const std::uint16_t number = session.GetSession();
    // The injected failure makes the next probe answer -5001.
    rpc_->injectFault(CallFault::withStatus(-5001).only(0, 54));
    // A failed probe answers false and also logs the session out: one logout is sent and IsOpen
    // turns false.
    EXPECT_FALSE(session.IsLoggedInReal());
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(logouts(), 1u);
    ASSERT_EQ(log_.size(), 1u);
    // The number is printed as a signed short, so a number above 32767 appears negative, e.g.
    // 40000 as -25536.
    EXPECT_EQ(log_[0], "RecLink9 Error N -5001 due to IsLoggedInReal from the server \"" + env_->alias() +
                           "\" with user ID \"ivan\" for session " + std::to_string(static_cast<short>(number)) +
                           " for program \"Prog\"");
    // No session: no probe.
    rpc_->clearRecords();
    // Once the session is closed, IsLoggedInReal answers false without sending a probe.
    EXPECT_FALSE(session.IsLoggedInReal());
    EXPECT_TRUE(sent(54).empty());
}

TEST_P(Sessions, AttachedSessionIsNotLoggedOutOnDestruction)
{
    const std::uint16_t number = otherSession();
    {
        // With owner false the session is open at once and no login is sent; the probe succeeds
        // because the fixture's session is still live.
        ucSession attached(number, false);
        EXPECT_TRUE(attached.IsOpen());
        EXPECT_FALSE(attached.IsOwner());
        EXPECT_TRUE(attached.IsLoggedInReal());
    }
    // Destroying the attached session sends no logout, and s_logout returning 0 shows that the
    // server still held the number.
    EXPECT_EQ(logouts(), 0u);
    EXPECT_EQ(s_logout(number), 0);
}

TEST_P(Sessions, LoginOnAnAttachedSessionLogsItOutFirst)
{
    const std::uint16_t number = otherSession();
    ucSession session(number, false);
    ASSERT_EQ(session.Login("Prog", alias(), "ivan", "secret"), 0);
    // The first recorded request is the logout of the attached number and the login comes after
    // it, so Login ends an open session first even when it is not the owner.
    const auto requests = rpc_->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].function, 1); // the attached session's logout
    EXPECT_EQ(requests[1].function, 0);
    EXPECT_FALSE(session.IsOwner()); // Login leaves the owner flag
}

TEST_P(Sessions, CopiesNeverOwnTheSession)
{
    {
        ucSession owner("Prog", alias(), "ivan", "secret", true);
        ASSERT_EQ(owner.Login(), 0);
        {
            // Copy construction and assignment take over the number and the password but never the
            // ownership.
            ucSession copy(owner);
            EXPECT_FALSE(copy.IsOwner());
            EXPECT_EQ(copy.GetSession(), owner.GetSession());
            EXPECT_EQ(copy.GetPassword(), "secret");
            ucSession assigned;
            assigned = owner;
            EXPECT_FALSE(assigned.IsOwner());
        }
        // Destroying both copies sends no logout; only the owner's destruction below does, so the
        // session is ended once.
        EXPECT_EQ(logouts(), 0u);
    }
    EXPECT_EQ(logouts(), 1u);
}

TEST_P(Sessions, AttachAndAssignReplaceTheSession)
{
    ucSession owned("Prog", alias(), "ivan", "secret", true);
    ASSERT_EQ(owned.Login(), 0);
    const std::uint16_t other = otherSession();

    // AttachSession on an owned, open session logs it out first, then takes the other number
    // without ownership and clears program, user and server.
    owned.AttachSession(other);
    EXPECT_EQ(logouts(), 1u); // the owned one
    EXPECT_EQ(owned.GetSession(), other);
    EXPECT_FALSE(owned.IsOwner());
    EXPECT_EQ(owned.GetProgram(), "");
    EXPECT_EQ(owned.GetUser(), "");
    EXPECT_EQ(owned.GetServer(), "");
    EXPECT_EQ(owned.GetPassword(), "secret"); // the password stays

    ucSession source("Prog2", "srv", "petr", "pw", true);
    // Assign with true takes the source's values, including its unopened number 0xFFFF, and makes
    // this session the owner.
    owned.Assign(source, true);
    EXPECT_EQ(logouts(), 1u); // an attached session is not logged out
    EXPECT_EQ(owned.GetUser(), "petr");
    EXPECT_EQ(owned.GetSession(), 0xFFFF);
    EXPECT_TRUE(owned.IsOwner());
    // `other` survives every step above, and the test ends it itself.
    EXPECT_EQ(s_logout(other), 0);
}

TEST_P(Sessions, ConstructorsLogInOnlyWithAutoLogin)
{
    ucNamedAccount account("Prog", "Work", alias(), "ivan", "secret");
    {
        ucSession noAuto(account, true);
        EXPECT_FALSE(noAuto.IsOpen());
    }
    // Auto-login is off when the account is made, so the first construction stays closed.
    account.SetAutoLogin(1);
    {
        // Even with auto-login set, a fourth constructor argument of true keeps the constructor
        // from logging in.
        ucSession suppressed(account, true, -1, true);
        EXPECT_FALSE(suppressed.IsOpen());
    }
    // Neither of the two constructions above sent a login.
    EXPECT_TRUE(sent(0).empty());
    {
        // Only auto-login without suppression logs in; GetName answers the account's name, "Work".
        ucSession automatic(account, true);
        EXPECT_TRUE(automatic.IsOpen());
        EXPECT_EQ(automatic.GetName(), "Work");
    }
    // One login and one logout: the automatic session owned its number and ended it on
    // destruction.
    EXPECT_EQ(sent(0).size(), 1u);
    EXPECT_EQ(logouts(), 1u);
}

TEST_P(Sessions, NumberZeroIsNotOpenAndAFailedLogoutIsLogged)
{
    {
        // Number 0 counts as not open. Logout answers 0 and leaves the number at 0, and nothing is
        // sent, not even when the owner is destroyed.
        ucSession zero(0, true);
        EXPECT_FALSE(zero.IsOpen());
        EXPECT_EQ(zero.Logout(), 0);
        EXPECT_EQ(zero.GetSession(), 0);
    }
    EXPECT_TRUE(rpc_->requests().empty());

    // A number the server does not know is made owned so that Logout really sends a request.
    ucSession unknown(0x1234, false);
    unknown.SetOwner();
    // The logout fails, yet the number is reset to 0xFFFF and one line is logged.
    EXPECT_NE(unknown.Logout(), 0);
    EXPECT_EQ(unknown.GetSession(), 0xFFFF);
    ASSERT_EQ(log_.size(), 1u);
    // 0x1234 appears as 4660 in decimal; server, user and program are empty because the session
    // was attached by number alone.
    EXPECT_NE(log_[0].find("due to logout from the server \"\" with user ID \"\" for session 4660 for program \"\""),
              std::string::npos)
        << log_[0];
}

// Each test runs once per administration wire form, native and XDR, and admFormName names the
// instances.
INSTANTIATE_TEST_SUITE_P(Forms, Sessions, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
