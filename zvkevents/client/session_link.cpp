// The session and server log of the event-system client, kept in one place:
// a session number with an owner flag, logged out through the administration
// client when owned, and log lines sent with s_log.
#include "zvkevents/client/session_link.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zkadm32.h"
#include "zkrm32.h"

namespace evlink {

struct SessionLink::State {
    std::int32_t number = -1;
    bool owner = false;
};

SessionLink::SessionLink() : state_(new State) {}
SessionLink::SessionLink(const SessionLink& other) : state_(new State{other.state_->number, false}) {}
SessionLink& SessionLink::operator=(const SessionLink& other)
{
    if (this != &other) {
        if (state_->owner)
            Logout();
        *state_ = State{other.state_->number, false};
    }
    return *this;
}
SessionLink::~SessionLink()
{
    if (state_->owner)
        Logout();
    delete state_;
}

void SessionLink::Attach(std::uint16_t n)
{
    if (state_->owner)
        Logout();
    *state_ = State{n, false};
}
bool SessionLink::IsOpen() const { return state_->number != -1 && state_->number != 0; }
std::uint16_t SessionLink::Number() const { return static_cast<std::uint16_t>(state_->number); }
bool SessionLink::IsOwner() const { return state_->owner; }

void SessionLink::TakeOver(SessionLink& other)
{
    if (this == &other)
        return;
    if (state_->owner)
        Logout();
    *state_ = *other.state_;
    other.state_->owner = false;
}

std::int16_t SessionLink::Login()
{
    // No stored account to log in with: the caller attaches its session.
    return S_INVSESS;
}

std::int16_t SessionLink::Logout()
{
    std::int16_t status = 0;
    if (IsOpen())
        status = s_logout(Number());
    state_->number = -1;
    return status;
}

bool SessionLink::IsLoggedInReal()
{
    if (!IsOpen())
        return false;
    char* text = nullptr;
    const std::int16_t status = s_version(&text, Number());
    if (text)
        rm_freeMemory(text, nullptr);
    if (status != 0) {
        Logout();
        return false;
    }
    return true;
}

void LogLine(const char* format, ...)
{
    try {
        char buffer[15360];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0)
            return;
        std::string text(buffer);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at) + "\n";
            s_log(4, line.c_str(), 0xFFFF);
            at = end + 1;
        }
    } catch (...) {
    }
}

} // namespace evlink
