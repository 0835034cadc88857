#include "runtime/numbered_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zkrm32.h"

namespace {

using zvk::runtime::GlobalLockGuard;
using zvk::runtime::LazyNumberedLock;
using zvk::runtime::NumberedLockGuard;

// Whether another thread can enter numbered lock `id` within a short while.
bool otherThreadEnters(std::int16_t id)
{
    std::atomic<bool> entered{false};
    std::thread other([&] {
        rm_syncEnterExcl(id);
        entered = true;
        rm_syncExitExcl(id);
    });
    rm_sleep(50);
    const bool result = entered.load();
    other.join(); // the caller releases before this returns only when it was free
    return result;
}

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
        EXPECT_TRUE(otherThreadEnters(id));
    }
    std::atomic<bool> entered{false};
    std::thread other;
    {
        NumberedLockGuard guard(id);
        other = std::thread([&] {
            rm_syncEnterExcl(id);
            entered = true;
            rm_syncExitExcl(id);
        });
        rm_sleep(50);
        EXPECT_FALSE(entered.load()) << "held by the guard";
    }
    other.join();
    EXPECT_TRUE(entered.load()) << "released with the guard";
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
    EXPECT_TRUE(otherThreadEnters(0)) << "lock 0 released";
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
