// XDR wire form (RFC 4506 units through libtirpc's memory streams).
//
//   item word          xdr_u_short (type | flags << 8)
//   structure only:    each descriptor as xdr_u_short, followed by its count
//                      as xdr_u_int when it is an array
//   (nothing more for an item without a value)
//   count              xdr_u_int for variable-size types and arrays
//   value              by type: see encodeMember / the item switch below
//
// The body ends with xdr_u_short 0. Only <rpc/xdr.h> is included here:
// libtirpc's client headers declare a function that shares its name with
// the RPC layer's own call.
#include <rpc/xdr.h>

#include <cstring>
#include <new>

#include "rpc/codec/layout.h"

namespace zvk::wire::detail {

namespace {

constexpr uint32_t kPiece = 8192; // opaque data travels in pieces of at most this

inline uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }
inline bool decoding(XDR* x) { return x->x_op == XDR_DECODE; }

// Element routines: memory may lie unaligned, so values go through locals.
template <class T, bool_t (*F)(XDR*, T*)>
bool_t elem(XDR* x, void* p)
{
    T v{};
    if (!decoding(x))
        std::memcpy(&v, p, sizeof v);
    if (!F(x, &v))
        return FALSE;
    if (decoding(x))
        std::memcpy(p, &v, sizeof v);
    return TRUE;
}

// long: an XDR hyper, the sign extension word then the value; a decoded
// value that does not fit in 32 bits is refused.
bool_t elLong(XDR* x, void* p)
{
    int32_t lo = 0;
    if (!decoding(x))
        std::memcpy(&lo, p, 4);
    int hi = lo < 0 ? -1 : 0;
    int v = lo;
    if (!xdr_int(x, &hi) || !xdr_int(x, &v))
        return FALSE;
    if (decoding(x)) {
        if (hi != (v < 0 ? -1 : 0))
            return FALSE;
        std::memcpy(p, &v, 4);
    }
    return TRUE;
}

// unsigned long: a 0 word then the value; a non-zero high word is refused.
bool_t elULong(XDR* x, void* p)
{
    u_int hi = 0;
    u_int v = 0;
    if (!decoding(x))
        std::memcpy(&v, p, 4);
    if (!xdr_u_int(x, &hi) || !xdr_u_int(x, &v))
        return FALSE;
    if (decoding(x)) {
        if (hi != 0)
            return FALSE;
        std::memcpy(p, &v, 4);
    }
    return TRUE;
}

// record address: file number as u_short, then the slot halves, high
// first, as one u_int.
bool_t elDbAddr(XDR* x, void* p)
{
    DB_ADDR a{};
    if (!decoding(x))
        std::memcpy(&a, p, sizeof a);
    u_short file = static_cast<u_short>(a.file);
    u_int slot = uint32_t{a.slotHigh} << 16 | a.slotLow;
    if (!xdr_u_short(x, &file) || !xdr_u_int(x, &slot))
        return FALSE;
    if (decoding(x)) {
        a.file = static_cast<int16_t>(file);
        a.slotHigh = static_cast<uint16_t>(slot >> 16);
        a.slotLow = static_cast<uint16_t>(slot);
        std::memcpy(p, &a, sizeof a);
    }
    return TRUE;
}

// eight-byte values travel unchanged.
bool_t elEight(XDR* x, void* p) { return xdr_opaque(x, static_cast<char*>(p), 8); }

using Proc = bool_t (*)(XDR*, void*);

// Routine of one element of types 1..12, 17, 18; nullptr for the others.
Proc procFor(uint32_t type)
{
    switch (type) {
    case PL_CHAR:
    case PL_UCHAR:
        return elem<char, xdr_char>;
    case PL_WCHAR:
    case PL_USHORT:
        return elem<u_short, xdr_u_short>;
    case PL_SHORT:
        return elem<short, xdr_short>;
    case PL_INT:
        return elem<int, xdr_int>;
    case PL_UINT:
        return elem<u_int, xdr_u_int>;
    case PL_LONG:
        return elLong;
    case PL_ULONG:
        return elULong;
    case PL_FLOAT:
        return elem<float, xdr_float>;
    case PL_DOUBLE:
        return elem<double, xdr_double>;
    case PL_DBADDR:
        return elDbAddr;
    case PL_INT64:
    case PL_UINT64:
        return elEight;
    default:
        return nullptr;
    }
}

// One piece of opaque data and its padding to a multiple of four bytes, as
// xdr_opaque moves it, except that the padding of a decoded piece is read
// into a buffer of this call: xdr_opaque reads it into one static buffer of
// the library that every thread writes at once.
bool opaquePiece(XDR* x, unsigned char* p, uint32_t n)
{
    char pad[BYTES_PER_XDR_UNIT] = {};
    const uint32_t padding = (BYTES_PER_XDR_UNIT - n % BYTES_PER_XDR_UNIT) % BYTES_PER_XDR_UNIT;
    switch (x->x_op) {
    case XDR_DECODE:
        return (n == 0 || XDR_GETBYTES(x, reinterpret_cast<char*>(p), n)) &&
               (padding == 0 || XDR_GETBYTES(x, pad, padding));
    case XDR_ENCODE:
        return (n == 0 || XDR_PUTBYTES(x, reinterpret_cast<const char*>(p), n)) &&
               (padding == 0 || XDR_PUTBYTES(x, pad, padding));
    case XDR_FREE:
        return true;
    }
    return false;
}

bool opaque(XDR* x, unsigned char* p, uint32_t n)
{
    for (uint32_t off = 0; off < n; off += kPiece) {
        const uint32_t piece = n - off < kPiece ? n - off : kPiece;
        if (!opaquePiece(x, p + off, piece))
            return false;
    }
    return true;
}

// An XDR variable-length array: its own count word (which must equal
// `count` when decoding), then the elements.
bool array(XDR* x, unsigned char* p, uint32_t count, uint32_t elementSize, Proc proc)
{
    char* addr = reinterpret_cast<char*>(p);
    u_int n = count;
    if (!xdr_array(x, &addr, &n, count, elementSize, reinterpret_cast<xdrproc_t>(proc)))
        return false;
    return n == count;
}

// One plain member of a structure (or a value of the same shape).
bool member(XDR* x, uint32_t type, bool isArray, uint32_t count, unsigned char* p)
{
    switch (type) {
    case PL_CHAR:
    case PL_UCHAR:
        return isArray ? opaque(x, p, count) : procFor(type)(x, p);
    case PL_STRING:
    case PL_BLOCK:
        return opaque(x, p, count);
    case PL_WSTRING:
        return array(x, p, count, 2, procFor(PL_USHORT));
    case PL_BIN16:
        return false;
    default: {
        const Proc proc = procFor(type);
        if (!proc)
            return false;
        return isArray ? array(x, p, count, typeRow(type)->size, proc) : proc(x, p);
    }
    }
}

// Members of one instance of a group, each at its offset, nested groups
// recursively (the depth is bounded by the layout).
bool group(XDR* x, const Layout& layout, uint32_t index, unsigned char* base)
{
    for (const Member& m : layout.groups[index].members) {
        unsigned char* p = base + m.offset;
        if (m.type == PL_STRUCT) {
            const Group& g = layout.groups[m.group];
            if (g.xdrSize == 0)
                continue; // nothing on the wire, nothing in memory
            for (uint32_t j = 0; j < m.count; ++j)
                if (!group(x, layout, m.group, p + uint64_t{j} * g.size))
                    return false;
        } else if (!member(x, m.type, m.array, m.count, p)) {
            return false;
        }
    }
    return true;
}

bool instances(XDR* x, const Layout& layout, uint32_t reps, unsigned char* base)
{
    const Group& g = layout.groups[0];
    if (g.xdrSize == 0)
        return true;
    for (uint32_t i = 0; i < reps; ++i)
        if (!group(x, layout, 0, base + uint64_t{i} * g.size))
            return false;
    return true;
}

// --- range check of the encoder -------------------------------------------

int16_t checkInts(uint32_t type, const unsigned char* p, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i) {
        if (type == PL_INT) {
            const int32_t v = load<int32_t>(p + 4 * i);
            if (v < -32768)
                return kIntUnderflow;
            if (v > 32767)
                return kIntOverflow;
        } else if (load<uint32_t>(p + 4 * i) > 65535) {
            return kIntOverflow;
        }
    }
    return kOk;
}

