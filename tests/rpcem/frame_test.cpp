/*
 * Checks the frame that CRpcCommon::AuxSend builds around a saved container, and how AuxRecv
 * checks and unpacks it. A frame is a RpcFrameHeader (magic, method, raw and stored lengths, and a
 * CRC32 of the stored bytes) followed by the stored bytes. Containers up to 1024 bytes are stored
 * as saved (method 0), and larger ones are zlib-compressed (method 1). Send copies AuxSend's block
 * out and frees it with rm_freeMemory, and Recv feeds a copy of the bytes back through AuxRecv.
 * Refused frames throw CUsrvLiteEx type 2 and leave the target container unchanged.
 */
#include <zlib.h>

#include <cstring>
#include <random>

#include "rpcem/orvikrpc.h"
#include "rpcem_testutil.h"

namespace {

struct Frame {
    RpcFrameHeader header{};
    Bytes data;
};

Frame Send(const CRpcContainer& c)
{
    Frame f;
    void* block = nullptr;
    std::uint32_t length = 0;
    // AuxSend fills the header and hands back a block of length bytes, which the caller must free.
    CRpcCommon::AuxSend(c, f.header, block, length);
    const auto* p = static_cast<const std::uint8_t*>(block);
    f.data.assign(p, p + length);
    rm_freeMemory(block, nullptr);
    return f;
}

Bytes HeaderBytes(const RpcFrameHeader& h)
{
    Bytes b(sizeof h);
    // The header is compared as its in-memory bytes, so its field order and size are part of the
    // golden form.
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

std::uint32_t Crc(const Bytes& b)
{
    // This is zlib's crc32 started from its initial value, the same checksum the header's crc
    // field must match.
    return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

// A container whose binary size is exactly `size` bytes (one raw value).
CRpcContainer OfSize(std::uint32_t size, bool random = false)
{
    // 8 bytes of magic and count, plus 9 for the C1 header (flag, 4-byte size, 4-byte count). For
    // example, OfSize(1024) carries 1007 payload bytes.
    Bytes payload(size - 8 - 9);
    // A fixed seed makes the random payload the same on every run.
    std::mt19937 gen(7);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = random ? static_cast<std::uint8_t>(gen()) : static_cast<std::uint8_t>(i % 7);
    CRpcContainer c;
    c.PutBytes(payload.data(), 1, static_cast<std::int32_t>(payload.size()));
    EXPECT_EQ(c.rawSize(), size);
    return c;
}

CRpcContainer Recv(const Frame& f)
{
    CRpcContainer c;
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[f.data.size() + 1]);
    std::memcpy(exact.get(), f.data.data(), f.data.size());
    CRpcCommon::AuxRecv(c, f.header, exact.get(), static_cast<std::uint32_t>(f.data.size()));
    return c;
}

TEST(RpcemFrame, GoldenBytesOfAnEmptyContainerFrame)
{
    const Frame f = Send(CRpcContainer());
    // Eight raw and eight stored bytes with method 0, since the empty container is far below the
    // compression threshold.
    EXPECT_EQ(HeaderBytes(f.header), Hex("34 12 AA EE 00 00 00 00 08 00 00 00 08 00 00 00 34 8B 97 41"));
    EXPECT_EQ(f.data, Hex("77 55 BC CB 00 00 00 00"));
    EXPECT_TRUE(Recv(f).empty());
}

TEST(RpcemFrame, StoredUpTo1024BytesCompressedAbove)
{
    const Frame stored = Send(OfSize(1024));
    EXPECT_EQ(stored.header.method, 0u);
    EXPECT_EQ(stored.header.rawLength, 1024u);
    EXPECT_EQ(stored.header.storedLength, 1024u);
    EXPECT_EQ(stored.data, SaveBytes(OfSize(1024)));

    const CRpcContainer big = OfSize(1025);
    const Frame packed = Send(big);
    const Bytes raw = SaveBytes(big);
    // The expected stream is zlib's compress() output at its default level, so storedLength must
    // equal that output's length.
    Bytes expected(compressBound(1025));
    uLongf n = expected.size();
    ASSERT_EQ(compress(expected.data(), &n, raw.data(), raw.size()), Z_OK);
    expected.resize(n);
    EXPECT_EQ(packed.header.magic, kRpcFrameMagic);
    EXPECT_EQ(packed.header.method, 1u);
    EXPECT_EQ(packed.header.rawLength, 1025u);
    EXPECT_EQ(packed.header.storedLength, expected.size());
    EXPECT_EQ(packed.data, expected);
    EXPECT_EQ(packed.data[0], 0x78); // a zlib stream at the default level
    EXPECT_EQ(packed.header.crc, Crc(packed.data));
    EXPECT_EQ(SaveBytes(Recv(packed)), raw);
}

TEST(RpcemFrame, RoundTripOfMixedValues)
{
    CRpcContainer c;
    c.Put(std::string(5000, 'q')).Put(std::int32_t{-4}).Put(2.5);
    CRpcContainer back = Recv(Send(c));
    std::string s;
    std::int32_t l = 0;
    double d = 0;
    back.Get(s).Get(l).Get(d);
    EXPECT_EQ(s, std::string(5000, 'q'));
    EXPECT_EQ(l, -4);
    EXPECT_EQ(d, 2.5);
}

Frame Recrc(Frame f)
{
    f.header.crc = Crc(f.data);
    return f;
}

// Malformed frames: each fails with its code before any overrun or any
// allocation from an unchecked length, and leaves the container unchanged.
TEST(RpcemFrame, MalformedFramesAreRefused)
{
    const Frame small = Send(OfSize(100));
    const Frame packed = Send(OfSize(4000));
    // Random bytes barely compress, yet the frame still uses method 1, so the method follows from
    // the raw size alone.
    const Frame noise = Send(OfSize(300000, true)); // incompressible: about 300 KB stored
    ASSERT_EQ(noise.header.method, 1u);

    const struct {
        const char* name;
        std::function<Frame()> make;
        int code;
    } cases[] = {
        {"wrong magic, checked before anything else",
         [&] {
             Frame f = small;
             f.header.magic = 0xEEAA1235;
             // The frame also carries other faults, yet the code is 501, which shows the magic is
             // checked before anything else.
             f.data[20] ^= 1;
             f.header.storedLength = 1;
             return f;
         },
         501},
        {"received length other than the stored length",
         [&] {
             Frame f = small;
             f.header.storedLength += 1;
             return f;
         },
         502},
        {"flipped stored byte",
         [&] {
             Frame f = small;
             f.data[50] ^= 0x10;
             return f;
         },
         502},
        {"stored frame whose raw length differs",
         [&] {
             Frame f = small;
             f.header.rawLength = 99;
             return f;
         },
         502},
        {"unknown method",
         [&] {
             Frame f = small;
             f.header.method = 2;
             return f;
         },
         501},
        {"raw length beyond what the stream can unpack to",
         [&] {
             Frame f = packed;
             // A raw length beyond storedLength times kRpcMaxZlibRatio is refused before any
             // unpacking.
             f.header.rawLength = f.header.storedLength * kRpcMaxZlibRatio + 65;
             return f;
         },
         502},
        {"raw length beyond the largest container",
         [&] {
             Frame f = noise;
             f.header.rawLength = 0x20000000;
             return f;
         },
         502},
        {"raw length larger than the stream unpacks to",
         [&] {
             Frame f = packed;
             f.header.rawLength += 1;
             return f;
         },
         502},
        {"raw length smaller than the stream unpacks to",
         [&] {
             Frame f = packed;
             f.header.rawLength -= 1;
             // One byte short leaves zlib no room for the last byte, so zlib fails (508), whereas
             // one byte long gives 502 instead.
             return f;
         },
         508},
        {"corrupt zlib stream",
         [&] {
             Frame f = packed;
             f.data[1] ^= 0xFF;
             // The CRC is recomputed so the check passes and the corrupt stream reaches zlib
             // itself.
             return Recrc(f);
         },
         508},
        {"stored bytes that are not a container",
         [&] {
             Frame f = small;
             f.data[0] = 0;
             // With the CRC recomputed, the frame passes its own checks and the container load
             // refuses the bad magic.
             return Recrc(f);
         },
         501},
        {"container cut short",
         [&] {
             Frame f = small;
             f.data.resize(40);
             // Both lengths and the CRC match the cut bytes, so only the container load finds that
             // its values run short.
             f.header.rawLength = f.header.storedLength = 40;
             return Recrc(f);
         },
         504},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Frame f = tc.make();
        CRpcContainer c;
        c.Put(std::int32_t{1});
        const CUsrvLiteEx e = Thrown([&] {
            std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[f.data.size() + 1]);
            std::memcpy(exact.get(), f.data.data(), f.data.size());
            CRpcCommon::AuxRecv(c, f.header, exact.get(), static_cast<std::uint32_t>(f.data.size()));
        });
        EXPECT_EQ(e.GetType(), 2);
        EXPECT_EQ(e.GetCode(), tc.code);
        EXPECT_EQ(c.size(), 1u);
    }
}

TEST(RpcemFrame, ZlibFailureNamesItsNumbers)
{
    Frame f = Send(OfSize(2000));
    // The container saves to 2000 bytes, so unpacking into 1999 runs out of room and zlib returns
    // -5 (Z_BUF_ERROR).
    f.header.rawLength = 1999;
    const CUsrvLiteEx e = Thrown([&] { Recv(f); });
    EXPECT_EQ(e.GetCode(), 508);
    EXPECT_EQ(e.GetFile(), "orvikrpc");
    EXPECT_EQ(e.GetFunction(), "CRpcCommon::AuxRecv");
    ASSERT_EQ(e.GetArguments().size(), 1u);
    // The argument names zlib's result, the call, the stored length and then 1999 twice.
    EXPECT_EQ(e.GetArguments()[0], "Error -5 zlib::uncompress " + std::to_string(f.header.storedLength) + " 1999 1999");
}

} // namespace
