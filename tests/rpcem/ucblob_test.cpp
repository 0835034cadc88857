/*
 * Tests ucBLOB, a byte block whose length and capacity are kept apart. It checks the text form,
 * whether Assign, Append and At keep or replace storage, sources that point into the blob's own
 * bytes, and lengths that would overflow throwing std::length_error before anything changes. The
 * last test puts a ucBLOBrpc through a container, checks its byte form, and checks that reading
 * into an existing blob keeps its larger storage.
 */
#include <cstring>
#include <limits>
#include <stdexcept>

#include "rpcem/serial.h"
#include "rpcem/ucblob.h"
#include "rpcem_testutil.h"

namespace {

// Copies exactly Length bytes, so zero bytes inside the data count in comparisons.
std::string Str(const ucBLOB& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Length()); }

TEST(RpcemBlob, TextForm)
{
    const std::uint8_t bytes[] = {1, 2, 255};
    const ucBLOB b(3, bytes);
    EXPECT_EQ(b.ToString(), "{BLOB Length 3 : 0x01, 0x02, 0xFF}");
    // ToString(n) shows at most n bytes and marks the cut with an ellipsis.
    EXPECT_EQ(b.ToString(2), "{BLOB Length 3 : 0x01, 0x02 ...}");
    EXPECT_EQ(b.ToString(3), "{BLOB Length 3 : 0x01, 0x02, 0xFF}");
    EXPECT_EQ(ucBLOB().ToString(), "{Empty BLOB}");
}

TEST(RpcemBlob, AssignKeepsOrReplacesStorage)
{
    ucBLOB b(5, "abcde");
    const std::uint8_t* storage = b.Data();
    // With keep set and the current length covering the new one, the storage and capacity stay and
    // the unused bytes are zeroed.
    b.Assign(0, nullptr, true);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Data(), storage); // kept and zeroed
    EXPECT_EQ(b.Capacity(), 5u);
    EXPECT_EQ(std::memcmp(b.Data(), "\0\0\0\0\0", 5), 0);

    ucBLOB c(5, "abcde");
    c.Assign(2, "xy", true); // kept: the current length covers it, the tail is zeroed
    EXPECT_EQ(c.Capacity(), 5u);
    EXPECT_EQ(std::memcmp(c.Data(), "xy\0\0\0", 5), 0);
    c.Assign(4, "wxyz", true); // the length (2) is less than 4: new storage
    EXPECT_EQ(c.Capacity(), 4u);
    EXPECT_EQ(Str(c), "wxyz");
    // With keep false and length 0 the storage is released and Data becomes null.
    c.Assign(0, nullptr, false);
    EXPECT_EQ(c.Data(), nullptr);
    EXPECT_TRUE(c.IsEmpty());
}

TEST(RpcemBlob, AppendGrowsExactly)
{
    ucBLOB b;
    EXPECT_EQ(b.Append(2, "ab"), 2u); // an empty block is assigned
    EXPECT_EQ(b.Append(3, "cde"), 5u);
    // Capacity equals the length after each append; no spare room is reserved.
    EXPECT_EQ(b.Capacity(), 5u);
    // A null source appends zero bytes.
    EXPECT_EQ(b.Append(2, nullptr), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), 7), std::string("abcde\0\0", 7));
    ucBLOB other(1, "!");
    b.Append(other);
    EXPECT_EQ(b.Length(), 8u);
}

TEST(RpcemBlob, SelfAssignmentAndAppendFromInsideKeepTheData)
{
    ucBLOB b(4, "abcd");
    const ucBLOB& alias = b;
    b = alias;
    EXPECT_EQ(Str(b), "abcd");
    // The source lies inside the blob's own storage; the results show the old bytes were read
    // before the storage changed.
    b.Append(b);
    EXPECT_EQ(Str(b), "abcdabcd");
    b.Append(3, b.Data() + 1);
    EXPECT_EQ(Str(b), "abcdabcdbcd");
    b.Assign(3, b.Data() + 2, true);
    EXPECT_EQ(Str(b), "cda");
    const ucBLOB copy(b);
    EXPECT_EQ(Str(copy), "cda");
}

TEST(RpcemBlob, LengthArithmeticCannotWrap)
{
    ucBLOB b(2, "ab");
    // 2 plus the maximum would wrap, so it throws and the data is left as it was.
    EXPECT_THROW(b.Append(std::numeric_limits<std::uint32_t>::max(), nullptr), std::length_error);
    EXPECT_EQ(Str(b), "ab");
    EXPECT_THROW(b.At(std::numeric_limits<std::uint32_t>::max()), std::length_error);
    EXPECT_EQ(b.Length(), 2u);
}

TEST(RpcemBlob, ByteAccessGrows)
{
    ucBLOB b(2, "ab");
    *b.At(4) = 'e';
    // Writing past the end grows the block to index plus one and zero-fills the gap.
    EXPECT_EQ(b.Length(), 5u);
    EXPECT_EQ(b.Capacity(), 5u);
    EXPECT_EQ(Str(b), std::string("ab\0\0e", 5));
    *b.At(1) = 'B';
    EXPECT_EQ(b.Length(), 5u);
    // At(0) on an empty blob creates a one-byte block.
    ucBLOB empty;
    *empty.At(0) = 'x';
    EXPECT_EQ(Str(empty), "x");
}

TEST(RpcemBlob, ContainerForm)
{
    CRpcSerialFor<ucBLOBrpc> reg;
    CRpcContainer c;
    c.Put(ucBLOBrpc());
    // An empty blob is a single item, its zero length.
    EXPECT_EQ(SaveBytes(c), Hex("77 55 BC CB 01 00 00 00 08 00 00 00 00"));
    c.clear();
    c.Put(ucBLOBrpc(3, "\x01\x02\xFF"));
    EXPECT_EQ(SaveBytes(c), Hex("77 55 BC CB 02 00 00 00 08 03 00 00 00 84 03 00 00 00 01 02 FF"));
    ucBLOBrpc back(10, "0123456789");
    c.Get(back);
    EXPECT_EQ(back.ToString(), "{BLOB Length 3 : 0x01, 0x02, 0xFF}");
    // Reading a 3-byte blob into one of capacity 10 keeps the existing storage.
    EXPECT_EQ(back.Capacity(), 10u); // storage kept
}

} // namespace