bool hasInts(const Layout& layout)
{
    for (const Group& g : layout.groups)
        for (const Member& m : g.members)
            if (m.type == PL_INT || m.type == PL_UINT)
                return true;
    return false;
}

int16_t checkGroup(const Layout& layout, uint32_t index, const unsigned char* base)
{
    for (const Member& m : layout.groups[index].members) {
        const unsigned char* p = base + m.offset;
        if (m.type == PL_STRUCT) {
            const Group& g = layout.groups[m.group];
            if (g.size == 0)
                continue;
            for (uint32_t j = 0; j < m.count; ++j)
                if (const int16_t rc = checkGroup(layout, m.group, p + uint64_t{j} * g.size))
                    return rc;
        } else if (m.type == PL_INT || m.type == PL_UINT) {
            if (const int16_t rc = checkInts(m.type, p, m.count))
                return rc;
        }
    }
    return kOk;
}

int16_t rangeCheck(const PackItem& it)
{
    if (it.flags & kFlagNoValue)
        return kOk;
    if (it.type == PL_INT || it.type == PL_UINT)
        return checkInts(it.type, it.value, (it.flags & kFlagArray) ? it.count : 1);
    if (it.type == PL_STRUCT && hasInts(it.layout)) {
        const uint32_t size = it.layout.groups[0].size;
        if (size == 0)
            return kOk;
        for (uint32_t i = 0; i < it.reps; ++i)
            if (const int16_t rc = checkGroup(it.layout, 0, it.value + uint64_t{i} * size))
                return rc;
    }
    return kOk;
}

