// Where the event-system client meets the server session (ucSession of
// record access by name) and the server log (LogWrite). The client asks
// only this of a session: its number, whether it is open and owned, a login
// with the stored account, a logout and a probe; the one implementation
// (session_link.cpp) is the only file that knows how a session is kept.
#pragma once

#include <cstdint>
#include <memory>

#include "dbyname/logwrite.h"
#include "dbyname/session.h"

namespace evlink {

class SessionLink {
public:
    SessionLink();
    // A copy takes the number and the account, never the ownership: only one
    // object logs a session out.
    SessionLink(const SessionLink& other);
    SessionLink& operator=(const SessionLink& other);
    ~SessionLink();

    // The caller's session n, not owned.
    void Attach(std::uint16_t n);
    // The account to log in with; the session is owned from then on (the
    // connect logs in, the disconnect logs out).
    void SetAccount(const ucNamedAccount& account);
    bool IsOpen() const;
    std::uint16_t Number() const;
    bool IsOwner() const;
    // Takes over the other's session and ownership; the other keeps a copy
    // that does not own it.
    void TakeOver(SessionLink& other);
    // Logs in with the stored account; the server's status.
    std::int16_t Login();
    std::int16_t Logout();
    // The server answers on the session; a failure logs it out.
    bool IsLoggedInReal();

    const ucSession& Session() const { return *session_; }

private:
    std::unique_ptr<ucSession> session_;
};

} // namespace evlink
