// Native wire form: little-endian, one item after the other.
//
//   item word u16      type in the low byte, flags in the high byte
//   structure only:    size u32, descriptor count u16, then per descriptor a
//                      u16 word (type | flags << 8) and, for an array
//                      descriptor, its count u32
//   (nothing more for an item without a value)
//   count u32          variable-size types and arrays
//   padding            to the class's alignment from the start of the body,
//                      only for types 14, 15, 16 and arrays of class > 0
//   value              element size x count bytes as they lie in memory
//
// The body ends with a u16 0.
#include <cstring>

#include "platform/byteorder.h"
#include "rpc/codec/layout.h"

namespace zvk::wire::detail {

namespace {

bool padded(uint32_t type, bool array, const TypeRow& row)
{
    return type == PL_WSTRING || type == PL_BLOCK || type == PL_STRUCT || (array && row.alignClass > 0);
}

// Bytes of the value: a wide string carries twice its byte length (the
// second half is zeros when we write it and skipped when we read it).
uint64_t valueBytes(const PackItem& it, const TypeRow& row)
{
    if (it.type == PL_STRUCT)
        return uint64_t{it.shape.size} * it.reps;
    if (it.type == PL_WSTRING)
        return uint64_t{2} * it.count;
    if (row.variable || (it.flags & kFlagArray))
        return uint64_t{row.size} * it.count;
    return row.size;
}

class Writer {
public:
    Writer(unsigned char* p, size_t cap) : p_(p), cap_(cap) {}
    void u16(uint16_t v)
    {
        unsigned char b[2];
        platform::LittleEndian::store16(b, v);
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        unsigned char b[4];
        platform::LittleEndian::store32(b, v);
        bytes(b, 4);
    }
    void bytes(const void* src, size_t n)
    {
        if (!room(n))
            return;
        if (n)
            std::memcpy(p_ + pos_, src, n);
        pos_ += n;
    }
    void zeros(size_t n)
    {
        if (!room(n))
            return;
        std::memset(p_ + pos_, 0, n);
        pos_ += n;
    }
    void align(uint8_t cls) { zeros(alignUp(pos_, cls) - pos_); }
    bool ok() const { return ok_ && pos_ == cap_; }

private:
    bool room(size_t n)
    {
        if (!ok_ || n > cap_ - pos_)
            return ok_ = false;
        return true;
    }
    unsigned char* p_;
    size_t cap_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class Reader {
public:
    Reader(const unsigned char* p, uint32_t n) : p_(p), n_(n) {}
    bool u16(uint16_t& v)
    {
        if (left() < 2)
            return false;
        v = platform::LittleEndian::load16(p_ + pos_);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (left() < 4)
            return false;
        v = platform::LittleEndian::load32(p_ + pos_);
        pos_ += 4;
        return true;
    }
    // The next n bytes, or nullptr when fewer are left.
    const unsigned char* take(uint64_t n)
    {
        if (n > left())
            return nullptr;
        const unsigned char* at = p_ + pos_;
        pos_ += static_cast<size_t>(n);
        return at;
    }
    bool align(uint8_t cls) { return take(alignUp(pos_, cls) - pos_) != nullptr; }
    uint64_t left() const { return n_ - pos_; }

private:
    const unsigned char* p_;
    uint64_t n_;
    size_t pos_ = 0;
};

// Descriptors of a structure item: the size, the count, then the words.
int16_t readDescriptors(Reader& r, Pending& it)
{
    uint32_t size = 0;
    uint16_t n = 0;
    if (!r.u32(size) || !r.u16(n))
        return kMalformed;
    if (n < 2)
        return kBadDescriptor;
    // Every descriptor takes at least two bytes: refuse a count the body
    // cannot hold before reserving for it.
    if (uint64_t{n} * 2 > r.left())
        return kMalformed;
    it.desc.resize(n);
    for (PL_ITEM& d : it.desc) {
        uint16_t word = 0;
        if (!r.u16(word))
            return kMalformed;
        d.type = word & 0xFF;
        d.flags = word >> 8;
        d.count = 1;
        if ((d.flags & PL_FLAG_ARRAY) && !r.u32(d.count))
            return kMalformed;
        if (d.flags & ~kDescriptorFlags)
            return kBadDescriptor;
    }
    Shape shape;
    if (const int16_t rc = measureStruct(it.desc.data(), it.desc.size(), shape))
        return rc;
    if (shape.descCount != n || shape.size != size)
        return kBadDescriptor;
    it.desc[0].count = size;
    return kOk;
}

bool hasTerminator(const unsigned char* p, uint32_t bytes, bool wide)
{
    if (!wide)
        return std::memchr(p, 0, bytes) != nullptr;
    for (uint32_t i = 0; i + 1 < bytes; i += 2)
        if (p[i] == 0 && p[i + 1] == 0)
            return true;
    return false;
}

} // namespace

int16_t packNative(const std::vector<PackItem>& items, void** body, uint32_t* length)
{
    // Size pass: the exact length of the body.
    uint64_t total = 0;
    for (const PackItem& it : items) {
        const TypeRow& row = *typeRow(it.type);
        const bool array = (it.flags & kFlagArray) != 0;
        total += 2;
        if (it.type == PL_STRUCT) {
            total += 4 + 2;
            if (it.shape.descCount > 0xFFFF)
                return kBadDescriptor;
            for (uint32_t i = 0; i < it.shape.descCount; ++i)
                total += (it.node->desc[i].flags & PL_FLAG_ARRAY) ? 6 : 2;
        }
        if (it.flags & kFlagNoValue)
            continue;
        if (row.variable || array)
            total += 4;
        if (padded(it.type, array, row))
            total = alignUp(total, row.alignClass);
        total += valueBytes(it, row);
        if (total >= kLimit)
            return kNoMemory;
    }
    total += 2;
    if (total >= kLimit)
        return kNoMemory;

    auto* out = static_cast<unsigned char*>(
        rm_getMem(static_cast<uint32_t>(total), nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(RM_MOD_RPC_NATIVE, __LINE__)));
    if (!out)
        return kNoMemory;
    Writer w(out, total);
    for (const PackItem& it : items) {
        const TypeRow& row = *typeRow(it.type);
        const bool array = (it.flags & kFlagArray) != 0;
        w.u16(static_cast<uint16_t>(it.type | it.flags << 8));
        if (it.type == PL_STRUCT) {
            w.u32(it.shape.size);
            w.u16(static_cast<uint16_t>(it.shape.descCount));
            for (uint32_t i = 0; i < it.shape.descCount; ++i) {
                const PL_ITEM& d = it.node->desc[i];
                w.u16(static_cast<uint16_t>((d.type & 0xFF) | (d.flags & ~kFlagsLocal & 0xFF) << 8));
                if (d.flags & PL_FLAG_ARRAY)
                    w.u32(d.count);
            }
        }
        if (it.flags & kFlagNoValue)
            continue;
        if (row.variable || array)
            w.u32(it.count);
        if (padded(it.type, array, row))
            w.align(row.alignClass);
        const uint64_t n = valueBytes(it, row);
        if (it.type == PL_WSTRING) {
            // Only the string itself is read; the second half is zeros.
            w.bytes(it.value, it.count);
            w.zeros(it.count);
        } else {
            w.bytes(it.value, n);
        }
    }
    w.u16(0);
    if (!w.ok()) { // the size pass and the writer disagree: never send that
        rm_freeMemory(out, nullptr);
        return kBadDescriptor;
    }
    *body = out;
    *length = static_cast<uint32_t>(total);
    return kOk;
}

int16_t unpackNative(const unsigned char* body, uint32_t length, std::vector<Pending>& out)
{
    Reader r(body, length);
    for (;;) {
        uint16_t word = 0;
        if (!r.u16(word))
            return kMalformed; // no end word
        if (word == 0)
            return kOk;
        Pending it;
        it.type = word & 0xFF;
        it.flags = word >> 8;
        const TypeRow* row = typeRow(it.type);
        if (!row)
            return kBadType;
        if (it.flags & kFlagsLocal)
            return kMalformed;
        const bool array = (it.flags & kFlagArray) != 0;
        if (it.type == PL_STRUCT) {
            if (const int16_t rc = readDescriptors(r, it))
                return rc;
        }
        if (it.flags & kFlagNoValue) {
            it.count = it.type == PL_STRUCT ? 1 : 0;
            it.scalar = !row->variable && !array && it.type != PL_STRUCT;
            out.push_back(std::move(it));
            continue;
        }
        uint32_t count = 1;
        if ((row->variable || array) && !r.u32(count))
            return kMalformed;
        if (padded(it.type, array, *row) && !r.align(row->alignClass))
            return kMalformed;
        uint64_t bytes;
        if (it.type == PL_STRUCT)
            bytes = uint64_t{it.desc[0].count} * (array ? count : 1);
        else if (it.type == PL_WSTRING)
            bytes = uint64_t{2} * count;
        else
            bytes = uint64_t{row->size} * count;
        const unsigned char* value = r.take(bytes);
        if (!value)
            return kMalformed;
        if (it.type == PL_STRUCT) {
            it.count = array ? count : 1;
            if (array && count == 0) {
                // An empty structure array: nothing to point at.
                it.flags |= kFlagNoValue;
                it.count = 1;
            } else {
                it.ptr = value;
            }
        } else if (!row->variable && !array) {
            it.scalar = true;
            std::memcpy(it.bytes, value, row->size);
        } else {
            if (it.type == PL_STRING || it.type == PL_WSTRING) {
                // The list measures strings up to their terminator: it must
                // lie inside the bytes that were sent.
                const bool wide = it.type == PL_WSTRING;
                if ((wide && count % 2 != 0) || !hasTerminator(value, count, wide))
                    return kMalformed;
            }
            it.count = count;
            it.ptr = value;
        }
        out.push_back(std::move(it));
    }
}

} // namespace zvk::wire::detail
