// The session of the event-system client: a ucSession held by pointer, so
// that a move hands the very session (and its ownership) over and the
// object left behind keeps a copy that owns nothing.
#include "zvkevents/client/session_link.h"

namespace evlink {

SessionLink::SessionLink() : session_(std::make_unique<ucSession>()) {}
SessionLink::SessionLink(const SessionLink& other) : session_(std::make_unique<ucSession>(*other.session_, false)) {}

SessionLink& SessionLink::operator=(const SessionLink& other)
{
    if (this != &other)
        session_->Assign(*other.session_, false);
    return *this;
}

SessionLink::~SessionLink() = default;

void SessionLink::Attach(std::uint16_t n) { session_->AttachSession(n, false); }

void SessionLink::SetAccount(const ucNamedAccount& account)
{
    // Login suppressed: the connect logs in.
    const ucSession temporary(account, false, -1, true);
    session_->Assign(temporary, true);
}

bool SessionLink::IsOpen() const { return session_->IsOpen(); }
std::uint16_t SessionLink::Number() const { return session_->GetSession(); }
bool SessionLink::IsOwner() const { return session_->IsOwner(); }

void SessionLink::TakeOver(SessionLink& other)
{
    if (this == &other)
        return;
    auto left = std::make_unique<ucSession>(*other.session_, false);
    session_ = std::move(other.session_);
    other.session_ = std::move(left);
}

std::int16_t SessionLink::Login() { return session_->Login(); }
std::int16_t SessionLink::Logout() { return session_->Logout(); }
bool SessionLink::IsLoggedInReal() { return session_->IsLoggedInReal(); }

} // namespace evlink
