// The container keeps its values in their binary form: the end values that
// front() and back() hand out are written back, changed, at the next
// operation; a value moved out of the container owns its bytes; a long
// queue keeps its order while it drops what it has given out; wire forms that spell out a word the
// writer leaves out are kept as the writer would put them.
#include <cstring>
#include <functional>
#include <string>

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

// A typed put of a plain value leaves the container's note of where its last
// value starts behind; back() finds the last value from that note wherever
// it was left: before the front, in bytes dropped from before the front,
// or carried over by a copy, an assignment or an append.
TEST(RpcemContainerSlots, BackFindsTheLastValueAfterPlainPuts)
{
    // A string (whose offset is noted), then 0 .. n - 1 put as plain ints.
    const auto stringThenInts = [](std::int32_t n) {
        CRpcContainer c;
        c.Put(std::string("head"));
        for (std::int32_t i = 0; i < n; ++i)
            c.Put(i);
        return c;
    };
    // Takes the string and `ints` ints from the front.
    const auto take = [](CRpcContainer& c, std::int32_t ints) {
        std::string s;
        c.Get(s);
        std::int32_t v = -1;
        for (std::int32_t i = 0; i < ints; ++i) {
            c.Get(v);
            ASSERT_EQ(v, i);
        }
    };
    struct Case {
        const char* name;
        std::function<CRpcContainer()> build;
        std::int32_t last;
        std::size_t size;
    };
    const Case cases[] = {
        {"ints after a string", [&] { return stringThenInts(5); }, 4, 6},
        {"ints only",
         [] {
             CRpcContainer c;
             for (std::int32_t i = 0; i < 3; ++i)
                 c.Put(i);
             return c;
         },
         2, 3},
        {"front past the noted value",
         [&] {
             CRpcContainer c = stringThenInts(10);
             take(c, 6);
             return c;
         },
         9, 4},
        {"front at the last value",
         [&] {
             CRpcContainer c = stringThenInts(10);
             take(c, 9);
             return c;
         },
         9, 1},
        // The gets leave 10 000 bytes before the front, more than half the
        // buffer: the puts that fill it drop them.
        {"bytes before the front dropped",
         [&] {
             CRpcContainer c = stringThenInts(3000);
             take(c, 2000);
             for (std::int32_t i = 3000; i < 6000; ++i)
                 c.Put(i);
             return c;
         },
         5999, 4000},
        {"copied",
         [&] {
             CRpcContainer c = stringThenInts(10);
             take(c, 3);
             const CRpcContainer copy(c);
             return copy;
         },
         9, 7},
        {"assigned",
         [&] {
             CRpcContainer c = stringThenInts(10);
             take(c, 3);
             CRpcContainer other;
             other.Put(std::string("old"));
             other = c;
             return other;
         },
         9, 7},
        {"appended",
         [&] {
             CRpcContainer c = stringThenInts(10);
             take(c, 3);
             CRpcContainer joined;
             joined.Put(std::string("first"));
             joined.Append(c);
             return joined;
         },
         9, 8},
        {"appended to itself",
         [&] {
             CRpcContainer c = stringThenInts(4);
             take(c, 1);
             c.Append(c);
             return c;
         },
         3, 6},
    };
    for (const Case& k : cases) {
        CRpcContainer c = k.build();
        ASSERT_EQ(c.size(), k.size) << k.name;
        std::int32_t v = -1;
        c.back().Read(7, 4, 1, &v);
        EXPECT_EQ(v, k.last) << k.name;
        // Asked again, and after one more plain put.
        c.back().Read(7, 4, 1, &v);
        EXPECT_EQ(v, k.last) << k.name;
        c.Put(std::int32_t{-7});
        c.back().Read(7, 4, 1, &v);
        EXPECT_EQ(v, -7) << k.name;
        // Read through to the end: the value before the new one is the
        // last one found.
        std::string s;
        std::int32_t previous = -1;
        while (c.size() > 1) {
            if (c.front().Tag() == kRpcTagString) {
                c.Get(s);
            } else {
                c.Get(previous);
            }
        }
        EXPECT_EQ(previous, k.last) << k.name;
    }
}

