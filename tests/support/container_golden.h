// Expected container bytes written from the container's binary layout, for
// golden tests of the requests that exports send, and the request container
// as the development server received it.
//
// Layout: magic 0xCBBC5577 (little-endian), the number of values (uint32),
// then each value: a flag byte (tag in bits 0-5; 0x40 when the tag is not in
// the type table, then the element size as int32; 0x80 when the count is not
// 1, then the count as int32), then size x count data bytes.
// Table tags used here: 5 short, 6 unsigned short, 7 long (32-bit),
// 8 unsigned long (32-bit), 10 unsigned 64-bit, 11 bool, 3 char. Not in the
// table: 1 raw bytes, 2 string (element size 1).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "devserver/contract.h"

namespace zvk::test::golden {

using Bytes = std::vector<std::uint8_t>;

inline void le(Bytes& out, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One value: flag, size and count where the layout asks for them, data.
inline Bytes value(int tag, bool inTable, std::int32_t size, std::int32_t count, const Bytes& data)
{
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(tag | (inTable ? 0 : 0x40) | (count != 1 ? 0x80 : 0)));
    if (!inTable)
        le(out, static_cast<std::uint32_t>(size), 4);
    if (count != 1)
        le(out, static_cast<std::uint32_t>(count), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes scalar(int tag, std::uint64_t v, int n)
{
    Bytes d;
    le(d, v, n);
    return value(tag, true, n, 1, d);
}

inline Bytes i16(std::int16_t v) { return scalar(5, static_cast<std::uint16_t>(v), 2); }
inline Bytes u16(std::uint16_t v) { return scalar(6, v, 2); }
inline Bytes i32(std::int32_t v) { return scalar(7, static_cast<std::uint32_t>(v), 4); }
inline Bytes u32(std::uint32_t v) { return scalar(8, v, 4); }
inline Bytes u64(std::uint64_t v) { return scalar(10, v, 8); }
inline Bytes boolean(bool v) { return scalar(11, v ? 1 : 0, 1); }
inline Bytes str(const std::string& s)
{
    return value(2, false, 1, static_cast<std::int32_t>(s.size()), Bytes(s.begin(), s.end()));
}
// A raw block of `count` records of `size` bytes.
inline Bytes raw(std::int32_t size, std::int32_t count, const Bytes& data)
{
    return value(1, false, size, count, data);
}
inline Bytes raw(std::int32_t size, std::int32_t count, std::uint8_t fill)
{
    return raw(size, count, Bytes(static_cast<std::size_t>(size) * static_cast<std::size_t>(count), fill));
}
inline Bytes u16s(std::initializer_list<std::uint16_t> v)
{
    Bytes d;
    for (auto x : v)
        le(d, x, 2);
    return value(6, true, 2, static_cast<std::int32_t>(v.size()), d);
}
inline Bytes u64s(std::initializer_list<std::uint64_t> v)
{
    Bytes d;
    for (auto x : v)
        le(d, x, 8);
    return value(10, true, 8, static_cast<std::int32_t>(v.size()), d);
}
inline Bytes bools(std::initializer_list<bool> v)
{
    Bytes d;
    for (auto x : v)
        d.push_back(x ? 1 : 0);
    return value(11, true, 1, static_cast<std::int32_t>(v.size()), d);
}

// A whole container of the given values.
inline Bytes container(std::initializer_list<Bytes> values)
{
    Bytes out;
    le(out, 0xCBBC5577u, 4);
    le(out, values.size(), 4);
    for (const Bytes& v : values)
        out.insert(out.end(), v.begin(), v.end());
    return out;
}

// The container bytes of a request as the server received them: the second
// char array of the call's inputs, when the frame header (the first) says
// they are stored as they are. Empty otherwise.
inline Bytes requestContainer(const dev::Request& r)
{
    if (r.inputs.size() != 2 || r.inputs[0].bytes.size() != 20)
        return {};
    std::uint32_t method = 1;
    std::memcpy(&method, r.inputs[0].bytes.data() + 4, 4);
    if (method != 0)
        return {};
    return r.inputs[1].bytes;
}

} // namespace zvk::test::golden
