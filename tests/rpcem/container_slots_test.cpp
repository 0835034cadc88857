// The container keeps its values in their binary form: the end values that
// front() and back() hand out are written back, changed, at the next
// operation; a value moved out of the container owns its bytes; a long
// queue keeps its order while it drops what it has given out; wire forms that spell out a word the
// writer leaves out are kept as the writer would put them.
#include <cstring>

#include "rpcem_testutil.h"

namespace {

const Bytes kMagic = Hex("77 55 BC CB");

TEST(RpcemContainerSlots, ChangesThroughFrontAndBackReachTheNextOperation)
{
    CRpcContainer c;
    c.Put(std::int32_t{1}).Put(std::int32_t{2}).Put(std::int32_t{3});
    // Both ends changed, the front one to a longer value: the back one
    // moves with it.
    const short three[] = {7, 8, 9};
    c.front().Set(5, 2, 3, three);
    const std::int32_t last = 0x0A0B0C0D;
    c.back().Set(8, 4, 1, &last);
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("03 00 00 00 85 03 00 00 00 07 00 08 00 09 00"
                                         " 07 02 00 00 00 08 0D 0C 0B 0A"));
    // Read back through every path.
    std::int16_t shorts[3] = {};
    c.GetArray(shorts, 3);
    EXPECT_EQ(shorts[2], 9);
    EXPECT_EQ(c.front().Count(), 1);
    std::uint32_t tail = 0;
    c.pop_front();
    c.Get(tail);
    EXPECT_EQ(tail, 0x0A0B0C0Du);
    EXPECT_TRUE(c.empty());
}

TEST(RpcemContainerSlots, OneValueIsBothFrontAndBack)
{
    CRpcContainer c;
    c.Put(std::int32_t{1});
    CRpcParam& f = c.front();
    CRpcParam& b = c.back();
    EXPECT_EQ(&f, &b);
    const std::int32_t v = 42;
    f.Set(7, 4, 1, &v);
    EXPECT_EQ(b.Data()[0], 42);
    std::int32_t got = 0;
    std::int32_t tag = 0, size = 0, count = 0;
    c.PeekFront(tag, size, count);
    EXPECT_EQ(tag, 7);
    c.Get(got);
    EXPECT_EQ(got, 42);
}

TEST(RpcemContainerSlots, ChangesReachCopiesAppendsAndPushBack)
{
    CRpcContainer c;
    c.Put(std::int32_t{1}).Put(std::int32_t{2});
    c.front().Set(kRpcTagBytes, 1, 3, "abc");
    const CRpcContainer copy(c);
    CRpcContainer joined;
    joined.Append(c);
    const Bytes expected = kMagic + Hex("02 00 00 00 C1 01 00 00 00 03 00 00 00 61 62 63 07 02 00 00 00");
    EXPECT_EQ(SaveBytes(copy), expected);
    EXPECT_EQ(SaveBytes(joined), expected);
    // A value of the container pushed onto it, the container's own bytes
    // moving meanwhile.
    c.back().Set(kRpcTagBytes, 1, 2, "xy");
    c.push_back(c.back());
    c.push_back(c.front());
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("04 00 00 00 C1 01 00 00 00 03 00 00 00 61 62 63"
                                         " C1 01 00 00 00 02 00 00 00 78 79"
                                         " C1 01 00 00 00 02 00 00 00 78 79"
                                         " C1 01 00 00 00 03 00 00 00 61 62 63"));
}

TEST(RpcemContainerSlots, AValueMovedOrCopiedOutOwnsItsBytes)
{
    CRpcContainer c;
    std::vector<std::uint8_t> block(100000);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 13);
    c.PutBytes(block.data(), 1, static_cast<std::int32_t>(block.size()));
    c.Put(std::int32_t{5});
    const CRpcParam copied = c.front();
    CRpcParam moved = std::move(c.front());
    // The container's value was moved from, as a held value would be.
    EXPECT_EQ(c.front().Count(), 0);
    c.clear();
    c.Put(std::string(200000, 'z')); // new bytes where the old ones were
    ASSERT_EQ(moved.Data().size(), block.size());
    EXPECT_EQ(std::memcmp(moved.Data().data(), block.data(), block.size()), 0);
    EXPECT_EQ(std::memcmp(copied.Data().data(), block.data(), block.size()), 0);
}

