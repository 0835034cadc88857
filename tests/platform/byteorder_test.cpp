#include "platform/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace zvk::platform;

// The same value in both orders, byte for byte.
constexpr std::array<std::uint8_t, 8> kBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// In constant evaluation too (a codec may build constant headers).
static_assert(loadLe32(kBytes.data()) == 0x67452301u);
static_assert(loadBe32(kBytes.data()) == 0x01234567u);
static_assert([] {
    std::array<std::uint8_t, 8> b{};
    storeBe64(b.data(), 0x0123456789ABCDEFull);
    return b == kBytes;
}());

struct Case {
    unsigned bits;
    std::uint64_t le; // what the first bits/8 bytes of kBytes read as, little-endian
    std::uint64_t be; // and big-endian
};

constexpr Case kCases[] = {
    {16, 0x2301u, 0x0123u},
    {32, 0x67452301u, 0x01234567u},
    {64, 0xEFCDAB8967452301ull, 0x0123456789ABCDEFull},
};

std::uint64_t load(unsigned bits, bool big, const std::uint8_t* p)
{
    switch (bits) {
    case 16:
        return big ? loadBe16(p) : loadLe16(p);
    case 32:
        return big ? loadBe32(p) : loadLe32(p);
    default:
        return big ? loadBe64(p) : loadLe64(p);
    }
}

void store(unsigned bits, bool big, std::uint8_t* p, std::uint64_t v)
{
    switch (bits) {
    case 16:
        return big ? storeBe16(p, static_cast<std::uint16_t>(v)) : storeLe16(p, static_cast<std::uint16_t>(v));
    case 32:
        return big ? storeBe32(p, static_cast<std::uint32_t>(v)) : storeLe32(p, static_cast<std::uint32_t>(v));
    default:
        return big ? storeBe64(p, v) : storeLe64(p, v);
    }
}

// Golden values at every alignment: loads read exactly the bytes named,
// stores write exactly them and touch nothing around.
TEST(ByteOrder, GoldenValuesAtEveryOffset)
{
    for (const Case& c : kCases) {
        const std::size_t n = c.bits / 8;
        for (const bool big : {false, true}) {
            for (std::size_t offset = 0; offset < 8; ++offset) {
                SCOPED_TRACE(testing::Message() << c.bits << (big ? " big" : " little") << " at +" << offset);
                std::vector<std::uint8_t> buffer(offset + n + 8, 0x5A);
                std::copy(kBytes.begin(), kBytes.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
                EXPECT_EQ(load(c.bits, big, buffer.data() + offset), big ? c.be : c.le);

                std::vector<std::uint8_t> written(buffer.size(), 0x5A);
                store(c.bits, big, written.data() + offset, big ? c.be : c.le);
                EXPECT_EQ(written, buffer);
            }
        }
    }
}

// Signed fields keep their sign through the little-endian templates.
TEST(ByteOrder, SignedLittleEndianRoundTrip)
{
    std::uint8_t b[8];
    storeLe<std::int64_t>(b, -2);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[7], 0xFF);
    EXPECT_EQ(loadLe<std::int64_t>(b), -2);
    storeLe<std::int16_t>(b, -32768);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(loadLe<std::int16_t>(b), -32768);
    storeLe<std::int32_t>(b, 0x12345678);
    EXPECT_EQ(loadLe32(b), 0x12345678u);
}

} // namespace
