/*
 * Exercises the runtime's allocator modes, block growth and slot-clearing free, then its table of
 * numbered reentrant locks and the computer-name query. The lock tests count slot numbers from an
 * empty table in which only slot 0 exists from load, so their expected ids hold only if no earlier
 * test in the same process left slots in use.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zkrm32.h"

namespace {

TEST(Memory, ModesAllocateCopyOrRefuse)
{
    void* zero = rm_getMem(16, nullptr, RM_MEM_ZERO, nullptr, RM_TAG(1609, 1));
    ASSERT_NE(zero, nullptr);
    // A block in zero mode must match sixteen zero bytes from a freshly built vector.
    EXPECT_EQ(std::memcmp(zero, std::vector<char>(16).data(), 16), 0);

    // Mode 3 ignores the size and copies the string with its terminator.
    char* dup = static_cast<char*>(rm_getMem(0, nullptr, RM_MEM_STRDUP, "abc", 0));
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "abc");

    char* copy = static_cast<char*>(rm_getMem(3, nullptr, RM_MEM_COPY, "xyz!", 0));
    ASSERT_NE(copy, nullptr);
    // Copy mode takes exactly size bytes from the source, so only "xyz" is compared and the "!" is
    // left out.
    EXPECT_EQ(std::memcmp(copy, "xyz", 3), 0);

    // Modes 5 and 0 are refused with a null result instead of a block.
    EXPECT_EQ(rm_getMem(8, nullptr, 5, nullptr, 0), nullptr);
    EXPECT_EQ(rm_getMem(8, nullptr, 0, nullptr, 0), nullptr);

    rm_freeMemory(zero, nullptr);
    rm_freeMemory(dup, nullptr);
    rm_freeMemory(copy, nullptr);
    // Freeing null is accepted and does nothing.
    rm_freeMemory(nullptr, nullptr);
}

TEST(Memory, ExtendZeroesTheGrownTail)
{
    char* p = static_cast<char*>(rm_getMem(4, nullptr, RM_MEM_COPY, "abcd", 0));
    // The 4-byte block grows to 12 bytes, and bytes 4 to 11 must read zero.
    p = static_cast<char*>(rm_extendMem(p, 12, nullptr, 1, 8, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(p[i], 0) << i;
    rm_freeMemory(p, nullptr);
}

TEST(Memory, ZFreeClearsTheSlot)
{
    void* block = rm_getMem(8, nullptr, RM_MEM_PLAIN, nullptr, 0);
    rm_zFreeMemory(&block, nullptr);
    EXPECT_EQ(block, nullptr);
    rm_zFreeMemory(&block, nullptr); // NULL in the slot: nothing
    rm_zFreeMemory(nullptr, nullptr);
}

TEST(Locks, SlotZeroExistsAndTheSixtyFourthCreateFails)
{
    // Slot 0 is there from load: entering it twice from one thread works.
    rm_syncEnterExcl(0);
    rm_syncEnterExcl(0);
    rm_syncExitExcl(0);
    rm_syncExitExcl(0);

    std::vector<int16_t> ids;
    // Slot 0 is already taken, so 63 creates fill slots 1 to 63 in order and the table of 64 is
    // full.
    for (int i = 0; i < 63; ++i) {
        int16_t id = rm_syncCreate("x", 0, 0);
        ASSERT_EQ(id, i + 1) << "lowest empty slot first";
        ids.push_back(id);
    }
    EXPECT_EQ(rm_syncCreate("x", 0, 0), S_INSUFFNETRES);

    // A freed slot is handed out again.
    rm_syncDelete(17);
    EXPECT_EQ(rm_syncCreate("x", 0, 0), 17);

    // Ids outside the table, negative ones included, are ignored.
    rm_syncEnterExcl(S_INSUFFNETRES);
    rm_syncExitExcl(S_INSUFFNETRES);
    rm_syncEnterExcl(64);
    rm_syncDelete(-1);
    rm_syncDelete(200);
}

TEST(Locks, DeletingSlotZeroLeavesCreateWorking)
{
    // Slot 0 may be deleted like any other; the table must still hand out
    // slots afterwards instead of entering a lock that is gone.
    rm_syncDelete(0);
    rm_syncEnterExcl(0); // an empty slot is ignored
    rm_syncExitExcl(0);
    // Slot 0 is not handed out again even though it is empty: the first create after deleting it
    // gets 1.
    const int16_t first = rm_syncCreate("after", 0, 0);
    EXPECT_EQ(first, 1);
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i)
                if (rm_syncCreate("x", 0, 0) > 0)
                    ++created;
        });
    for (auto& t : threads)
        t.join();
    // Four threads of 15 creates take slots 2 to 61 once each, so the next creates get 62 and 63
    // and then the table is full.
    EXPECT_EQ(created.load(), 60) << "every slot handed out once";
    EXPECT_EQ(rm_syncCreate("x", 0, 0), 62);
    EXPECT_EQ(rm_syncCreate("x", 0, 0), 63);
    EXPECT_EQ(rm_syncCreate("x", 0, 0), S_INSUFFNETRES);
}

TEST(Locks, ReentrantForOneThreadExclusiveAcrossThreads)
{
    const int16_t id = rm_syncCreate("counter", 0, 0);
    ASSERT_GT(id, 0);

    rm_syncEnterExcl(id);
    rm_syncEnterExcl(id);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        rm_syncEnterExcl(id);
        entered = true;
        rm_syncExitExcl(id);
    });
    // The main thread has entered twice, so the other thread stays blocked through the first exit
    // and gets in only after the second.
    rm_sleep(50);
    EXPECT_FALSE(entered.load()) << "held once more than released";
    rm_syncExitExcl(id);
    rm_sleep(20);
    EXPECT_FALSE(entered.load()) << "still held once";
    rm_syncExitExcl(id);
    other.join();
    EXPECT_TRUE(entered.load());

    // Counting under the lock from several threads loses no increment.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                rm_syncEnterExcl(id);
                ++counter;
                rm_syncExitExcl(id);
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads of 10000 increments each make 40000.
    EXPECT_EQ(counter, 40000);
}

TEST(Host, ComputerNameIsCutToFifteen)
{
    char name[64];
    uint32_t size = sizeof name;
    // A nonzero result means success, and size then holds the name's length without its
    // terminator.
    ASSERT_NE(rm_GetComputerName(name, &size), 0);
    EXPECT_LE(size, 15u);
    EXPECT_EQ(std::strlen(name), size);

    uint32_t tiny = 1;
    // A one-byte buffer fails, and size is set to the length plus one for the terminator.
    EXPECT_EQ(rm_GetComputerName(name, &tiny), 0);
    EXPECT_EQ(tiny, size + 1) << "reports the size it needs";
}

} // namespace
