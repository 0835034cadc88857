// Record and set locks with a bounded retry, used as scoped guards: the
// destructor frees a lock that the object holds.
//
// A request answered "unavailable" (5) is tried again up to 10 times, 100 ms
// apart. Accepted: 0 and 11 (held), 15 and -45 (nothing to free); set locks
// also accept 1.
#pragma once

#include <cstdint>

#include "zvk_base.h"

class ZVK_EXPORT ucLock {
public:
    static constexpr int kRetries = 10;
    static constexpr std::uint32_t kRetryMs = 100;

    // A record lock ("r" when read is set, else "w"); lockNow locks at once
    // (raising on failure).
    ucLock(std::int32_t db, bool read, bool lockNow = true);
    ucLock(const ucLock&) = delete;
    ucLock& operator=(const ucLock&) = delete;
    virtual ~ucLock();

    // Frees a lock still held, then locks. True when accepted; else false,
    // or CUsrvLiteEx of kind 3 with the status when `raise` is set.
    virtual bool Lock(bool raise = true);
    // Frees a held lock (0 and -26 count as freed).
    virtual bool Unlock(bool raise = true);

    bool IsHeld() const { return held_ != 0; }
    bool IsRead() const { return read_ != 0; }

protected:
    // For the derived locks: no lock at construction.
    ucLock(std::int32_t db, bool read, int);
    using Request = std::int16_t (*)(const ucLock& self);
    bool LockWith(Request request, bool acceptEos, const char* function, bool raise);
    const char* Mode() const { return read_ ? "r" : "w"; }

    std::int32_t db_;
    std::uint8_t read_;
    std::uint8_t held_ = 0;
};

// A lock of a set's current record.
class ZVK_EXPORT ucSetLock : public ucLock {
public:
    ucSetLock(std::uint16_t set, std::int32_t db, bool read, bool lockNow = true);
    ~ucSetLock() override;

    bool Lock(bool raise = true) override;
    bool Unlock(bool raise = true) override;

    std::uint16_t GetSet() const { return set_; }

protected:
    ucSetLock(std::uint16_t set, std::int32_t db, bool read, int);

    std::uint16_t set_;
};

// A lock of a set's current owner; freed as a set lock.
class ZVK_EXPORT ucSetOwnerLock : public ucSetLock {
public:
    ucSetOwnerLock(std::uint16_t set, std::int32_t db, bool read, bool lockNow = true);
    ~ucSetOwnerLock() override;

    bool Lock(bool raise = true) override;
};