// XDR bytes of an item's value.
int16_t valueSize(const PackItem& it, uint64_t& bytes)
{
    const TypeRow& row = *typeRow(it.type);
    const bool isArray = (it.flags & kFlagArray) != 0;
    if (it.type == PL_BIN16)
        return kBadType;
    if (it.type == PL_STRUCT) {
        if (!it.layout.groups[0].xdrOk)
            return kBadType;
        bytes = satMul(it.layout.groups[0].xdrSize, it.reps);
    } else if (it.type == PL_WSTRING) {
        bytes = 4 + uint64_t{4} * it.count;
    } else if (it.type == PL_STRING || it.type == PL_BLOCK || it.type == PL_CHAR || it.type == PL_UCHAR) {
        bytes = isArray || row.variable ? pad4(it.count) : 4;
    } else {
        bytes = isArray ? 4 + uint64_t{row.xdrSize} * it.count : row.xdrSize;
    }
    return kOk;
}

// Staging area of the decoder: values are placed at offsets aligned per
// class; the final block is allocated once its exact size is known.
class Staging {
public:
    explicit Staging(std::vector<unsigned char>& v) : v_(v) {}
    // Reserves n zeroed bytes aligned to the class; false past 4 GiB.
    bool grow(uint8_t cls, uint64_t n, size_t& offset)
    {
        const uint64_t at = alignUp(v_.size(), cls);
        if (at + n >= kLimit)
            return false;
        v_.resize(static_cast<size_t>(at + n));
        offset = static_cast<size_t>(at);
        return true;
    }
    unsigned char* at(size_t offset) { return v_.data() + offset; }

private:
    std::vector<unsigned char>& v_;
};

int16_t readDescriptors(XDR* x, Pending& it)
{
    int depth = 0;
    do {
        u_short word = 0;
        if (!xdr_u_short(x, &word))
            return kMalformed;
        PL_ITEM d{1, static_cast<uint32_t>(word & 0xFF), static_cast<uint16_t>(word >> 8)};
        if ((d.flags & PL_FLAG_ARRAY) && !xdr_u_int(x, &d.count))
            return kMalformed;
        if (d.flags & ~kDescriptorFlags)
            return kBadDescriptor;
        if (d.type == PL_STRUCT) {
            const bool open = (d.flags & PL_FLAG_GROUP_BEGIN) != 0;
            const bool close = (d.flags & PL_FLAG_GROUP_END) != 0;
            if ((!open && !close) || (it.desc.empty() && (!open || close)))
                return kBadDescriptor;
            if (open != close) // flagged both: an empty group
                depth += open ? 1 : -1;
            if (depth > kMaxDepth)
                return kBadDescriptor;
        } else if (it.desc.empty()) {
            return kBadDescriptor;
        }
        if (it.desc.size() >= 0xFFFF)
            return kBadDescriptor;
        it.desc.push_back(d);
    } while (depth > 0);
    Layout layout;
    if (const int16_t rc = layoutStruct(it.desc.data(), it.desc.size(), layout))
        return rc;
    it.desc[0].count = layout.groups[0].size;
    return kOk;
}

