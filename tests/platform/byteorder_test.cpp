/*
 * Checks the BigEndian and LittleEndian loads and stores against one fixed byte sequence, both in
 * static_asserts and at run time. At run time each width and order is tried at every offset from 0
 * to 7, with a fill byte around the field. Signed types go through the templated load and store.
 * Small helpers turn a width and an order flag into the matching fixed-width call, so one loop
 * covers all six combinations.
 */
#include "platform/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using zvk::platform::BigEndian;
using zvk::platform::LittleEndian;

// The same value in both orders, byte for byte.
constexpr std::array<std::uint8_t, 8> kBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// In constant evaluation too (a codec may build constant headers).
static_assert(LittleEndian::load32(kBytes.data()) == 0x67452301u);
static_assert(BigEndian::load32(kBytes.data()) == 0x01234567u);
// The lambda is called inside the static_assert, so store64 must run in constant evaluation and
// give exactly kBytes.
static_assert([] {
    std::array<std::uint8_t, 8> b{};
    BigEndian::store64(b.data(), 0x0123456789ABCDEFull);
    return b == kBytes;
}());

struct Case {
    unsigned bits;
    std::uint64_t le; // what the first bits/8 bytes of kBytes read as, little-endian
    std::uint64_t be; // and big-endian
};

// Each row follows from kBytes: for 16 bits, the bytes 0x01 and 0x23 read as 0x2301 little-endian
// and 0x0123 big-endian.
constexpr Case kCases[] = {
    {16, 0x2301u, 0x0123u},
    {32, 0x67452301u, 0x01234567u},
    {64, 0xEFCDAB8967452301ull, 0x0123456789ABCDEFull},
};

template <class Order>
std::uint64_t load(unsigned bits, const std::uint8_t* p)
{
    return bits == 16 ? Order::load16(p) : bits == 32 ? Order::load32(p) : Order::load64(p);
}

template <class Order>
void store(unsigned bits, std::uint8_t* p, std::uint64_t v)
{
    // The value is narrowed to the field's width before it is stored; the golden values already
    // fit, so nothing is lost.
    if (bits == 16)
        Order::store16(p, static_cast<std::uint16_t>(v));
    else if (bits == 32)
        Order::store32(p, static_cast<std::uint32_t>(v));
    else
        Order::store64(p, v);
}

std::uint64_t load(unsigned bits, bool big, const std::uint8_t* p)
{
    return big ? load<BigEndian>(bits, p) : load<LittleEndian>(bits, p);
}

void store(unsigned bits, bool big, std::uint8_t* p, std::uint64_t v)
{
    big ? store<BigEndian>(bits, p, v) : store<LittleEndian>(bits, p, v);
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
                // Example: 16 bits at +3 gives a 13-byte buffer of fill with kBytes' first two
                // bytes at indexes 3 and 4, and the 8 trailing fill bytes catch a store that runs
                // past the field.
                std::vector<std::uint8_t> buffer(offset + n + 8, 0x5A);
                std::memcpy(buffer.data() + offset, kBytes.data(), n);
                EXPECT_EQ(load(c.bits, big, buffer.data() + offset), big ? c.be : c.le);

                // A second buffer with the same fill receives the store; equality with the first
                // buffer proves both the field and every byte around it.
                std::vector<std::uint8_t> written(buffer.size(), 0x5A);
                store(c.bits, big, written.data() + offset, big ? c.be : c.le);
                EXPECT_EQ(written, buffer);
            }
        }
    }
}

// Signed fields keep their sign through the templates.
TEST(ByteOrder, SignedValuesRoundTrip)
{
    std::uint8_t b[8];
    // -2 in 64 bits is all ones except the lowest byte, so little-endian order puts 0xFE first and
    // 0xFF last.
    LittleEndian::store<std::int64_t>(b, -2);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[7], 0xFF);
    EXPECT_EQ(LittleEndian::load<std::int64_t>(b), -2);
    LittleEndian::store<std::int16_t>(b, -32768);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(LittleEndian::load<std::int16_t>(b), -32768);
    LittleEndian::store<std::int32_t>(b, 0x12345678);
    EXPECT_EQ(LittleEndian::load32(b), 0x12345678u);
    // The template argument is deduced from the int16_t operand; big-endian order puts the high
    // byte 0xFF first.
    BigEndian::store(b, std::int16_t{-2});
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFE);
    EXPECT_EQ(BigEndian::load<std::int16_t>(b), -2);
}

} // namespace
