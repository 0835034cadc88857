/*
 * Manages a login session on top of the account values ucNamedAccount stores. Every constructor
 * that takes account values or an account calls LoginRule, which logs in unless noLogin is given
 * or autoLogin_ is off. The copy-with-owner and number-only constructors never log in. session_
 * holds the number s_login returned, or -1 once a login fails or a logout has run. owner_ decides
 * whether the destructor, AttachSession and Assign log the current session out before it is
 * dropped. Login always logs out first, so one object holds at most one session at a time.
 */
#include "dbyname/session.h"

#include <cstring>

#include "dbyname/logwrite.h"
#include "platform/crypto.h"
#include "platform/winerror.h"
#include "rpcem/usrvliteex.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {
constexpr const char* kSessionSource = "dbyname\\session";
constexpr std::int16_t kInvalidParameter = 87;
} // namespace

// Exceptions of type CUsrvLiteEx pass through unchanged. Any other exception is turned into a
// Windows-kind CUsrvLiteEx carrying the last Win32 error and the caller's line, so a constructor
// throws only that one type.
void ucSession::LoginRule(bool noLogin, int line)
{
    if (noLogin || !autoLogin_)
        return;
    try {
        Login();
    } catch (const CUsrvLiteEx&) {
        throw;
    } catch (...) {
        throw CUsrvLiteEx(CUsrvLiteEx::kWindows, static_cast<int>(zvk::platform::lastWin32Error()), line,
                          kSessionSource, nullptr);
    }
}

ucSession::ucSession(const char* program, const char* server, const char* user, const char* password, bool noLogin)
    : ucNamedAccount(program, "", server, user, password, false)
{
    LoginRule(noLogin, __LINE__);
}

ucSession::ucSession(const char* program, const char* server, const char* user, const char* password,
                     std::uint32_t ipAddress, std::uint16_t port, std::uint8_t typeLogin, bool noLogin)
    : ucNamedAccount(program, "", server, user, password, ipAddress, port, typeLogin, false)
{
    LoginRule(noLogin, __LINE__);
}

ucSession::ucSession(const std::string& program, const std::string& server, const std::string& user,
                     const std::string& password, bool noLogin)
    : ucNamedAccount(program, std::string(), server, user, password, false)
{
    LoginRule(noLogin, __LINE__);
}

ucSession::ucSession(const std::string& program, const std::string& server, const std::string& user,
                     const std::string& password, std::uint32_t ipAddress, std::uint16_t port, std::uint8_t typeLogin,
                     bool noLogin)
    : ucNamedAccount(program, std::string(), server, user, password, false)
{
    // Unlike the char* overload, which hands the address, port and login type to the base
    // constructor, this one applies them through the setters after construction. The login only
    // runs once all three are set.
    SetIPAddress(ipAddress);
    SetPort(port);
    SetTypeLogin(typeLogin);
    LoginRule(noLogin, __LINE__);
}

// The copied account keeps its values, and this object's ownership comes only from the flag. It
// logs in again unless noLogin is given.
ucSession::ucSession(const ucNamedAccount& account, bool owner, std::int16_t session, bool noLogin)
    : ucNamedAccount(account), session_(session), owner_(owner ? 1 : 0)
{
    LoginRule(noLogin, __LINE__);
}

// Both objects hold the same session number, so the owner flag decides which of them logs it out
// on destruction.
ucSession::ucSession(const ucSession& other, bool owner)
    : ucNamedAccount(other), session_(other.session_), owner_(owner ? 1 : 0)
{}

// Attaches to a number that is already open, with no account values, and does not log in.
ucSession::ucSession(std::uint16_t session, bool owner)
    : session_(static_cast<std::int16_t>(session)), owner_(owner ? 1 : 0)
{}

ucSession::ucSession() = default;

// Assignment always passes false, so the target never owns the session it copies. If it owned its
// previous session, Assign logs that session out first.
ucSession& ucSession::operator=(const ucSession& other)
{
    if (this != &other)
        Assign(other, false);
    return *this;
}