int16_t decodeItems(XDR* x, uint32_t length, std::vector<Pending>& out, Staging& staging)
{
    auto left = [&] { return uint64_t{length} - xdr_getpos(x); };
    for (;;) {
        u_short word = 0;
        if (!xdr_u_short(x, &word))
            return kMalformed; // no end word
        if (word == 0)
            return kOk;
        Pending it;
        it.type = word & 0xFF;
        it.flags = (word >> 8) & 0x1F;
        const TypeRow* row = typeRow(it.type);
        if (!row)
            return kBadType;
        if (it.flags & PL_FLAG_TAKE)
            return kMalformed;
        const bool isArray = (it.flags & kFlagArray) != 0;
        Layout layout;
        if (it.type == PL_STRUCT) {
            if (const int16_t rc = readDescriptors(x, it))
                return rc;
            layoutStruct(it.desc.data(), it.desc.size(), layout);
        }
        if (it.flags & kFlagNoValue) {
            it.count = it.type == PL_STRUCT ? 1 : 0;
            it.scalar = !row->variable && !isArray && it.type != PL_STRUCT;
            out.push_back(std::move(it));
            continue;
        }
        uint32_t count = 1;
        if ((row->variable || isArray) && !xdr_u_int(x, &count))
            return kMalformed;
        it.count = count;

        if (!row->variable && !isArray && it.type != PL_STRUCT) {
            const Proc proc = procFor(it.type);
            if (!proc)
                return kBadType; // 19: no XDR form
            it.scalar = true;
            if (!proc(x, it.bytes))
                return kMalformed;
            out.push_back(std::move(it));
            continue;
        }

        // Every value below is checked against the bytes left before any
        // room is made for it.
        size_t offset = 0;
        bool ok = false;
        if (it.type == PL_STRUCT) {
            const Group& g = layout.groups[0];
            if (!g.xdrOk)
                return kBadType;
            const uint32_t reps = isArray ? count : 1;
            if (satMul(g.xdrSize, reps) > left())
                return kMalformed;
            if (reps == 0) { // an empty structure array: nothing to point at
                it.flags |= kFlagNoValue;
                it.count = 1;
                out.push_back(std::move(it));
                continue;
            }
            it.count = reps;
            if (!staging.grow(row->alignClass, uint64_t{g.size} * reps, offset))
                return kMalformed;
            ok = instances(x, layout, reps, staging.at(offset));
        } else if (it.type == PL_BIN16) {
            return kBadType;
        } else if (it.type == PL_WSTRING) {
            // count is the string's byte length; count units travel, the
            // string is the first half of them.
            if (4 + uint64_t{4} * count > left() || count % 2 != 0)
                return kMalformed;
            if (!staging.grow(row->alignClass, count, offset))
                return kNoMemory;
            u_int n = 0;
            ok = xdr_u_int(x, &n) && n == count;
            for (uint32_t i = 0; ok && i < count; ++i) {
                u_short unit = 0;
                ok = xdr_u_short(x, &unit);
                if (ok && i < count / 2)
                    std::memcpy(staging.at(offset) + 2 * i, &unit, 2);
            }
        } else if (it.type == PL_STRING || it.type == PL_BLOCK || it.type == PL_CHAR || it.type == PL_UCHAR) {
            if (pad4(count) > left())
                return kMalformed;
            if (!staging.grow(row->alignClass, count, offset))
                return kNoMemory;
            ok = opaque(x, staging.at(offset), count);
        } else {
            if (4 + uint64_t{row->xdrSize} * count > left())
                return kMalformed;
            if (!staging.grow(row->alignClass, uint64_t{row->size} * count, offset))
                return kNoMemory;
            ok = array(x, staging.at(offset), count, row->size, procFor(it.type));
        }
        if (!ok)
            return kMalformed;
        if (it.type == PL_STRING && (count == 0 || !std::memchr(staging.at(offset), 0, count)))
            return kMalformed; // the list measures a string up to its terminator
        if (it.type == PL_WSTRING) {
            bool terminated = false;
            for (uint32_t i = 0; i < count / 2 && !terminated; ++i)
                terminated = load<uint16_t>(staging.at(offset) + 2 * i) == 0;
            if (!terminated)
                return kMalformed;
        }
        it.offset = offset;
        it.inBlock = true;
        out.push_back(std::move(it));
    }
}

} // namespace

