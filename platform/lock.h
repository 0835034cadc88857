// Re-entrant exclusive locks (the critical sections of the original platform).
#pragma once

#include <mutex>

namespace zvk::platform {

// A lock that the thread holding it may enter again; every enter must be
// matched by an exit from the same thread.
class CriticalSection {
public:
    void enter() { mutex_.lock(); }
    bool tryEnter() { return mutex_.try_lock(); }
    void exit() { mutex_.unlock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { enter(); }
    void unlock() { exit(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace zvk::platform
