/*
 * Locks a record, a set, or a set's owner for a scope, as read or write according to read_, and
 * frees it on destruction. Every Lock first frees what the object holds and then goes through
 * LockWith, which retries while the lock is unavailable and sets held_ only for statuses that mean
 * this object now holds a lock. Unlock calls the free function only when held_ is set, so a lock
 * the object did not take is never freed by it. Each derived constructor builds its base with the
 * int overload so only its own Lock runs.
 */
#include "dbyname/dblock.h"

#include "platform/system.h"
#include "platform/winerror.h"
#include "rpcem/usrvliteex.h"
#include "zkrdm32.h"

namespace {

constexpr const char* kLockSource = "dbyname\\dblock";

// A constructor that locks at once passes CUsrvLiteEx on; anything else
// becomes kind 0 with the thread's last error.
template <class Lock>
void lockNow(Lock& lock, int line)
{
    try {
        lock.Lock(true);
    } catch (const CUsrvLiteEx&) {
        throw;
    } catch (...) {
        throw CUsrvLiteEx(CUsrvLiteEx::kWindows, static_cast<int>(zvk::platform::lastWin32Error()), line, kLockSource,
                          nullptr);
    }
}

bool unlockResult(std::int16_t status, std::uint8_t& held, bool raise, int line, const char* function)
{
    // S_TRFREE is accepted like S_OKAY, so a lock that is already free still clears held_.
    if (status == S_OKAY || status == S_TRFREE) {
        held = 0;
        return true;
    }
    if (raise)
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, line, kLockSource, function);
    return false;
}

} // namespace

ucLock::ucLock(std::int32_t db, bool read, bool lock) : db_(db), read_(read ? 1 : 0)
{
    if (lock)
        lockNow(*this, __LINE__);
}

// Never locks; derived classes use this form so the base constructor does not take a record lock
// before their own Lock runs.
ucLock::ucLock(std::int32_t db, bool read, int) : db_(db), read_(read ? 1 : 0) {}

ucLock::~ucLock()
{
    try {
        // Unlock(false) reports failure by return value; the empty catch keeps anything else from
        // escaping the destructor.
        ucLock::Unlock(false);
    } catch (...) {
    }
}

bool ucLock::LockWith(Request request, bool acceptEos, const char* function, bool raise)
{
    std::int16_t status = request(*this);
    // At most 1 + kRetries requests are made, with a pause of kRetryMs between them, and only
    // while the status stays S_UNAVAIL.
    for (int retry = 0; status == S_UNAVAIL && retry < kRetries; ++retry) {
        zvk::platform::retrySleep(kRetryMs);
        status = request(*this);
    }
    switch (status) {
    case S_OKAY:
    case S_UPGDEN:
        held_ = 1;
        return true;
    // These count as success but leave held_ clear, so Unlock and the destructor will not free a
    // lock this object did not take.
    case S_LOCKED:
    case S_ILLDOWNG:
        held_ = 0;
        return true;
    // Only the set locks pass acceptEos; for a record lock this status falls through to the
    // failure path.
    case S_EOS:
        if (acceptEos) {
            held_ = 0;
            return true;
        }
        break;
    default:
        break;
    }
    if (raise)
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, __LINE__, kLockSource, function);
    return false;
}

bool ucLock::Lock(bool raise)
{
    // Freeing first with raise set means a failed free throws before a new lock is requested, and
    // a repeated Lock never stacks two locks.
    ucLock::Unlock(true);
    return LockWith([](const ucLock& self) { return d_crlock(self.Mode(), self.db_); }, false, "ucLock::Lock", raise);
}

bool ucLock::Unlock(bool raise)
{
    if (!held_)
        return true;
    return unlockResult(d_crfree(db_), held_, raise, __LINE__, "ucLock::Unlock");
}

// --- Set locks ---------------------------------------------------------------

ucSetLock::ucSetLock(std::uint16_t set, std::int32_t db, bool read, bool lock) : ucLock(db, read, 0), set_(set)
{
    if (lock)
        lockNow(*this, __LINE__);
}

ucSetLock::ucSetLock(std::uint16_t set, std::int32_t db, bool read, int) : ucLock(db, read, 0), set_(set) {}

ucSetLock::~ucSetLock()
{
    try {
        ucSetLock::Unlock(false);
    } catch (...) {
    }
}

bool ucSetLock::Lock(bool raise)
{
    // The held set lock is freed with d_csfree before the new request.
    ucSetLock::Unlock(true);
    return LockWith(
        [](const ucLock& self) {
            const auto& s = static_cast<const ucSetLock&>(self);
            return d_crslock(static_cast<std::int16_t>(s.set_), s.Mode(), s.db_);
        },
        true, "ucSetLock::Lock", raise);
}

bool ucSetLock::Unlock(bool raise)
{
    if (!held_)
        return true;
    return unlockResult(d_csfree(static_cast<std::int16_t>(set_), db_), held_, raise, __LINE__, "ucSetLock::Unlock");
}

ucSetOwnerLock::ucSetOwnerLock(std::uint16_t set, std::int32_t db, bool read, bool lock) : ucSetLock(set, db, read, 0)
{
    if (lock)
        lockNow(*this, __LINE__);
}

ucSetOwnerLock::~ucSetOwnerLock() = default;

bool ucSetOwnerLock::Lock(bool raise)
{
    // The owner lock shares set_ and held_ with ucSetLock, so ucSetLock::Unlock also frees it and
    // the base destructor releases it.
    ucSetLock::Unlock(true);
    return LockWith(
        [](const ucLock& self) {
            const auto& s = static_cast<const ucSetOwnerLock&>(self);
            return d_cslock(static_cast<std::int16_t>(s.set_), s.Mode(), s.db_);
        },
        true, "ucSetOwnerLock::Lock", raise);
}