// A session that is not owned stays open after the object is gone.
ucSession::~ucSession()
{
    if (owner_)
        Logout();
}

std::int16_t ucSession::Login(const char* program, const char* server, const char* user, const char* password,
                              const std::uint32_t* ipAddress, const std::uint16_t* port, const std::uint8_t* typeLogin)
{
    // A password the account cannot store would leave the old one in place
    // and log in with it: the login fails before anything is changed or sent.
    if (password && std::strlen(password) > ucAccount::kMaxPasswordChars) {
        // The message uses the stored value wherever an argument is null, since nothing has been
        // applied yet.
        LogWrite("RecLink9 Error N %hd due to login to the server \"%s\" with user ID \"%s\" for program \"%s\"\n",
                 kInvalidParameter, server ? server : server_.c_str(), user ? user : user_.c_str(),
                 program ? program : program_.c_str());
        return kInvalidParameter;
    }
    // The old session is closed before the new values are applied, so a failed login leaves the
    // object with no session.
    Logout();
    SetValues(program, server, user, password);
    // A null pointer keeps the current address, port or login type.
    if (ipAddress)
        SetIPAddress(*ipAddress);
    if (port)
        SetPort(*port);
    if (typeLogin)
        SetTypeLogin(*typeLogin);

    // A nonzero login type logs in with the address text instead of the server name.
    const std::string serverText = typeLogin_ ? GetAddressText() : server_;
    std::string plain = GetPassword();
    std::uint16_t number = 0;
    const std::int16_t status = s_login(serverText.c_str(), user_.c_str(), plain.c_str(), program_.c_str(), &number);
    // The plain password copy is wiped right after s_login, whether the call succeeded or failed.
    zvk::platform::secureWipe(plain.data(), plain.size());
    if (status != 0) {
        session_ = -1;
        LogWrite("RecLink9 Error N %hd due to login to the server \"%s\" with user ID \"%s\" for program \"%s\"\n",
                 status, server_.c_str(), user_.c_str(), program_.c_str());
    } else {
        session_ = static_cast<std::int16_t>(number);
    }
    return status;
}

// Returns 0 without calling the server when no session is open. session_ is set to -1 even when
// s_logout fails, so a failed logout is never retried.
std::int16_t ucSession::Logout()
{
    if (!IsOpen())
        return 0;
    const std::int16_t status = s_logout(static_cast<std::uint16_t>(session_));
    if (status != 0)
        LogWrite("RecLink9 Error N %hd due to logout from the server \"%s\" with user ID \"%s\" for session %hd for "
                 "program \"%s\"\n",
                 status, server_.c_str(), user_.c_str(), session_, program_.c_str());
    session_ = -1;
    return status;
}

// Fetches the version text only as a probe that the session is still alive, then frees it. A
// failing probe logs the session out, so the IsOpen result reflects what the server answered.
bool ucSession::IsLoggedInReal()
{
    if (session_ != -1) {
        char* text = nullptr;
        const std::int16_t status = s_version(&text, static_cast<std::uint16_t>(session_));
        if (text)
            rm_freeMemory(text, nullptr);
        if (status != 0) {
            LogWrite("RecLink9 Error N %hd due to IsLoggedInReal from the server \"%s\" with user ID \"%s\" for "
                     "session %hd for program \"%s\"\n",
                     status, server_.c_str(), user_.c_str(), session_, program_.c_str());
            Logout();
        }
    }
    return IsOpen();
}

// The account names are cleared, so later log messages show empty strings. The attached number is
// not checked or logged in.
void ucSession::AttachSession(std::uint16_t session, bool owner)
{
    if (owner_)
        Logout();
    owner_ = owner ? 1 : 0;
    name_.clear();
    program_.clear();
    server_.clear();
    user_.clear();
    session_ = static_cast<std::int16_t>(session);
}

// Logs out the old session first if this object owned it, then takes the other's account values
// and session number under the ownership passed in.
void ucSession::Assign(const ucSession& other, bool owner)
{
    if (owner_)
        Logout();
    ucNamedAccount::operator=(other);
    owner_ = owner ? 1 : 0;
    session_ = other.session_;
}
