// The binary form of one value, shared by CRpcParam and CRpcContainer: the
// flag byte (tag, and whether an element size and a count follow), the
// little-endian words after it, the checks of a value's shape, and the
// failures both report. Private to the library.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "platform/byteorder.h"
#include "rpcem/rpccontainer.h"

namespace rpcem_detail {

// Throw the library's container errors (file "rpccontainer").
[[noreturn]] void Fail(int code, int line, const char* function);
[[noreturn]] void FailWithArgument(int code, int line, const char* function, const std::string& argument);

// The rows of the type table in its order (typetable.cpp).
std::span<const RpcTypeRow> TypeRows();

// Tags fit in six bits: the tag map is an array indexed by tag. The first
// row of a tag is the one it finds.
using TagMap = std::array<const RpcTypeRow*, kRpcMaxTag + 1>;

inline const TagMap& tagMap()
{
    static const TagMap map = [] {
        TagMap m{};
        for (const RpcTypeRow& row : TypeRows())
            if (!m[static_cast<std::size_t>(row.tag)])
                m[static_cast<std::size_t>(row.tag)] = &row;
        return m;
    }();
    return map;
}

// RpcFindTypeByTag, inlined into the codec's per-value paths.
inline const RpcTypeRow* rowOfTag(std::int32_t tag)
{
    if (tag < 0 || tag > kRpcMaxTag)
        return nullptr;
    return tagMap()[static_cast<std::size_t>(tag)];
}

// The words after the flag byte are little-endian, moved whole: a word
// written byte by byte and read back at once stalls.
using zvk::platform::LittleEndian;

// A value's data length when size and count are a valid pair, else -1.
inline std::int64_t dataLength(std::int32_t size, std::int32_t count)
{
    if (size < 0 || count < 0)
        return -1;
    const std::int64_t n = static_cast<std::int64_t>(size) * count;
    return n > std::numeric_limits<std::int32_t>::max() ? -1 : n;
}

// The data length of a value that Set may store; throws for any other.
inline std::uint32_t checkedLength(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    if (tag < 0 || tag > kRpcMaxTag)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::Set", std::to_string(tag));
    if (const RpcTypeRow* row = rowOfTag(tag); row && row->size != size)
        Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::Set");
    const std::int64_t n = dataLength(size, count);
    if (n < 0 || (n > 0 && !source))
        Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcParam::Set");
    return static_cast<std::uint32_t>(n);
}

// The header of a value's binary form: its length, and written at p when p
// is not null (9 bytes at most). A tag of the type table goes without its
// element size, a single element without its count.
inline std::uint32_t writeHeader(std::uint8_t* p, std::int32_t tag, std::int32_t size, std::int32_t count)
{
    const bool explicitSize = !rowOfTag(tag);
    const std::uint32_t header = 1 + (explicitSize ? 4 : 0) + (count != 1 ? 4 : 0);
    if (p) {
        std::uint8_t flag = static_cast<std::uint8_t>(tag & 0x3F);
        if (explicitSize)
            flag |= 0x40;
        if (count != 1)
            flag |= 0x80;
        *p++ = flag;
        if (explicitSize) {
            LittleEndian::store32(p, static_cast<std::uint32_t>(size));
            p += 4;
        }
        if (count != 1)
            LittleEndian::store32(p, static_cast<std::uint32_t>(count));
    }
    return header;
}

// A value's fields as its binary form gives them.
struct Shape {
    std::int32_t tag;
    std::int32_t size;
    std::int32_t count;
    std::uint32_t header; // flag byte and the words after it
    std::uint32_t length; // data bytes
    bool canonical;       // as the writer puts it (no word that it leaves out)
};

// Reads the binary form of a value from n bytes at p; every fault throws.
inline Shape parseValue(const std::uint8_t* p, std::uint32_t n)
{
    if (n == 0)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const std::uint8_t flag = p[0];
    const std::int32_t tag = flag & 0x3F;
    const std::uint32_t header = 1 + ((flag & 0x40) ? 4 : 0) + ((flag & 0x80) ? 4 : 0);
    if (n < header)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const std::uint8_t* q = p + 1;
    const RpcTypeRow* row = rowOfTag(tag);
    std::int32_t size;
    if (flag & 0x40) {
        size = static_cast<std::int32_t>(LittleEndian::load32(q));
        q += 4;
        // A table tag carries its table size; any other size would make a
        // writer omit it and its reader fall out of step.
        if (row && size != row->size)
            Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::rawLoad");
    } else {
        if (!row)
            FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::rawLoad", std::to_string(tag));
        size = row->size;
    }
    std::int32_t count = 1;
    if (flag & 0x80)
        count = static_cast<std::int32_t>(LittleEndian::load32(q));
    if (size < 0 || count < 0)
        Fail(RPC_ERR_DATA, __LINE__, "CRpcParam::rawLoad");
    const std::uint64_t length = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(count);
    if (length > n - header || length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const bool canonical = ((flag & 0x40) != 0) == (row == nullptr) && ((flag & 0x80) != 0) == (count != 1);
    return {tag, size, count, header, static_cast<std::uint32_t>(length), canonical};
}

// The shape of a value whose binary form is known to be sound.
[[gnu::always_inline]] inline Shape shapeAt(const std::uint8_t* p)
{
    const std::uint8_t flag = p[0];
    Shape v{flag & 0x3F, 0, 1, 1, 0, true};
    const std::uint8_t* q = p + 1;
    if (flag & 0x40) {
        v.size = static_cast<std::int32_t>(LittleEndian::load32(q));
        q += 4;
        v.header += 4;
    } else {
        v.size = rowOfTag(v.tag)->size;
    }
    if (flag & 0x80) {
        v.count = static_cast<std::int32_t>(LittleEndian::load32(q));
        v.header += 4;
    }
    v.length = static_cast<std::uint32_t>(v.size) * static_cast<std::uint32_t>(v.count);
    return v;
}

} // namespace rpcem_detail