// A typed put of a plain value while an end value is handed out writes that
// value back first, whichever end it is, changed or not, handed out by a
// const container or not; the puts after it go on at the end.
TEST(RpcemContainerSlots, APlainPutWritesAHandedOutValueBackFirst)
{
    struct Case {
        bool front;
        bool change;
        bool asConst;
    };
    const Case cases[] = {
        {true, false, false}, {true, true, false}, {false, false, false},
        {false, true, false}, {true, false, true}, {false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "front " << k.front << " change " << k.change << " const " << k.asConst);
        CRpcContainer c;
        c.Put(std::int32_t{1}).Put(std::int32_t{2});
        CRpcContainer expected;
        if (k.asConst) {
            const CRpcContainer& view = c;
            EXPECT_EQ((k.front ? view.front() : view.back()).Tag(), 7);
        } else {
            CRpcParam& p = k.front ? c.front() : c.back();
            if (k.change)
                p.Set(kRpcTagBytes, 1, 3, "abc");
        }
        for (int i = 1; i <= 2; ++i) {
            if (k.change && k.front == (i == 1))
                expected.PutBytes("abc", 1, 3);
            else
                expected.Put(std::int32_t{i});
        }
        c.Put(std::int32_t{3});
        std::int32_t v = 0;
        c.back().Read(7, 4, 1, &v);
        EXPECT_EQ(v, 3);
        for (std::int32_t i = 4; i < 40; ++i)
            c.Put(i);
        for (std::int32_t i = 3; i < 40; ++i)
            expected.Put(i);
        EXPECT_EQ(SaveBytes(c), SaveBytes(expected));
    }
}

// The buffer under a container: writes in place, once opened, stay open
// across every change of its allocation and see exactly its room; once
// closed they see none until opened again.
TEST(RpcemContainerSlots, WritesInPlaceFollowTheBuffersRoom)
{
    using rpcem_detail::ByteBuffer;
    // More than any step below reads from it.
    std::vector<std::uint8_t> source(1 << 16, 5);
    const std::uint8_t* bytes = source.data();
    struct Step {
        const char* name;
        std::function<void(ByteBuffer&)> apply;
    };
    const Step steps[] = {
        {"reserve", [](ByteBuffer& b) { b.reserve(100); }},
        {"extend past the room", [](ByteBuffer& b) { b.extend(b.room() + 50)[0] = 9; }},
        {"append past the room",
         [&](ByteBuffer& b) {
             ASSERT_LT(b.room(), source.size());
             b.append(bytes, b.room() + 1);
         }},
        {"append of its own bytes", [](ByteBuffer& b) { b.append(b.data(), b.size()); }},
        {"gap", [](ByteBuffer& b) { b.insertGap(1, b.room() + 7); }},
        {"erase", [](ByteBuffer& b) { b.erase(0, b.size() / 2); }},
        {"assign of more than the capacity",
         [&](ByteBuffer& b) {
             ASSERT_LT(b.capacity(), source.size());
             b.assign(bytes, b.capacity() + 1);
         }},
        {"assign of less", [&](ByteBuffer& b) { b.assign(bytes, 3); }},
        {"truncate", [](ByteBuffer& b) { b.truncate(1); }},
        {"clear", [](ByteBuffer& b) { b.clear(); }},
    };
    const auto check = [](const ByteBuffer& b, bool open, const char* name) {
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, b.room(), b.room() + 1})
            EXPECT_EQ(b.openRoom(n), open && b.room() >= n) << name << ", " << n << " of " << b.room();
    };
    for (const bool open : {true, false}) {
        ByteBuffer b;
        b.append(bytes, 10);
        if (open)
            b.openWrites();
        else
            b.closeWrites();
        check(b, open, "start");
        for (const Step& step : steps) {
            step.apply(b);
            check(b, open, step.name);
        }
        // Swapped with a buffer of the other kind, each takes the other's.
        ByteBuffer other;
        other.reserve(5000);
        if (!open)
            other.openWrites();
        b.swap(other);
        check(b, !open, "swapped in");
        check(other, open, "swapped out");
    }
    ByteBuffer b;
    b.openWrites(); // nothing allocated: no room yet
    EXPECT_FALSE(b.openRoom(1));
}

} // namespace
