// A server session bound to a login account: either logged in by this object
// (which then owns it and logs it out) or attached to a session number that
// somebody else holds.
#pragma once

#include <cstdint>
#include <string>

#include "dbyname/account.h"

class ZVK_EXPORT ucSession : public ucNamedAccount {
public:
    // From values: an account without a name, not read from the registry;
    // session -1, owner. Logs in when the account's auto-login flag is set
    // and noLogin is false.
    ucSession(const char* program, const char* server = nullptr, const char* user = nullptr,
              const char* password = nullptr, bool noLogin = false);
    ucSession(const char* program, const char* server, const char* user, const char* password, std::uint32_t ipAddress,
              std::uint16_t port, std::uint8_t typeLogin, bool noLogin = false);
    ucSession(const std::string& program, const std::string& server = {}, const std::string& user = {},
              const std::string& password = {}, bool noLogin = false);
    ucSession(const std::string& program, const std::string& server, const std::string& user,
              const std::string& password, std::uint32_t ipAddress, std::uint16_t port, std::uint8_t typeLogin,
              bool noLogin = false);
    // From an account, with the session number and owner flag given.
    ucSession(const ucNamedAccount& account, bool owner, std::int16_t session = -1, bool noLogin = false);
    // From another session: its account and number; no login.
    ucSession(const ucSession& other, bool owner);
    // A copy never owns the server session: only one object logs it out.
    ucSession(const ucSession& other) : ucSession(other, false) {}
    // An empty account on a session number.
    ucSession(std::uint16_t session, bool owner);
    ucSession();
    // Assign(other, false).
    ucSession& operator=(const ucSession& other);
    ~ucSession() override;

    // Logs out first, stores each value given (null keeps the stored one; an
    // empty password keeps it too), then logs in. The server's status; on
    // failure the session number is -1.
    std::int16_t Login(const char* program = nullptr, const char* server = nullptr, const char* user = nullptr,
                       const char* password = nullptr, const std::uint32_t* ipAddress = nullptr,
                       const std::uint16_t* port = nullptr, const std::uint8_t* typeLogin = nullptr);
    // Logs an open session out (owned or not); the session number is -1
    // afterwards. 0 when no session was open.
    std::int16_t Logout();
    // The number is neither -1 nor 0.
    bool IsOpen() const { return session_ != -1 && session_ != 0; }
    // Asks the server for its version; a failure logs the session out.
    bool IsLoggedInReal();
    std::uint16_t GetSession() const { return static_cast<std::uint16_t>(session_); }
    bool IsOwner() const { return owner_ != 0; }
    void SetOwner() { owner_ = 1; }
    // Logs out an owned session, then takes the number with an empty account
    // (the stored password stays).
    void AttachSession(std::uint16_t session, bool owner = false);
    // Logs out an owned session, then takes the other's account and number.
    void Assign(const ucSession& other, bool owner = false);

private:
    void LoginRule(bool noLogin, int line);

    std::int16_t session_ = -1;
    std::uint8_t owner_ = 1;
};
