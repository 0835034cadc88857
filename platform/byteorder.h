// Loading and storing unsigned integers of 16, 32 and 64 bits at any byte
// address, in little-endian or big-endian order: the one place where the
// order of bytes on the wire and in files is written.
//
// The bytes move as one memcpy (which compilers turn into a single load or
// store) and are swapped when the host's order differs from the wanted one.
// In constant evaluation the bytes are assembled one by one instead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zvk::platform {

namespace byteorder_detail {

template <class U>
constexpr U swapped(U v) noexcept
{
    if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4)
        return static_cast<U>(__builtin_bswap32(v));
    else
        return static_cast<U>(__builtin_bswap64(v));
}

template <class U, std::endian Order>
constexpr U load(const std::uint8_t* p) noexcept
{
    static_assert(std::is_unsigned_v<U> && (sizeof(U) == 2 || sizeof(U) == 4 || sizeof(U) == 8));
    if (std::is_constant_evaluated()) {
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            const std::size_t shift = Order == std::endian::little ? 8 * i : 8 * (sizeof(U) - 1 - i);
            v = static_cast<U>(v | static_cast<U>(p[i]) << shift);
        }
        return v;
    }
    U v;
    std::memcpy(&v, p, sizeof v);
    return Order == std::endian::native ? v : swapped(v);
}

template <class U, std::endian Order>
constexpr void store(std::uint8_t* p, U v) noexcept
{
    static_assert(std::is_unsigned_v<U> && (sizeof(U) == 2 || sizeof(U) == 4 || sizeof(U) == 8));
    if (std::is_constant_evaluated()) {
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            const std::size_t shift = Order == std::endian::little ? 8 * i : 8 * (sizeof(U) - 1 - i);
            p[i] = static_cast<std::uint8_t>(v >> shift);
        }
        return;
    }
    if constexpr (Order != std::endian::native)
        v = swapped(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace byteorder_detail

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts of mixed byte order are not supported");

// The loads and stores of one byte order: LittleEndian (the least
// significant byte first) or BigEndian (network order: the most significant
// byte first).
//   std::uint32_t LittleEndian::load32(const std::uint8_t* p);
//   void BigEndian::store16(std::uint8_t* p, std::uint16_t v);
//   std::int64_t LittleEndian::load<std::int64_t>(const std::uint8_t* p);
template <std::endian Order>
struct ByteOrder {
    static constexpr auto load16 = byteorder_detail::load<std::uint16_t, Order>;
    static constexpr auto load32 = byteorder_detail::load<std::uint32_t, Order>;
    static constexpr auto load64 = byteorder_detail::load<std::uint64_t, Order>;
    static constexpr auto store16 = byteorder_detail::store<std::uint16_t, Order>;
    static constexpr auto store32 = byteorder_detail::store<std::uint32_t, Order>;
    static constexpr auto store64 = byteorder_detail::store<std::uint64_t, Order>;

    // Any integer of 2, 4 or 8 bytes, signed or not (fields whose C type is
    // a signed integer keep their sign).
    template <class T>
    static constexpr T load(const std::uint8_t* p) noexcept
    {
        return static_cast<T>(byteorder_detail::load<std::make_unsigned_t<T>, Order>(p));
    }
    template <class T>
    static constexpr void store(std::uint8_t* p, T v) noexcept
    {
        byteorder_detail::store<std::make_unsigned_t<T>, Order>(p, static_cast<std::make_unsigned_t<T>>(v));
    }
};

using LittleEndian = ByteOrder<std::endian::little>;
using BigEndian = ByteOrder<std::endian::big>;

} // namespace zvk::platform
