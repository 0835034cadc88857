// Where the event-system client meets the server session and the server
// log. The client asks only this of a session: its number, whether it is
// open and owned, a login with the stored account, a logout and a probe.
// The one implementation (session_link.cpp) is the only file that knows how
// a session is kept.
#pragma once

#include <cstdint>

namespace evlink {

class SessionLink {
public:
    SessionLink();
    // A copy takes the number, never the ownership: only one object logs a
    // session out.
    SessionLink(const SessionLink& other);
    SessionLink& operator=(const SessionLink& other);
    ~SessionLink();

    // The caller's session n, not owned.
    void Attach(std::uint16_t n);
    bool IsOpen() const;
    std::uint16_t Number() const;
    bool IsOwner() const;
    // Takes over the other's session and ownership; the other keeps the
    // number without owning it.
    void TakeOver(SessionLink& other);
    // Logs in with the stored account; the server's status.
    std::int16_t Login();
    std::int16_t Logout();
    // The server answers on the session; a failure logs it out.
    bool IsLoggedInReal();

    struct State;

private:
    State* state_;
};

// printf-style line for the server log (level 4 on the log session); never
// raises.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace evlink
