// Packed output values and array blocks: the server's writers pinned by
// bytes written from the layouts, the client's readers against malformed
// input from tables, and the RPC_ArrParam view.
#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "devserver/em_outputs.h"
#include "platform/ui.h"
#include "rpclink/packed.h"
#include "rpclink9.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace platform = zvk::platform;

// Least significant byte first, whatever the host's byte order.
Bytes le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 32-byte signature that opens every array block; the count and flags words follow it, and
// then the elements.
const Bytes kSignature = {0xff, 0xdd, 0x1f, 0xdd, 0xff, 0xdd, 0xdd, 0xff, 0x3f, 0xdd, 0xf1,
                          0xdd, 0xf9, 0xad, 0xdd, 0x2f, 0xff, 0xdd, 0x1f, 0xdd, 0xff, 0xdd,
                          0xdd, 0xff, 0x3f, 0xdd, 0xf1, 0xdd, 0xf9, 0xad, 0xdd, 0x2f};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic bytes that repeat every 13 and rise by one every 1000, so they compress without
// being constant; for 70000 bytes the largest is 12 + 69 = 81.
Bytes sample(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7) % 13 + (i / 1000));
    return b;
}

TEST(ArrayBlock, WriterFollowsTheLayout)
{
    const Bytes block = zvk::dev::arrayBlock({text("hello"), text("abc")}, 1);
    // Layout: signature, count, flags, then for each element two zero words, the length and the
    // bytes.
    const Bytes expected = cat({kSignature, le32(2), le32(1), le32(0), le32(0), le32(5), text("hello"), le32(0),
                                le32(0), le32(3), text("abc")});
    EXPECT_EQ(block, expected);
    EXPECT_TRUE(RPC_HasArraySignature(block.data(), static_cast<std::uint32_t>(block.size())));
}

TEST(ArrayBlock, ViewIndexesElementsAt52AndAfter)
{
    Bytes block = zvk::dev::arrayBlock({text("hello"), text("abc")}, 1);
    RPC_ArrParam view;
    ASSERT_TRUE(view.InitElemList(block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_EQ(view.GetCount(), 2u);
    EXPECT_EQ(view.IsOutOfMemory(), 1);
    EXPECT_EQ(view.GetArrayDesc().count, 2u);
    EXPECT_EQ(view.GetArrayDesc().flags, 1u);
    // The first element starts at 32 + 4 + 4 + 12 = 52, and the second at 52 + 5 + 12 = 69, after
    // "hello" and its own 12-byte header.
    EXPECT_EQ(static_cast<std::uint8_t*>(view.GetElem(0)), block.data() + 52);
    EXPECT_EQ(static_cast<std::uint8_t*>(view[1]), block.data() + 69);
    EXPECT_EQ(view.GetLen(0), 5u);
    EXPECT_EQ(view.GetLen(1), 3u);
    // Indexes not below the count, or negative, give nothing.
    EXPECT_EQ(view.GetElem(2), nullptr);
    EXPECT_EQ(view.GetElem(-1), nullptr);
    EXPECT_EQ(view.GetLen(2), 0u);
}

TEST(ArrayBlock, AnEmptyViewShowsTheBoxAndGivesNothing)
{
    platform::ui_script::use();
    const Bytes empty = zvk::dev::arrayBlock({});
    RPC_ArrParam none;
    RPC_ArrParam zero;
    ASSERT_TRUE(zero.InitElemList(const_cast<std::uint8_t*>(empty.data()), static_cast<std::uint32_t>(empty.size())));
    // A view that was never initialized and a view over a block with no elements behave alike:
    // count 0 and no element.
    for (RPC_ArrParam* view : {&none, &zero}) {
        EXPECT_EQ(view->GetCount(), 0u);
        EXPECT_EQ(view->GetElem(0), nullptr);
    }
    // Between them, the two views raise exactly two boxes, all with the error icon.
    const auto shown = platform::ui_script::shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) {
        EXPECT_EQ(box.text, "YOU HAVE BIG PROBLEM");
        EXPECT_EQ(box.caption, "Nothing in RPC_ArrParam.");
        EXPECT_EQ(box.style, platform::MB_ICONERROR);
    }
}

TEST(ArrayBlock, MalformedBlocksAreNeverReadPast)
{
    const Bytes good = zvk::dev::arrayBlock({text("hello"), text("abc")});
    // Each block is too short or states lengths it cannot hold. A header needs 40 bytes, so 39
    // fail; adding 0xfffffff8 to the element's offset would wrap in 32-bit arithmetic.
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"shorter than its header", Bytes(kSignature.begin(), kSignature.end())},
        {"39 bytes", cat({kSignature, le32(0), Bytes(3, 0)})},
        {"count without elements", cat({kSignature, le32(1), le32(0)})},
        {"count the block cannot hold", cat({kSignature, le32(0x40000000), le32(0), Bytes(24, 0)})},
        {"element header cut", cat({kSignature, le32(1), le32(0), le32(0), le32(0)})},
        {"element past the end", cat({kSignature, le32(1), le32(0), le32(0), le32(0), le32(6), text("hello")})},
        {"length near 2^32", cat({kSignature, le32(1), le32(0), le32(0), le32(0), le32(0xfffffff8u), text("x")})},
        {"second element past the end", Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the block's bytes, so that a read past it is seen
        // by the address sanitizer.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.block.size()]);
        std::memcpy(exact.get(), c.block.data(), c.block.size());
        RPC_ArrParam view;
        // Every malformed block is refused, and the view is left with nothing to index.
        EXPECT_FALSE(view.InitElemList(exact.get(), static_cast<std::uint32_t>(c.block.size())));
        EXPECT_EQ(view.GetCount(), 0u);
        EXPECT_EQ(view.GetLen(0), 0u);
    }
}

