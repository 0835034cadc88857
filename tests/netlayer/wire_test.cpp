// Golden bytes of the frame header and the handshake body, written from the
// layouts: the client and the development server share this codec, so these
// bytes are what keeps one shared mistake from going unnoticed.
#include <gtest/gtest.h>

#include <cstring>

#include "netlayer/frame.h"

using namespace zvk::ncp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the header table: length, kind and order go into encodeFrameHeader, and golden holds
// the kFrameHeaderSize bytes that must come out and that decodeFrameHeader must read back to the
// same length and kind.
struct HeaderCase {
    const char* name;
    std::uint32_t length;
    FrameKind kind;
    LengthOrder order;
    Bytes golden;
};

// gtest calls PrintTo to show a failing parameter, so a failure message shows the row's name
// instead of its fields.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class NcpFrameHeaderGolden : public testing::TestWithParam<HeaderCase> {};

TEST_P(NcpFrameHeaderGolden, EncodesAndDecodesTheExactBytes)
{
    const HeaderCase& c = GetParam();
    std::uint8_t out[kFrameHeaderSize];
    // Prefilling with 0xEE makes any byte that encodeFrameHeader leaves unwritten show up, instead
    // of matching a zero in golden by chance.
    std::memset(out, 0xEE, sizeof out);
    encodeFrameHeader(out, c.length, c.kind, c.order);
    EXPECT_EQ(Bytes(out, out + kFrameHeaderSize), c.golden);

    // Decoding golden rather than out keeps the two directions independent, so a fault in the
    // encoder cannot be hidden by a matching fault in the decoder.
    const auto h = decodeFrameHeader(c.golden, c.order);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length, c.length);
    EXPECT_EQ(h->kind, static_cast<std::uint8_t>(c.kind));
}

