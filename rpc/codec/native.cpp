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

namespace {

// Where a node's value bytes are when it has a value (preparePack's rule).
const unsigned char* nodeValue(const PL_NODE* node, const TypeRow& row, bool byPointer)
{
    if (byPointer || row.size > sizeof node->value)
        return static_cast<const unsigned char*>(node->value.ptr);
    return node->value.bytes;
}

} // namespace

int16_t packNativeFlat(PL_DATADESC* list, const int16_t* head, uint32_t headCount, void** body, uint32_t* length)
{
    // Size pass, normalising the nodes as preparePack does: each head short
    // is an item word and two bytes.
    uint64_t total = uint64_t{headCount} * 4;
    for (PL_NODE* node = list->first; node; node = node->next) {
        const TypeRow* row = typeRow(node->type);
        if (!row || node->type == PL_STRUCT)
            return kNotFlat;
        const bool array = (node->flags & kFlagArray) != 0;
        const bool byPointer = row->variable || array;
        if (byPointer && !(node->flags & kFlagNoValue) && node->value.ptr == nullptr) {
            node->flags |= kFlagNoValue;
            node->length = 0;
        }
        total += 2;
        if (node->flags & kFlagNoValue)
            continue;
        if (!nodeValue(node, *row, byPointer))
            return kNotFlat;
        if (byPointer)
            total += 4;
        if (padded(node->type, array, *row))
            total = alignUp(total, row->alignClass);
        total += node->type == PL_WSTRING ? uint64_t{2} * node->length
                 : byPointer              ? uint64_t{row->size} * node->length
                                          : row->size;
        if (total >= kLimit)
            return kNotFlat;
    }
    total += 2;
    if (total >= kLimit)
        return kNotFlat;

    auto* out = static_cast<unsigned char*>(
        rm_getMem(static_cast<uint32_t>(total), nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(RM_MOD_RPC_NATIVE, __LINE__)));
    if (!out)
        return kNoMemory;
    uint64_t pos = 0;
    bool ok = true;
    // Every write is checked against the size pass: a disagreement is never
    // sent (nor written past the block).
    const auto fits = [&](uint64_t n) { return ok = ok && n <= total - pos; };
    for (uint32_t i = 0; i < headCount; ++i) {
        if (!fits(4)) {
            rm_freeMemory(out, nullptr);
            return kBadDescriptor;
        }
        platform::LittleEndian::store16(out + pos, PL_SHORT);
        std::memcpy(out + pos + 2, head + i, 2);
        pos += 4;
    }
    for (const PL_NODE* node = list->first; node; node = node->next) {
        const TypeRow& row = *typeRow(node->type);
        const uint16_t flags = node->flags & ~kFlagsLocal & 0xFF;
        const bool array = (flags & kFlagArray) != 0;
        const bool byPointer = row.variable || array;
        if (!fits(2))
            break;
        platform::LittleEndian::store16(out + pos, static_cast<uint16_t>(node->type | flags << 8));
        pos += 2;
        if (flags & kFlagNoValue)
            continue;
        if (byPointer) {
            if (!fits(4))
                break;
            platform::LittleEndian::store32(out + pos, node->length);
            pos += 4;
        }
        if (padded(node->type, array, row)) {
            const uint64_t to = alignUp(pos, row.alignClass);
            if (!fits(to - pos))
                break;
            std::memset(out + pos, 0, to - pos);
            pos = to;
        }
        const unsigned char* value = nodeValue(node, row, byPointer);
        if (node->type == PL_WSTRING) {
            // Only the string itself is read; the second half is zeros.
            if (!fits(uint64_t{2} * node->length))
                break;
            std::memcpy(out + pos, value, node->length);
            std::memset(out + pos + node->length, 0, node->length);
            pos += uint64_t{2} * node->length;
        } else {
            const uint64_t n = byPointer ? uint64_t{row.size} * node->length : row.size;
            if (!fits(n))
                break;
            if (n)
                std::memcpy(out + pos, value, n);
            pos += n;
        }
    }
    if (!ok || pos + 2 != total) {
        rm_freeMemory(out, nullptr);
        return kBadDescriptor;
    }
    platform::LittleEndian::store16(out + pos, 0);
    *body = out;
    *length = static_cast<uint32_t>(total);
    return kOk;
}