int16_t packXdr(const std::vector<PackItem>& items, uint16_t systemType, void** body, uint32_t* length)
{
    const bool checkRange = (systemType & 0x30) == 0;
    uint64_t total = 0;
    for (const PackItem& it : items) {
        total += 4;
        if (it.type == PL_STRUCT)
            for (uint32_t i = 0; i < it.layout.descCount; ++i)
                total += (it.node->desc[i].flags & PL_FLAG_ARRAY) ? 8 : 4;
        if (it.flags & kFlagNoValue)
            continue;
        const TypeRow& row = *typeRow(it.type);
        if (row.variable || (it.flags & kFlagArray))
            total += 4;
        uint64_t bytes = 0;
        if (const int16_t rc = valueSize(it, bytes))
            return rc;
        if (checkRange)
            if (const int16_t rc = rangeCheck(it))
                return rc;
        total = satAdd(total, bytes);
        if (total >= kLimit)
            return kNoMemory;
    }
    total += 4;
    if (total >= kLimit)
        return kNoMemory;

    auto* out = static_cast<unsigned char*>(
        rm_getMem(static_cast<uint32_t>(total), nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(RM_MOD_RPC_XDR, __LINE__)));
    if (!out)
        return kNoMemory;
    XDR xs;
    XDR* x = &xs;
    xdrmem_create(x, reinterpret_cast<char*>(out), static_cast<u_int>(total), XDR_ENCODE);
    bool ok = true;
    for (const PackItem& it : items) {
        if (!ok)
            break;
        const TypeRow& row = *typeRow(it.type);
        const bool isArray = (it.flags & kFlagArray) != 0;
        u_short word = static_cast<u_short>(it.type | it.flags << 8);
        ok = xdr_u_short(x, &word);
        if (it.type == PL_STRUCT) {
            for (uint32_t i = 0; ok && i < it.layout.descCount; ++i) {
                const PL_ITEM& d = it.node->desc[i];
                u_short w = static_cast<u_short>((d.type & 0xFF) | (d.flags & ~kFlagsLocal & 0xFF) << 8);
                u_int n = d.count;
                ok = xdr_u_short(x, &w) && (!(d.flags & PL_FLAG_ARRAY) || xdr_u_int(x, &n));
            }
        }
        if (!ok || (it.flags & kFlagNoValue))
            continue;
        if (row.variable || isArray) {
            u_int n = it.count;
            ok = xdr_u_int(x, &n);
        }
        // Encoding only reads through these pointers.
        auto* value = const_cast<unsigned char*>(it.value);
        if (!ok) {
        } else if (it.type == PL_STRUCT) {
            ok = instances(x, it.layout, it.reps, value);
        } else if (it.type == PL_WSTRING) {
            // count units: the string's own bytes first, then zeros in
            // place of the second half (never read past the string).
            u_int n = it.count;
            ok = xdr_u_int(x, &n);
            for (uint32_t i = 0; ok && i < it.count; ++i) {
                u_short unit = i < it.count / 2 ? load<uint16_t>(value + 2 * i) : 0;
                ok = xdr_u_short(x, &unit);
            }
        } else if (isArray || row.variable) {
            ok = member(x, it.type, true, it.count, value);
        } else {
            ok = member(x, it.type, false, 1, value);
        }
    }
    u_short end = 0;
    ok = ok && xdr_u_short(x, &end) && xdr_getpos(x) == total;
    xdr_destroy(x);
    if (!ok) {
        rm_freeMemory(out, nullptr);
        return kMalformed;
    }
    *body = out;
    *length = static_cast<uint32_t>(total);
    return kOk;
}

int16_t unpackXdr(unsigned char* body, uint32_t length, std::vector<Pending>& out, std::vector<unsigned char>& block)
{
    XDR xs;
    xdrmem_create(&xs, reinterpret_cast<char*>(body), length, XDR_DECODE);
    Staging staging(block);
    int16_t rc;
    try {
        rc = decodeItems(&xs, length, out, staging);
    } catch (const std::bad_alloc&) {
        rc = kNoMemory;
    }
    xdr_destroy(&xs);
    return rc;
}

} // namespace zvk::wire::detail