// Layout as the rows show it: bytes 0..3 are the magic, unchanged by order; bytes 4..7 are the
// length in the chosen order, so 0x01020304 gives 01 02 03 04 big and 04 03 02 01 little; byte 8
// is the kind (Data 0, Handshake 1, Logout 2); bytes 9..11 are zero. The lambda gives each
// instance its row's name.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpFrameHeaderGolden,
                         testing::Values(HeaderCase{"BigData",
                                                    0x01020304,
                                                    FrameKind::Data,
                                                    LengthOrder::Big,
                                                    {0x23, 0x8C, 0x29, 0xB6, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}},
                                         HeaderCase{"LittleData",
                                                    0x01020304,
                                                    FrameKind::Data,
                                                    LengthOrder::Little,
                                                    {0x23, 0x8C, 0x29, 0xB6, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
                                         HeaderCase{"BigHandshake",
                                                    36,
                                                    FrameKind::Handshake,
                                                    LengthOrder::Big,
                                                    {0x23, 0x8C, 0x29, 0xB6, 0, 0, 0, 36, 1, 0, 0, 0}},
                                         HeaderCase{"LittleLogout",
                                                    0,
                                                    FrameKind::Logout,
                                                    LengthOrder::Little,
                                                    {0x23, 0x8C, 0x29, 0xB6, 0, 0, 0, 0, 2, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NcpFrameHeader, RejectsAWrongMagicAndAShortHeader)
{
    const Bytes good{0x23, 0x8C, 0x29, 0xB6, 0, 0, 0, 5, 0, 0, 0, 0};
    Bytes wrong = good;
    // XOR with 0xFF turns 0x23 into 0xDC, so only the magic is wrong; the length of 5 is otherwise
    // acceptable.
    wrong[0] ^= 0xFF;
    EXPECT_FALSE(decodeFrameHeader(wrong, LengthOrder::Big));
    // Eleven bytes, one short of a whole header, must be refused even though the magic and the
    // length are complete.
    EXPECT_FALSE(decodeFrameHeader(std::span(good).first(11), LengthOrder::Big));
    // The magic is little-endian in both orders: its bytes written big-endian
    // are no frame.
    const Bytes swapped{0xB6, 0x29, 0x8C, 0x23, 0, 0, 0, 5, 0, 0, 0, 0};
    EXPECT_FALSE(decodeFrameHeader(swapped, LengthOrder::Big));
}

// The fixed part is 4 version bytes, a 24-byte name field, 2 length bytes, system type and level,
// which is 32 bytes, and the 3 block bytes follow, for 35 in all.
Bytes goldenHandshake()
{
    Bytes b;
    for (std::uint8_t x : {0x01, 0x00, 0x03, 0x00}) // version 0x00030001, little-endian
        b.push_back(x);
    for (char ch : std::string("Orvik Database Server"))
        b.push_back(static_cast<std::uint8_t>(ch));
    // The 21 name characters end at offset 25; growing to 28 appends three zeros.
    b.resize(4 + 24, 0);                // terminator and the rest of char[24]
    for (std::uint8_t x : {0x03, 0x00}) // block length 3, little-endian
        b.push_back(x);
    b.push_back(148); // system type
    b.push_back(7);   // encryption level
    for (std::uint8_t x : {0xAA, 0xBB, 0xCC})
        b.push_back(x);
    return b;
}

TEST(NcpHandshake, EncodesTheExactBytes)
{
    Handshake hs;
    hs.level = 7;
    hs.block = {0xAA, 0xBB, 0xCC};
    // Only level and block are set, so this holds only if Handshake's defaults give version
    // 0x00030001, the product name and system type 148.
    EXPECT_EQ(encodeHandshake(hs), goldenHandshake());
}

TEST(NcpHandshake, DecodesTheExactBytes)
{
    const auto hs = decodeHandshake(goldenHandshake());
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->version, kHandshakeVersion);
    EXPECT_EQ(hs->product, kProductName);
    EXPECT_EQ(hs->systemType, 148);
    EXPECT_EQ(hs->level, 7);
    EXPECT_EQ(hs->block, (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(NcpHandshake, RejectsShortBodiesAndBlocksPastTheEnd)
{
    const Bytes golden = goldenHandshake();
    // Thirty-one bytes stop one short of the 32-byte fixed part.
    EXPECT_FALSE(decodeHandshake(std::span(golden).first(31))); // fixed part cut
    // Thirty-four bytes hold the fixed part but only 2 of the 3 block bytes that its length
    // claims.
    EXPECT_FALSE(decodeHandshake(std::span(golden).first(34))); // block cut
    Bytes big = golden;
    // Offsets 28 and 29 are the block length, little-endian.
    big[28] = 0xFF;
    big[29] = 0xFF; // claims 65535 block bytes
    EXPECT_FALSE(decodeHandshake(big));
    Bytes bare(golden.begin(), golden.begin() + 32);
    // Byte 29 is already zero, so the length reads 0 and no block bytes are needed.
    bare[28] = 0; // no block: 32 bytes are a whole handshake
    const auto hs = decodeHandshake(bare);
    ASSERT_TRUE(hs);
    EXPECT_TRUE(hs->block.empty());
}

// With no zero in the 24-byte field, the name takes all 24 bytes, and the decoder still finds the
// block length at offset 28 instead of running on into it.
TEST(NcpHandshake, ProductNameStopsWithinItsField)
{
    Bytes b = goldenHandshake();
    std::memset(b.data() + 4, 'X', 24); // no terminator in the field
    const auto hs = decodeHandshake(b);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->product, std::string(24, 'X'));
    EXPECT_EQ(hs->block.size(), 3u);
}

// A 40-character name keeps its first 23 characters and a zero in the field's last byte; the empty
// block makes the body exactly the fixed size.
TEST(NcpHandshake, LongProductNameIsCutAndTerminated)
{
    Handshake hs;
    hs.product = std::string(40, 'P');
    const Bytes b = encodeHandshake(hs);
    ASSERT_EQ(b.size(), kHandshakeFixedSize);
    EXPECT_EQ(b[4 + 22], 'P');
    EXPECT_EQ(b[4 + 23], 0);
}

} // namespace