namespace {

// One item of a body without structures, as the flat reader sees it.
struct FlatItem {
    uint32_t type = 0;
    uint16_t flags = 0;
    uint32_t count = 0;                  // as pl_put wants it (0 for a scalar)
    const unsigned char* data = nullptr; // what pl_put is given
};

// Bytes standing in for the value of a scalar sent without one (emit hands
// pl_put the record's zeroed value bytes then).
constexpr unsigned char kNoBytes[16] = {};

enum class Flat { Item, End, No };

// The next item at r: Item with `it` filled, End at the end word, No for a
// structure or anything unpackNative would refuse.
Flat nextFlat(Reader& r, FlatItem& it)
{
    uint16_t word = 0;
    if (!r.u16(word))
        return Flat::No;
    if (word == 0)
        return Flat::End;
    it.type = word & 0xFF;
    it.flags = word >> 8;
    const TypeRow* row = typeRow(it.type);
    if (!row || it.type == PL_STRUCT || (it.flags & kFlagsLocal))
        return Flat::No;
    const bool array = (it.flags & kFlagArray) != 0;
    const bool scalar = !row->variable && !array;
    if (it.flags & kFlagNoValue) {
        it.count = 0;
        it.data = scalar ? kNoBytes : nullptr;
        return Flat::Item;
    }
    uint32_t count = 1;
    if (!scalar && !r.u32(count))
        return Flat::No;
    if (padded(it.type, array, *row) && !r.align(row->alignClass))
        return Flat::No;
    const uint64_t bytes = it.type == PL_WSTRING ? uint64_t{2} * count : uint64_t{row->size} * count;
    const unsigned char* value = r.take(bytes);
    if (!value)
        return Flat::No;
    if (it.type == PL_STRING || it.type == PL_WSTRING) {
        const bool wide = it.type == PL_WSTRING;
        if ((wide && count % 2 != 0) || !hasTerminator(value, count, wide))
            return Flat::No;
    }
    it.count = scalar ? 0 : count;
    it.data = value;
    return Flat::Item;
}

} // namespace

int16_t unpackNativeFlat(PL_DATADESC* list, const unsigned char* body, uint32_t length, int16_t* head,
                         uint32_t headCount, bool* headTaken)
{
    // One pass: the items go into the list as they are read. The first
    // headCount items wait until it is known whether they are all plain
    // 16-bit numbers (then they go to `head`, else into the list). Anything
    // unpackNative would refuse, and any failure of pl_put, empties the list
    // again and leaves the body to the general path, which reports it.
    constexpr uint32_t kMaxHead = 4;
    if (headCount > kMaxHead)
        return kNotFlat;
    FlatItem held[kMaxHead];
    uint32_t items = 0;
    bool plainHead = headCount > 0;
    const auto fail = [list] {
        pl_reset(list);
        return kNotFlat;
    };
    const auto put = [list](const FlatItem& it) {
        return pl_put(list, static_cast<int>(it.type), it.flags, it.data, it.count) == kOk;
    };
    Reader r(body, length);
    for (;;) {
        FlatItem it;
        const Flat step = nextFlat(r, it);
        if (step == Flat::End)
            break;
        if (step != Flat::Item)
            return fail();
        if (items < headCount) {
            if ((it.type != PL_SHORT && it.type != PL_USHORT) || (it.flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)))
                plainHead = false;
            held[items++] = it;
            if (items == headCount && !plainHead) {
                for (uint32_t i = 0; i < headCount; ++i)
                    if (!put(held[i]))
                        return fail();
            }
            continue;
        }
        ++items;
        if (!put(it))
            return fail();
    }
    const bool taken = plainHead && items >= headCount;
    if (taken) {
        for (uint32_t i = 0; i < headCount; ++i)
            std::memcpy(&head[i], held[i].data, sizeof head[i]);
    } else if (items < headCount) {
        // Fewer items than the head asks for: they all go into the list.
        for (uint32_t i = 0; i < items; ++i)
            if (!put(held[i]))
                return fail();
    }
    pl_seek(list, 0, 0);
    *headTaken = taken;
    return kOk;
}

} // namespace zvk::wire::detail