TEST(RpcemContainerSlots, ALongQueueKeepsItsOrderAndDropsWhatItGaveOut)
{
    CRpcContainer queue;
    std::int32_t next = 0, expected = 0, v = 0;
    for (int round = 0; round < 20000; ++round) {
        queue.Put(next++).Put(std::string(round % 7, 's'));
        if (round % 3 != 2) {
            queue.Get(v);
            ASSERT_EQ(v, expected++);
            std::string s;
            queue.Get(s);
        }
    }
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(2 * (next - expected)));
    // What was given out is not saved: the bytes are those of the values left.
    CRpcContainer fresh;
    for (std::int32_t i = expected; i < next; ++i)
        fresh.Put(i).Put(std::string(i % 7, 's'));
    const Bytes saved = SaveBytes(queue);
    EXPECT_EQ(saved, SaveBytes(fresh));
    CRpcContainer loaded = LoadBytes(saved);
    while (!loaded.empty()) {
        loaded.Get(v);
        ASSERT_EQ(v, expected++);
        std::string s;
        loaded.Get(s);
    }
    EXPECT_EQ(expected, next);
}

TEST(RpcemContainerSlots, LoadedRedundantWordsAreSavedAsTheWriterPutsThem)
{
    // An int32 with its table size spelled out, a single short with a
    // count of 1, then a canonical one.
    const Bytes wire = kMagic + Hex("03 00 00 00 47 04 00 00 00 05 00 00 00"
                                    " 85 01 00 00 00 06 00 07 07 00 00 00");
    CRpcContainer c = LoadBytes(wire);
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("03 00 00 00 07 05 00 00 00 05 06 00 07 07 00 00 00"));
    std::int32_t tag = 0, size = 0, count = 0;
    c.back();
    c.PeekFront(tag, size, count);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(c.back().Data()[0], 7);
}

TEST(RpcemContainerSlots, AFailedLoadKeepsValuesAndPendingChanges)
{
    CRpcContainer c;
    c.Put(std::int32_t{1}).Put(std::int32_t{2});
    const std::int32_t nine = 9;
    c.front().Set(7, 4, 1, &nine);
    // The second value claims more bytes than there are.
    const Bytes bad = kMagic + Hex("02 00 00 00 07 01 00 00 00 C1 01 00 00 00 FF 00 00 00 01");
    std::uint32_t n = static_cast<std::uint32_t>(bad.size());
    EXPECT_EQ(Thrown([&] { c.rawLoad(bad.data(), n); }).GetCode(), RPC_ERR_BUFFER);
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("02 00 00 00 07 09 00 00 00 07 02 00 00 00"));
}

TEST(RpcemContainerSlots, ValuesPastTheEndOfTheBytesAreNotRead)
{
    // Two values announced, the bytes end after the first (the vector holds
    // exactly these bytes, so a read past them is caught under the sanitizer).
    const Bytes cases[] = {
        kMagic + Hex("02 00 00 00 07 01 00 00 00"),
        kMagic + Hex("03 00 00 00 0B 01 0B 01"),
    };
    for (const Bytes& wire : cases) {
        const Bytes exact(wire.begin(), wire.end());
        CRpcContainer c;
        std::uint32_t n = static_cast<std::uint32_t>(exact.size());
        EXPECT_EQ(Thrown([&] { c.rawLoad(exact.data(), n); }).GetCode(), RPC_ERR_BUFFER);
        EXPECT_TRUE(c.empty());
    }
}

} // namespace