TEST(PackedOutput, WriterFollowsTheLayoutAndUnpacksWithBareLzo)
{
    const Bytes data = sample(5000);
    // The value is flag byte 1, the raw length, the packed length and a bare LZO1X stream, so
    // lzo1x_decompress_safe alone can unpack the stream.
    const Bytes value = zvk::dev::packedOutput(data);
    ASSERT_GT(value.size(), 9u);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(Bytes(value.begin() + 1, value.begin() + 5), le32(5000));
    EXPECT_EQ(Bytes(value.begin() + 5, value.begin() + 9), le32(static_cast<std::uint32_t>(value.size() - 9)));
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    Bytes out(5000);
    lzo_uint n = out.size();
    ASSERT_EQ(lzo1x_decompress_safe(value.data() + 9, value.size() - 9, out.data(), &n, nullptr), LZO_E_OK);
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(out, data);
    // rawOutput is flag byte 0 followed by the bytes unchanged.
    EXPECT_EQ(zvk::dev::rawOutput(text("ab")), (Bytes{0, 'a', 'b'}));
}

TEST(PackedOutput, UnpacksWhatTheServerPacks)
{
    // Sizes from 0 up to past 65535, each packed by the server's lzoPack and read back by
    // unpackOutput.
    for (const std::size_t n : {0u, 1u, 100u, 70000u}) {
        SCOPED_TRACE(n);
        const Bytes data = sample(n);
        const Bytes block = zvk::dev::lzoPack(data);
        zvk::rpclink::Unpacked out;
        ASSERT_EQ(zvk::rpclink::unpackOutput(block.data(), block.size(), out), 0);
        ASSERT_EQ(out.size, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data.get()));
    }
    // A run of zeros, the best case of the compressor, stays within the
    // expansion that the reader allows.
    const Bytes zeros(1 << 20, 0);
    const Bytes block = zvk::dev::lzoPack(zeros);
    zvk::rpclink::Unpacked out;
    EXPECT_EQ(zvk::rpclink::unpackOutput(block.data(), block.size(), out), 0);
    EXPECT_EQ(out.size, zeros.size());
}

