#include "runtime/numbered_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zkrm32.h"

namespace {

using zvk::runtime::GlobalLockGuard;
using zvk::runtime::LazyNumberedLock;
using zvk::runtime::MutexThenNumberedLock;
using zvk::runtime::NumberedLockGuard;

// A thread that enters numbered lock `id` once and leaves it again.
class Contender {
public:
    explicit Contender(std::int16_t id) : id_(id), thread_([this] { run(); }) {}
    ~Contender()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Whether it got in within 50 ms (the lock was free, or freed meanwhile).
    bool inSoon()
    {
        rm_sleep(50);
        return entered_.load();
    }
    // Whether it got in once it is done; call only once the lock is free.
    bool inAtLast()
    {
        thread_.join();
        return entered_.load();
    }

private:
    void run()
    {
        rm_syncEnterExcl(id_);
        entered_ = true;
        rm_syncExitExcl(id_);
    }

    std::int16_t id_;
    std::atomic<bool> entered_{false};
    std::thread thread_;
};

// Counts from several threads under the lock; no increment may be lost.
int countUnder(LazyNumberedLock& lock)
{
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                LazyNumberedLock::Guard outer(lock);
                LazyNumberedLock::Guard inner(lock); // re-entered by its holder
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    return counter;
}

TEST(NumberedLock, GuardHoldsItsLockAndANegativeIdIsNone)
{
    const std::int16_t id = rm_syncCreate("held", 0, 0);
    ASSERT_GT(id, 0);
    {
        NumberedLockGuard guard(-1);
        EXPECT_TRUE(Contender(id).inAtLast());
    }
    std::optional<Contender> other;
    {
        NumberedLockGuard guard(id);
        other.emplace(id);
        EXPECT_FALSE(other->inSoon()) << "held by the guard";
    }
    EXPECT_TRUE(other->inAtLast()) << "released with the guard";
}

TEST(NumberedLock, MutexThenTheNumberedLockItReadsUnderIt)
{
    std::mutex mutex;
    std::int16_t id = -1; // deleted, or not made yet
    {
        MutexThenNumberedLock guard(mutex, id);
        EXPECT_FALSE(mutex.try_lock());
    }
    ASSERT_TRUE(mutex.try_lock());
    id = rm_syncCreate("made", 0, 0); // the owner sets it under the mutex
    mutex.unlock();
    ASSERT_GT(id, 0);
    std::optional<Contender> other;
    {
        MutexThenNumberedLock guard(mutex, id);
        other.emplace(id);
        EXPECT_FALSE(other->inSoon()) << "the numbered lock is held too";
    }
    EXPECT_TRUE(other->inAtLast());
}

TEST(NumberedLock, FirstUsersRacingMakeOneLock)
{
    LazyNumberedLock lock("race");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] { LazyNumberedLock::Guard guard(lock); });
    for (auto& t : threads)
        t.join();
    // The lock took slot 1, once; the next free slot is 2.
    EXPECT_EQ(rm_syncCreate("next", 0, 0), 2);
    EXPECT_EQ(countUnder(lock), 40000);
}

TEST(NumberedLock, MadeWhileTheGlobalLockIsHeldByTheSameThread)
{
    // Lock 0 comes first in the lock order: a holder of it may make the lock.
    LazyNumberedLock lock("under0");
    {
        GlobalLockGuard global;
        LazyNumberedLock::Guard guard(lock);
    }
    EXPECT_TRUE(Contender(0).inAtLast()) << "lock 0 released";
    EXPECT_EQ(rm_syncCreate("next", 0, 0), 2);
}

TEST(NumberedLock, AFullTableFallsBackToALockOfItsOwn)
{
    while (rm_syncCreate("filler", 0, 0) > 0) {
    }
    LazyNumberedLock lock("late");
    EXPECT_EQ(countUnder(lock), 40000);
}

} // namespace
