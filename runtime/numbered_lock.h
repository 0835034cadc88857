// The guards of the runtime's numbered locks (rm_syncCreate and its
// table), for the libraries above the runtime. Header only: each library
// keeps its own lazily created locks.
//
// Lock order (see the lock table in runtime/memory.cpp): lock 0 first, then
// a session's call lock, then the libraries' numbered table locks, then the
// network layer's. Creating a numbered lock enters lock 0, so nothing creates
// one while holding any other lock but lock 0 itself; LazyNumberedLock keeps
// to that by creating its lock before it enters it, with nothing else held
// by this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/lock.h"
#include "zkrm32.h"

namespace zvk::runtime {

// The process-wide lock, slot 0 of the table.
inline constexpr std::int16_t kGlobalLock = 0;

// Holds numbered lock `id` for its lifetime. An id below 0 (a lock that was
// not made, or was deleted) is no lock at all.
class NumberedLockGuard {
public:
    explicit NumberedLockGuard(std::int16_t id) : id_(id)
    {
        if (id_ >= 0)
            rm_syncEnterExcl(id_);
    }
    ~NumberedLockGuard()
    {
        if (id_ >= 0)
            rm_syncExitExcl(id_);
    }
    NumberedLockGuard(const NumberedLockGuard&) = delete;
    NumberedLockGuard& operator=(const NumberedLockGuard&) = delete;

private:
    std::int16_t id_;
};

// Holds a process-long mutex, then numbered lock `id` as it reads under the
// mutex: a table guarded by a numbered lock that may be deleted (its owner
// sets the id to -1 under the same mutex) stays guarded by the mutex.
class MutexThenNumberedLock {
public:
    MutexThenNumberedLock(std::mutex& mutex, const std::int16_t& id) : mutex_(mutex), numbered_(id) {}

private:
    std::lock_guard<std::mutex> mutex_;
    NumberedLockGuard numbered_;
};

// Holds lock 0, the process-wide lock, for its lifetime.
class GlobalLockGuard : public NumberedLockGuard {
public:
    GlobalLockGuard() : NumberedLockGuard(kGlobalLock) {}
};

// A numbered lock made on first use (under lock 0, so that two first users
// make one lock) and kept for the life of the process. When the table has no
// slot left, a re-entrant lock of this object's own stands in for it.
// Define it at namespace scope: it must outlive every guard.
class LazyNumberedLock {
public:
    explicit LazyNumberedLock(const char* name) : name_(name) {}
    LazyNumberedLock(const LazyNumberedLock&) = delete;
    LazyNumberedLock& operator=(const LazyNumberedLock&) = delete;

    // Holds the lock for its lifetime; the thread holding it may enter it
    // again.
    class Guard {
    public:
        explicit Guard(LazyNumberedLock& lock) : lock_(lock), id_(lock.ensure())
        {
            if (id_ == kOwnLock)
                lock_.own_.enter();
            else
                rm_syncEnterExcl(static_cast<std::int16_t>(id_));
        }
        ~Guard()
        {
            if (id_ == kOwnLock)
                lock_.own_.exit();
            else
                rm_syncExitExcl(static_cast<std::int16_t>(id_));
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        LazyNumberedLock& lock_;
        std::uint16_t id_;
    };

private:
    static constexpr std::uint16_t kNoLock = 0xFFFF;
    // Kept in place of a slot number when the table had no slot left.
    static constexpr std::uint16_t kOwnLock = 0xFFFE;

    std::uint16_t ensure()
    {
        std::uint16_t id = id_.load(std::memory_order_acquire);
        if (id != kNoLock)
            return id;
        GlobalLockGuard global;
        id = id_.load(std::memory_order_acquire);
        if (id == kNoLock) {
            const std::int16_t created = rm_syncCreate(name_, 1, 0);
            id = created > 0 ? static_cast<std::uint16_t>(created) : kOwnLock;
            id_.store(id, std::memory_order_release);
        }
        return id;
    }

    const char* name_;
    std::atomic<std::uint16_t> id_{kNoLock};
    platform::CriticalSection own_;
};

} // namespace zvk::runtime