TEST(PackedOutput, MalformedValuesFailWithTheUnpackingCode)
{
    const Bytes data = sample(300);
    const Bytes good = zvk::dev::lzoPack(data);
    // lzoPack's block is the raw length, the packed length and then the stream; stream keeps only
    // the stream, so the cases can pair it with wrong lengths.
    const Bytes stream(good.begin() + 8, good.end());
    const auto packedLen = static_cast<std::uint32_t>(stream.size());
    // 0xfffffff9 plus the 8-byte header wraps to 1 in 32 bits; 299 and 301 differ from the 300
    // bytes the stream really unpacks to.
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"empty", {}},
        {"shorter than its header", Bytes(good.begin(), good.begin() + 7)},
        {"packed length beyond the bytes", cat({le32(300), le32(packedLen + 1), stream})},
        {"packed length near 2^32", cat({le32(300), le32(0xfffffff9u), stream})},
        {"longer result than stated", cat({le32(299), le32(packedLen), stream})},
        {"shorter result than stated", cat({le32(301), le32(packedLen), stream})},
        {"stream cut", cat({le32(300), le32(packedLen - 2), Bytes(stream.begin(), stream.end() - 2)})},
        {"garbage", cat({le32(300), le32(6), Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}})},
        {"stated length past any expansion", cat({le32(0xffffffffu), le32(packedLen), stream})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than the block, so even the empty case has a buffer; only c.block.size()
        // is passed to the reader.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.block.size() + 1]);
        if (!c.block.empty())
            std::memcpy(exact.get(), c.block.data(), c.block.size());
        zvk::rpclink::Unpacked out;
        EXPECT_EQ(zvk::rpclink::unpackOutput(exact.get(), c.block.size(), out), zvk::rpclink::kUnpackData);
        // A failed unpack leaves no buffer behind.
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(GlobalMemory, LockUnlockAndReallocKeepTheContract)
{
    // AMEM_GHND gives 16 zero-filled bytes that are not locked until MemLock, so GetMem is null
    // before then.
    AMemGlobal mem(AMEM_GHND, 16);
    EXPECT_FALSE(mem.IsLock());
    EXPECT_EQ(mem.GetMem(), nullptr);
    auto* p = static_cast<std::uint8_t*>(mem.MemLock());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::accumulate(p, p + 16, 0), 0); // zero-filled
    p[3] = 9;
    // Copying a locked block gives a locked copy with its own memory and the same contents.
    AMemGlobal copy(mem);
    EXPECT_TRUE(copy.IsLock());
    EXPECT_NE(copy.GetMem(), mem.GetMem());
    EXPECT_EQ(static_cast<std::uint8_t*>(copy.GetMem())[3], 9);
    // MemReAlloc to 64 bytes keeps the block locked, but the bytes are zero afterwards instead of
    // the old contents.
    mem.MemReAlloc(64);
    EXPECT_TRUE(mem.IsLock()); // relocked
    EXPECT_EQ(mem.GetSize(), 64u);
    auto* q = static_cast<std::uint8_t*>(mem.GetMem());
    EXPECT_EQ(std::accumulate(q, q + 64, 0), 0); // contents not kept
    EXPECT_EQ(mem.MemUnlock(), 0);
    EXPECT_FALSE(mem.IsLock());

    AGDArray<std::int32_t> array(4);
    array.MemLock();
    array[3] = 7;
    // Sizeof counts bytes: 4 elements of 4 bytes make 16, and 32 after ReAlloc(8). Element 3 reads
    // 0 again, so ReAlloc does not keep the contents either.
    EXPECT_EQ(array.Sizeof(), 16u);
    array.ReAlloc(8);
    EXPECT_EQ(array.Sizeof(), 32u);
    EXPECT_EQ(array[3], 0);
    AMemGlobal empty(AMEM_GHND, 0);
    EXPECT_NE(empty.MemLock(), nullptr); // an empty block still locks
}

} // namespace
