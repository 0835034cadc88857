// The parameter-list wire codec: golden bytes written by hand from the
// layout, round trips in both forms, the XDR range check, and malformed
// bodies from a hostile peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rpc/xdr.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rpc/codec/plcodec.h"
#include "zkrm32.h"

namespace {

// --- an XDR reader of the test's own, on libtirpc's primitives -------------
//
// Walks an XDR body item by item with xdr_u_short, xdr_u_int, xdr_char,
// xdr_short, xdr_int, xdr_hyper, xdr_u_hyper, xdr_float, xdr_double,
// xdr_opaque and xdr_array, independently of the codec's decoder, and
// renders what it read: "type:values;" per item, "[count]" after the type
// for counted values, "-" for no value, "{...}" per structure instance.
// Empty when the body is not read to its end word and its last byte.

bool_t xdrDbAddr(XDR* x, void* p)
{
    // A record address travels as a 16-bit file number (one 4-byte XDR unit) and then a 32-bit
    // slot. The file is widened into v[0] and the slot read into v[1], filling the 8 bytes
    // element() gives PL_DBADDR.
    auto* v = static_cast<uint32_t*>(p); // file, slot
    u_short file = 0;
    if (!xdr_u_short(x, &file) || !xdr_u_int(x, &v[1]))
        return FALSE;
    v[0] = file;
    return TRUE;
}
// PL_INT64 and PL_UINT64 are walked as 8 opaque bytes rather than with xdr_hyper. No golden row
// renders one, so here only their byte count matters.
bool_t xdrEight(XDR* x, void* p) { return xdr_opaque(x, static_cast<char*>(p), 8); }

// How the walker reads one value of a wire type. size is the in-memory slot the proc fills and
// also the stride xdr_array uses. render turns one slot into text.
struct Element {
    xdrproc_t proc;
    u_int size;
    std::function<std::string(const unsigned char*)> render;
};

// Copies the slot into a T with memcpy, so the slot needs no alignment. Unary + promotes char
// types to int, so they print as numbers rather than characters.
template <class T>
std::string number(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    std::ostringstream o;
    o << +v;
    return o.str();
}

// Maps a wire type to its reader. Any type not listed gives nullopt, and value() then fails the
// walk. Each char is read with xdr_char, one 4-byte unit per char.
std::optional<Element> element(uint32_t type)
{
    switch (type) {
    case PL_CHAR:
    case PL_UCHAR:
        return Element{reinterpret_cast<xdrproc_t>(xdr_char), 1, number<char>};
    case PL_WCHAR:
    case PL_USHORT:
        return Element{reinterpret_cast<xdrproc_t>(xdr_u_short), 2, number<u_short>};
    case PL_SHORT:
        return Element{reinterpret_cast<xdrproc_t>(xdr_short), 2, number<short>};
    case PL_INT:
        return Element{reinterpret_cast<xdrproc_t>(xdr_int), 4, number<int>};
    case PL_UINT:
        return Element{reinterpret_cast<xdrproc_t>(xdr_u_int), 4, number<u_int>};
    case PL_LONG:
        // PL_LONG and PL_ULONG are 64-bit hypers on the wire: the golden "long -1" carries eight
        // 0xFF bytes and is read as -1.
        return Element{reinterpret_cast<xdrproc_t>(xdr_hyper), 8, number<quad_t>};
    case PL_ULONG:
        return Element{reinterpret_cast<xdrproc_t>(xdr_u_hyper), 8, number<u_quad_t>};
    case PL_FLOAT:
        return Element{reinterpret_cast<xdrproc_t>(xdr_float), 4, number<float>};
    case PL_DOUBLE:
        return Element{reinterpret_cast<xdrproc_t>(xdr_double), 8, number<double>};
    case PL_DBADDR:
        // Splits the 32-bit slot into its high and low halves. The golden record address reads
        // file 3 and slot 0x00010203, rendered "3/1/515".
        return Element{reinterpret_cast<xdrproc_t>(xdrDbAddr), 8, [](const unsigned char* p) {
                           uint32_t v[2];
                           std::memcpy(v, p, 8);
                           return std::to_string(v[0]) + "/" + std::to_string(v[1] >> 16) + "/" +
                                  std::to_string(v[1] & 0xFFFF);
                       }};
    case PL_INT64:
    case PL_UINT64:
        return Element{reinterpret_cast<xdrproc_t>(xdrEight), 8, number<int64_t>};
    default:
        return std::nullopt;
    }
}

class TirpcWalker {
public:
    // The body is copied into bytes_ and the decode stream is made over that copy. x_ therefore
    // points into bytes_, so a walker is only used in place, as tirpcRead does with a temporary.
    explicit TirpcWalker(const std::vector<uint8_t>& body) : size_(static_cast<u_int>(body.size())), bytes_(body)
    {
        xdrmem_create(&x_, reinterpret_cast<char*>(bytes_.data()), size_, XDR_DECODE);
    }
    ~TirpcWalker() { xdr_destroy(&x_); }

    // Reads items until an end word of 0. For example, "short 7" is 00 00 00 04 | 00 00 00 07 | 00
    // 00 00 00: the word 4 gives type 4 with no flags, xdr_short reads 7 and "4:7;" is written,
    // and the end word lands at position 12, the body's size.
    std::optional<std::string> walk()
    {
        std::string out;
        for (;;) {
            u_short word = 0;
            if (!xdr_u_short(&x_, &word))
                return std::nullopt;
            if (word == 0)
                break;
            // The low byte is the type and the high byte the flags. The word 0x0106 is type 6 with
            // flag 0x01, an array.
            const uint32_t type = word & 0xFF;
            const uint16_t flags = word >> 8;
            std::vector<PL_ITEM> desc;
            // Structure descriptors are read before the no-value check, because a value-less
            // structure still sends them, as the "structure without a value" row shows.
            if (type == PL_STRUCT && !descriptors(desc))
                return std::nullopt;
            out += std::to_string(type);
            if (flags & PL_FLAG_NOVALUE) {
                out += ":-;";
                continue;
            }
            // Strings, wide strings and blocks always carry a count word, with or without the
            // array flag. "string abc" reads "13[4]", which counts the terminator.
            const bool counted = (flags & PL_FLAG_ARRAY) || type == PL_STRING || type == PL_WSTRING || type == PL_BLOCK;
            u_int count = 1;
            if (counted) {
                if (!xdr_u_int(&x_, &count))
                    return std::nullopt;
                out += "[" + std::to_string(count) + "]";
            }
            out += ":";
            // An arrayed structure repeats the whole group count times, each time from descriptor
            // 0, which is why at is reset every pass.
            if (type == PL_STRUCT) {
                size_t at = 0;
                for (u_int i = 0; i < count; ++i) {
                    at = 0;
                    if (!group(desc, at, out))
                        return std::nullopt;
                }
            } else if (!value(type, (flags & PL_FLAG_ARRAY) != 0, count, out)) {
                return std::nullopt;
            }
            out += ";";
        }
        // Every byte must be consumed, end word included. Leftover bytes after the end word make
        // the walk fail, although the codec ignores them.
        if (xdr_getpos(&x_) != size_)
            return std::nullopt;
        return out;
    }

private:
    // Collects descriptor words until the group opened by the first descriptor closes. A
    // descriptor with only the begin flag adds a level, one with only the end flag drops it, and
    // one with both is an empty group that leaves the depth alone.
    bool descriptors(std::vector<PL_ITEM>& desc)
    {
        int depth = 0;
        do {
            u_short w = 0;
            // The cap of 1000 descriptors stops a body whose groups never close from growing the
            // vector without limit. A failed read also ends the walk.
            if (!xdr_u_short(&x_, &w) || desc.size() > 1000)
                return false;
            // The count defaults to 1. Only array descriptors bring a count word on the wire,
            // which replaces it.
            PL_ITEM d{1, static_cast<uint32_t>(w & 0xFF), static_cast<uint16_t>(w >> 8)};
            if ((d.flags & PL_FLAG_ARRAY) && !xdr_u_int(&x_, &d.count))
                return false;
            if (d.type == PL_STRUCT && (d.flags & PL_FLAG_GROUP_BEGIN) && !(d.flags & PL_FLAG_GROUP_END))
                ++depth;
            else if (d.type == PL_STRUCT && (d.flags & PL_FLAG_GROUP_END) && !(d.flags & PL_FLAG_GROUP_BEGIN))
                --depth;
            desc.push_back(d);
        } while (depth > 0);
        return true;
    }

    // desc[at] opens a group; on return `at` is past its closing descriptor.
    bool group(const std::vector<PL_ITEM>& desc, size_t& at, std::string& out)
    {
        out += "{";
        bool first = true;
        for (++at; at < desc.size(); ++at) {
            const PL_ITEM& d = desc[at];
            const u_int count = (d.flags & PL_FLAG_ARRAY) ? d.count : 1;
            if (d.type == PL_STRUCT && (d.flags & PL_FLAG_GROUP_END) && !(d.flags & PL_FLAG_GROUP_BEGIN))
                break;
            if (!first)
                out += ",";
            first = false;
            if (d.type == PL_STRUCT && (d.flags & PL_FLAG_GROUP_END)) {
                out += "{}"; // an empty group
            } else if (d.type == PL_STRUCT) {
                const size_t open = at;
                for (u_int i = 0; i < count; ++i) {
                    // Each repetition of a nested group restarts at its opening descriptor. After
                    // the last one, at rests on the nested closing, and the outer loop steps past
                    // it.
                    at = open;
                    if (!group(desc, at, out))
                        return false;
                }
            } else if (!value(d.type, (d.flags & PL_FLAG_ARRAY) != 0, count, out)) {
                return false;
            }
        }
        out += "}";
        // at is still inside desc only if the loop broke on a closing descriptor. Running off the
        // end means the group never closed, and the walk fails.
        return at < desc.size();
    }

    // Byte-like data (strings, blocks, char arrays) is one opaque run of count bytes padded to 4,
    // each printed unsigned. "abc" plus its terminator prints "97,98,99,0".
    bool value(uint32_t type, bool array, u_int count, std::string& out)
    {
        if (type == PL_STRING || type == PL_BLOCK || ((type == PL_CHAR || type == PL_UCHAR) && array)) {
            std::vector<char> v(count);
            if (!xdr_opaque(&x_, v.data(), count))
                return false;
            for (u_int i = 0; i < count; ++i)
                out += (i ? "," : "") + std::to_string(static_cast<uint8_t>(v[i]));
            return true;
        }
        // A wide string is read as an xdr_array of unsigned shorts. The golden "ab" row has count
        // 6, then array count 6, then six units, and prints "14[6]:97,98,0,0,0,0".
        const std::optional<Element> e = element(type == PL_WSTRING ? uint32_t{PL_USHORT} : type);
        if (!e)
            return false;
        // A single scalar is decoded into a zeroed 8-byte buffer, which fits the largest element
        // size.
        if (!array && type != PL_WSTRING) {
            unsigned char v[8] = {};
            if (!e->proc(&x_, v))
                return false;
            out += e->render(v);
            return true;
        }
        // The product is taken in 64 bits so it cannot wrap. The extra byte keeps the buffer
        // non-empty for a count of 0, and because addr is non-null, xdr_array fills this buffer
        // rather than allocating.
        std::vector<unsigned char> v(uint64_t{count} * e->size + 1);
        char* addr = reinterpret_cast<char*>(v.data());
        u_int n = 0;
        // xdr_array reads its own count word. A count above count fails against maxsize, and n !=
        // count rejects a smaller one, so both counts of an array must agree.
        if (!xdr_array(&x_, &addr, &n, count, e->size, e->proc) || n != count)
            return false;
        for (u_int i = 0; i < count; ++i)
            out += (i ? "," : "") + e->render(v.data() + i * e->size);
        return true;
    }

    XDR x_;
    u_int size_;
    std::vector<uint8_t> bytes_;
};

// nullopt on any failed read or on bytes left after the end word; otherwise the rendering of every
// item.
std::optional<std::string> tirpcRead(const std::vector<uint8_t>& body) { return TirpcWalker(body).walk(); }

using Bytes = std::vector<uint8_t>;
using Build = std::function<void(PL_DATADESC*)>;
using ::testing::ElementsAreArray;

// The system-type argument of pack and unpack. 0 is the native little-endian layout and any other
// value is XDR, so packed() hands every non-zero form to the walker.
constexpr uint16_t kNative = 0;
constexpr uint16_t kXdr = 1; // bits 0x30 clear: range-checked
// Bit 0x10 switches off the XDR range check while keeping the XDR layout. The range-check test
// shows 0x20 does the same.
constexpr uint16_t kXdrUnchecked = 0x10;

// Owns one list for a scope and frees it with pl_free when the scope ends.
struct List {
    PL_DATADESC* p = pl_alloc();
    ~List() { pl_free(p); }
};

// On success, copies the packed body into out and releases the packed block with rm_freeMemory. On
// failure, out is left as it was and the status is returned.
int16_t packTo(PL_DATADESC* list, uint16_t sys, Bytes& out)
{
    void* body = nullptr;
    uint32_t length = 0;
    const int16_t rc = zvk::wire::pack(list, sys, &body, &length);
    if (rc == 0) {
        const auto* b = static_cast<const uint8_t*>(body);
        out.assign(b, b + length);
        rm_freeMemory(body, nullptr);
    }
    return rc;
}

// Every XDR body the packer gives is also read by the libtirpc walker.
Bytes packed(PL_DATADESC* list, uint16_t sys)
{
    Bytes out;
    // Asking for the body with null out pointers must give -52, the same status a null list gives.
    EXPECT_EQ(zvk::wire::pack(list, sys, nullptr, nullptr), -52);
    EXPECT_EQ(packTo(list, sys, out), 0);
    if (sys != kNative) {
        // Every XDR body the packer produces must also read to its last byte with libtirpc's own
        // primitives.
        EXPECT_TRUE(tirpcRead(out)) << "libtirpc's primitives do not read the body to its end";
    }
    return out;
}

// Unpacks a copy of `bytes` held in an rm_getMem block, as a received body
// is. On failure the body still belongs to the caller and is released here.
int16_t unpackCopy(PL_DATADESC* list, const Bytes& bytes, uint16_t sys)
{
    // The copy is made in an rm_getMem block because a successful unpack keeps the block. memcpy
    // is skipped for an empty vector, whose data() may be null.
    void* body = rm_getMem(static_cast<uint32_t>(bytes.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
    if (!bytes.empty())
        std::memcpy(body, bytes.data(), bytes.size());
    const int16_t rc = zvk::wire::unpack(list, body, static_cast<uint32_t>(bytes.size()), sys);
    // Only a failed unpack leaves the body with the caller, so it is freed only then.
    if (rc != 0)
        rm_freeMemory(body, nullptr);
    return rc;
}

// Bytes of a node's value as the list holds it (first half of a wide string).
Bytes valueOf(const PL_NODE* n)
{
    const PL_TYPEINFO* ti = pl_getTypeInfo(static_cast<int>(n->type));
    // Value-less items compare as empty. Their length is not sent on the wire, so it is not looked
    // at.
    if (n->flags & PL_FLAG_NOVALUE)
        return {};
    const bool array = n->flags & PL_FLAG_ARRAY;
    uint64_t size;
    const uint8_t* p;
    // For a structure, desc[0].count holds the size of one instance and length the number of
    // instances when arrayed. kNested twice gives 64 × 2 = 128 bytes.
    if (n->type == PL_STRUCT) {
        size = uint64_t{n->desc[0].count} * (array ? n->length : 1);
        p = static_cast<const uint8_t*>(n->value.ptr);
    } else if (ti->variable) {
        size = n->length;
        p = static_cast<const uint8_t*>(n->value.ptr);
    } else if (array) {
        size = uint64_t{ti->size} * n->length;
        p = static_cast<const uint8_t*>(n->value.ptr);
    } else {
        size = ti->size;
        // Scalars of up to 8 bytes sit inline in value.bytes, and larger ones, such as the
        // sixteen-byte value, sit behind value.ptr.
        p = ti->size <= 8 ? n->value.bytes : static_cast<const uint8_t*>(n->value.ptr);
    }
    // A size of 0 gives an empty vector without reading p, which may be null for an empty array.
    return size ? Bytes(p, p + size) : Bytes{};
}

// Walks both lists in step while either has a node. The assert stops at the first length mismatch
// before a null node is used. Flag bits in PL_FLAGS_LOCAL are left out of the comparison.
void expectSameItems(const PL_DATADESC* want, const PL_DATADESC* got)
{
    const PL_NODE* a = want->first;
    const PL_NODE* b = got->first;
    for (int i = 0; a || b; ++i, a = a->next, b = b->next) {
        SCOPED_TRACE("item " + std::to_string(i));
        ASSERT_TRUE(a && b) << "item counts differ";
        EXPECT_EQ(a->type, b->type);
        EXPECT_EQ(a->flags & ~PL_FLAGS_LOCAL, b->flags & ~PL_FLAGS_LOCAL);
        // A value-less item sends no length; "string without a value" is only its item word. So
        // length is compared only when there is a value.
        if (!(a->flags & PL_FLAG_NOVALUE)) {
            EXPECT_EQ(a->length, b->length);
        }
        ASSERT_EQ(a->descCount, b->descCount);
        for (int d = 0; d < a->descCount; ++d) {
            EXPECT_EQ(a->desc[d].type, b->desc[d].type) << "descriptor " << d;
            EXPECT_EQ(a->desc[d].flags, b->desc[d].flags) << "descriptor " << d;
            // A count travels for the opening descriptor (the size) and
            // array descriptors; the others read back as 1.
            if (d == 0 || (a->desc[d].flags & PL_FLAG_ARRAY))
                EXPECT_EQ(a->desc[d].count, b->desc[d].count) << "descriptor " << d;
            else
                EXPECT_EQ(b->desc[d].count, 1u) << "descriptor " << d;
        }
        EXPECT_EQ(valueOf(a), valueOf(b));
    }
}

// --- values used by the builders (they must outlive the lists) ------------

const PL_ITEM kCharDouble[] = {
    {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {1, PL_CHAR, 0}, {1, PL_DOUBLE, 0}, {0, PL_STRUCT, PL_FLAG_GROUP_END}};

// {char, {short, double}[3], int}: 64 bytes, nested group flagged array.
const PL_ITEM kNested[] = {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                           {1, PL_CHAR, 0},
                           {3, PL_STRUCT, PL_FLAG_GROUP_BEGIN | PL_FLAG_ARRAY},
                           {1, PL_SHORT, 0},
                           {1, PL_DOUBLE, 0},
                           {0, PL_STRUCT, PL_FLAG_GROUP_END},
                           {1, PL_INT, 0},
                           {0, PL_STRUCT, PL_FLAG_GROUP_END}};

// {long, unsigned char[5], wide char[2], record address, float, int64,
// block byte, string char}: every member kind of the XDR table.
const PL_ITEM kMixed[] = {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                          {1, PL_LONG, 0},
                          {5, PL_UCHAR, PL_FLAG_ARRAY},
                          {2, PL_WCHAR, PL_FLAG_ARRAY},
                          {1, PL_DBADDR, 0},
                          {1, PL_FLOAT, 0},
                          {1, PL_INT64, 0},
                          {3, PL_WSTRING, PL_FLAG_ARRAY},
                          {1, PL_BLOCK, 0},
                          {1, PL_STRING, 0},
                          {2, PL_ULONG, PL_FLAG_ARRAY},
                          {0, PL_STRUCT, PL_FLAG_GROUP_END}};

// 'x' at offset 0, seven padding bytes, then the double at 8: 16 bytes, as pl_calcStruct gives for
// kCharDouble. The walker's expected reading of this row is "120,1.5".
alignas(8) const uint8_t kCharDoubleValue[16] = {'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};

// One static buffer per N, filled with seed + 37·i modulo 256 (seed 9 gives 9, 46, 83, ...). It
// stays valid after a builder returns, but each later call with the same N rewrites it.
template <size_t N>
const uint8_t* patterned(uint8_t seed)
{
    alignas(8) static uint8_t v[N];
    for (size_t i = 0; i < N; ++i)
        v[i] = static_cast<uint8_t>(seed + 37 * i);
    return v;
}

// Puts a single value, so flags and count are both 0. A failed ASSERT returns from this helper
// only, and the calling test goes on with the failure recorded.
void putValue(PL_DATADESC* l, int type, const void* v) { ASSERT_EQ(pl_put(l, type, 0, v, 0), 0); }

// The C++ type fixes the byte size sent: put<int16_t>(l, PL_SHORT, 7) passes two bytes.
template <class T>
void put(PL_DATADESC* l, int type, T v)
{
    putValue(l, type, &v);
}

// A wide string the list owns, allocated to its exact size: a writer that
// read past the terminator would be caught by the address sanitizer.
void putWide(PL_DATADESC* l, const std::u16string& s)
{
    // Two bytes per unit plus the two-byte terminator; u"ab" gives 6, the count in the golden
    // rows. PL_FLAG_TAKE hands the block to the list.
    const uint32_t bytes = static_cast<uint32_t>(2 * s.size() + 2);
    auto* w = static_cast<char16_t*>(rm_getMem(bytes, nullptr, RM_MEM_PLAIN, nullptr, 0));
    std::memcpy(w, s.c_str(), bytes);
    ASSERT_EQ(pl_put(l, PL_WSTRING, PL_FLAG_TAKE, w, 0), 0);
}

// --- golden bytes --------------------------------------------------------

struct Golden {
    const char* name;
    Build build;
    // Expected bodies for the native and the XDR form of the list the builder makes.
    Bytes native;
    Bytes xdr;
};

const std::vector<Golden>& goldens()
{
    // Native words are little-endian, with the type byte then the flags byte. XDR puts each 16-bit
    // word in a big-endian 4-byte unit, with flags in byte 2 and type in byte 3. "short 7" is 04
    // 00 07 00 00 00 natively and 00 00 00 04 00 00 00 07 00 00 00 00 in XDR.
    static const std::vector<Golden> rows = {
        {"empty list", [](PL_DATADESC*) {}, {0, 0}, {0, 0, 0, 0}},
        {"short 7",
         [](PL_DATADESC* l) { put<int16_t>(l, PL_SHORT, 7); },
         {0x04, 0x00, 0x07, 0x00, 0x00, 0x00},
         {0, 0, 0, 0x04, 0, 0, 0, 0x07, 0, 0, 0, 0}},
        {"three ints",
         [](PL_DATADESC* l) {
             // Natively, the word and count end at offset 6 and two pad bytes start the ints at 8.
             // XDR sends the count twice: once after the item word and once as xdr_array's own
             // count.
             static const int32_t v[3] = {1, 2, -1};
             ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_ARRAY, v, 3), 0);
         },
         {0x06, 0x01, 3, 0, 0, 0, /*pad*/ 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0},
         {0,    0,    0x01, 0x06, 0, 0, 0, 3, /*xdr_array*/ 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2,
          0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"padding counted from the body start",
         [](PL_DATADESC* l) {
             // The short item takes offsets 0-3 and the array's word and count end at 10. Two pad
             // bytes start the int at 12, so padding is counted from the body start, not the item
             // start.
             static const int32_t v[1] = {5};
             put<int16_t>(l, PL_SHORT, 7);
             ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_ARRAY, v, 1), 0);
         },
         {0x04, 0, 7, 0, 0x06, 0x01, 1, 0, 0, 0, /*pad*/ 0, 0, 5, 0, 0, 0, 0, 0},
         {0, 0, 0, 0x04, 0, 0, 0, 7, 0, 0, 0x01, 0x06, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0}},
        {"three shorts",
         [](PL_DATADESC* l) {
             // Natively, the shorts start at offset 6 with no pad. XDR widens each to a
             // sign-extended 4-byte unit, so -2 becomes FF FF FF FE.
             static const int16_t v[3] = {1, -2, 3};
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_ARRAY, v, 3), 0);
         },
         {0x04, 0x01, 3, 0, 0, 0, 1, 0, 0xFE, 0xFF, 3, 0, 0, 0},
         {0, 0, 0x01, 0x04, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3, 0, 0, 0, 0}},
        {"string abc",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_put(l, PL_STRING, 0, "abc", 0), 0); },
         {0x0D, 0x00, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0},
         {0, 0, 0, 0x0D, 0, 0, 0, 4, 'a', 'b', 'c', 0, 0, 0, 0, 0}},
        {"char array without terminator",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_put(l, PL_CHAR, PL_FLAG_ARRAY, "xyz", 3), 0); },
         {0x01, 0x01, 3, 0, 0, 0, 'x', 'y', 'z', 0, 0},
         {0, 0, 0x01, 0x01, 0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 0, 0}},
        {"wide string ab: second half zeros",
         [](PL_DATADESC* l) { putWide(l, u"ab"); },
         {0x0E, 0x00, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, /*second half*/ 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0x0E, 0, 0, 0, 6, /*units*/ 0, 0, 0, 6, 0, 0, 0, 'a', 0, 0, 0, 'b',
          0, 0, 0, 0,    0, 0, 0, 0, 0,           0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0}},
        {"long -1",
         [](PL_DATADESC* l) { put<int32_t>(l, PL_LONG, -1); },
         {0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0},
         {0, 0, 0, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"unsigned long 0x80000000",
         [](PL_DATADESC* l) { put<uint32_t>(l, PL_ULONG, 0x80000000u); },
         {0x09, 0x00, 0, 0, 0, 0x80, 0, 0},
         {0, 0, 0, 0x09, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"unsigned char 0xFF as xdr_char",
         [](PL_DATADESC* l) { put<uint8_t>(l, PL_UCHAR, 0xFF); },
         {0x02, 0x00, 0xFF, 0, 0},
         {0, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"record address",
         [](PL_DATADESC* l) {
             // Natively the file, slotHigh and slotLow are three little-endian 16-bit fields (03
             // 00 01 00 03 02). XDR sends the file in one unit and the slot as the 32-bit
             // 0x00010203.
             put<DB_ADDR>(l, PL_DBADDR, DB_ADDR{3, 0x0001, 0x0203});
         },
         {0x0C, 0x00, 3, 0, 1, 0, 3, 2, 0, 0},
         {0, 0, 0, 0x0C, 0, 0, 0, 3, 0x00, 0x01, 0x02, 0x03, 0, 0, 0, 0}},
        {"block of five bytes",
         [](PL_DATADESC* l) {
             // Natively, two pad bytes start the data at offset 8, and the end word follows the
             // fifth byte directly at 13. XDR pads the five opaque bytes to eight.
             static const uint8_t v[5] = {1, 2, 3, 4, 5};
             ASSERT_EQ(pl_put(l, PL_BLOCK, 0, v, 5), 0);
         },
         {0x0F, 0x00, 5, 0, 0, 0, /*pad*/ 0, 0, 1, 2, 3, 4, 5, 0, 0},
         {0, 0, 0, 0x0F, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}},
        {"structure {char, double}",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_putStruct(l, kCharDouble, 0, kCharDoubleValue, 1), 0); },
         {0x10, 0x08, /*size*/ 16, 0,    0,    0,    /*descriptors*/ 4,
          0,    0x10, 0x08,        0x01, 0x00, 0x0B, 0x00,
          0x10, 0x10, 'x',         0,    0,    0,    0,
          0,    0,    0,           0,    0,    0,    0,
          0,    0,    0xF8,        0x3F, 0,    0},
         {0,    0,    0x08,       0x10, 0, 0,   0x08, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x0B, 0, 0,
          0x10, 0x10, /*char*/ 0, 0,    0, 'x', 0x3F, 0xF8, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0}},
        {"string without a value",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_put(l, PL_STRING, 0, nullptr, 0), 0); },
         {0x0D, 0x04, 0, 0},
         {0, 0, 0x04, 0x0D, 0, 0, 0, 0}},
        {"structure without a value",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_putStruct(l, kCharDouble, 0, nullptr, 1), 0); },
         {0x10, 0x0C, 16, 0, 0, 0, 4, 0, 0x10, 0x08, 0x01, 0x00, 0x0B, 0x00, 0x10, 0x10, 0, 0},
         {0, 0, 0x0C, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x0B, 0, 0, 0x10, 0x10, 0, 0, 0, 0}},
    };
    return rows;
}

// Each row, in each form, must pack to its bytes. The hand-written bytes, not the packer's output,
// are then decoded, compared item by item, and packed again to the same bytes.
TEST(PlCodecGolden, PacksToTheHandWrittenBytesAndReadsThemBack)
{
    for (const Golden& g : goldens()) {
        for (const uint16_t sys : {kNative, kXdr}) {
            SCOPED_TRACE(std::string(g.name) + (sys == kNative ? " (native)" : " (xdr)"));
            const Bytes& want = sys == kNative ? g.native : g.xdr;
            List list;
            g.build(list.p);
            EXPECT_THAT(packed(list.p, sys), ElementsAreArray(want));

            List back;
            ASSERT_EQ(unpackCopy(back.p, want, sys), 0);
            expectSameItems(list.p, back.p);
            EXPECT_THAT(packed(back.p, sys), ElementsAreArray(want));
        }
    }
}

// Records what libtirpc's own readers find in each golden XDR body. Every golden row needs an
// entry here, so a new row cannot go unread.
TEST(PlCodecGolden, LibtirpcReadsTheXdrBytes)
{
    // What libtirpc's own primitives read from each golden XDR body.
    const std::map<std::string, std::string> read = {
        {"empty list", ""},
        {"short 7", "4:7;"},
        {"three ints", "6[3]:1,2,-1;"},
        {"padding counted from the body start", "4:7;6[1]:5;"},
        {"three shorts", "4[3]:1,-2,3;"},
        {"string abc", "13[4]:97,98,99,0;"},
        {"char array without terminator", "1[3]:120,121,122;"},
        {"wide string ab: second half zeros", "14[6]:97,98,0,0,0,0;"},
        {"long -1", "8:-1;"},
        {"unsigned long 0x80000000", "9:2147483648;"},
        {"unsigned char 0xFF as xdr_char", "2:-1;"},
        {"record address", "12:3/1/515;"},
        {"block of five bytes", "15[5]:1,2,3,4,5;"},
        {"structure {char, double}", "16:{120,1.5};"},
        {"string without a value", "13:-;"},
        {"structure without a value", "16:-;"},
    };
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(read.count(g.name)) << "every golden row is read";
        EXPECT_EQ(tirpcRead(g.xdr), read.at(g.name));
    }
    // The walker itself refuses a body it cannot read to the end.
    EXPECT_FALSE(tirpcRead(Bytes{0, 0, 0, 4, 0, 0, 0, 7}));
    // The first end word is read at position 4, and the four bytes left after it make the walk
    // fail.
    EXPECT_FALSE(tirpcRead(Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PlCodecGolden, DecodedValuesReadBackThroughTheList)
{
    // XDR long -1 and the record address of the table above.
    const Bytes body = {0, 0,    0, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                        0, 0x0C, 0, 0,    0xFF, 0xFE, 0x00, 0x01, 0x02, 0x03, 0,    0,    0, 0};
    List list;
    ASSERT_EQ(unpackCopy(list.p, body, kXdr), 0);
    int32_t l = 0;
    // pl_get returns items in order, one per call. After the two items it reports S_PARMEND.
    ASSERT_EQ(pl_get(list.p, &l), 0);
    EXPECT_EQ(l, -1);
    DB_ADDR a{};
    ASSERT_EQ(pl_get(list.p, &a), 0);
    EXPECT_EQ(a.file, -2);
    EXPECT_EQ(a.slotHigh, 1);
    EXPECT_EQ(a.slotLow, 0x0203);
    EXPECT_EQ(pl_get(list.p, &l), S_PARMEND);
}

// {short[2], {char[3], short[2]}[2], int}: array members at both levels and
// an arrayed nested group. Each array member carries its own count word in
// the value (an XDR variable-length array; char arrays are opaque bytes
// whose count travels in the descriptor only), and the nested group is its
// members repeated, with no count word of its own.
TEST(PlCodecGolden, XdrStructureWithArrayMembersAndAnArrayedGroup)
{
    struct Inner {
        char c[3];
        int16_t s[2];
    };
    struct Outer {
        int16_t s[2];
        Inner in[2];
        int32_t i;
    };
    // The asserts pin the host layout the descriptors describe. Inner has char[3], one padding
    // byte, then short[2] at 4. Outer has in at 4 and i at 20, 24 bytes in all.
    static_assert(sizeof(Inner) == 8 && offsetof(Inner, s) == 4);
    static_assert(sizeof(Outer) == 24 && offsetof(Outer, in) == 4 && offsetof(Outer, i) == 20);
    static const PL_ITEM desc[] = {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                                   {2, PL_SHORT, PL_FLAG_ARRAY},
                                   {2, PL_STRUCT, PL_FLAG_GROUP_BEGIN | PL_FLAG_ARRAY},
                                   {3, PL_CHAR, PL_FLAG_ARRAY},
                                   {2, PL_SHORT, PL_FLAG_ARRAY},
                                   {0, PL_STRUCT, PL_FLAG_GROUP_END},
                                   {1, PL_INT, 0},
                                   {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    // static keeps the value alive for as long as the list refers to it. memset zeroes Inner's
    // padding bytes, which valueOf compares in full after the round trip.
    static Outer value;
    std::memset(&value, 0, sizeof value);
    value.s[0] = 1;
    value.s[1] = -2;
    std::memcpy(value.in[0].c, "abc", 3);
    value.in[0].s[0] = 3;
    value.in[0].s[1] = 4;
    std::memcpy(value.in[1].c, "xyz", 3);
    value.in[1].s[0] = 5;
    value.in[1].s[1] = -6;
    value.i = 7;

    // The XDR opening descriptor carries no size word. Each descriptor with flag 0x01 in its flags
    // byte is followed by a count word.
    const Bytes want = {
        0,   0,   0x08, 0x10,                                                 // item word: structure, group begin
        0,   0,   0x08, 0x10,                                                 // descriptors: opening
        0,   0,   0x01, 0x04, 0, 0, 0, 2,                                     //   short[2] and its count
        0,   0,   0x09, 0x10, 0, 0, 0, 2,                                     //   nested group [2]
        0,   0,   0x01, 0x01, 0, 0, 0, 3,                                     //     char[3]
        0,   0,   0x01, 0x04, 0, 0, 0, 2,                                     //     short[2]
        0,   0,   0x10, 0x10,                                                 //   nested group end
        0,   0,   0x00, 0x06,                                                 //   int
        0,   0,   0x10, 0x10,                                                 // closing
        0,   0,   0,    2,    0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE,             // short[2]: count, 1, -2
        'a', 'b', 'c',  0,                                                    // group 1: char[3] opaque, padded
        0,   0,   0,    2,    0, 0, 0, 3, 0,    0,    0,    4,                //   short[2]: count, 3, 4
        'x', 'y', 'z',  0,                                                    // group 2
        0,   0,   0,    2,    0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFA, 0, 0, 0, 7, // int
        0,   0,   0,    0,                                                    // end of body
    };
    List list;
    ASSERT_EQ(pl_putStruct(list.p, desc, 0, &value, 1), 0);
    EXPECT_THAT(packed(list.p, kXdr), ElementsAreArray(want));

    List back;
    ASSERT_EQ(unpackCopy(back.p, want, kXdr), 0);
    expectSameItems(list.p, back.p);
    EXPECT_THAT(packed(back.p, kXdr), ElementsAreArray(want));
    // The nested group's two repetitions render back to back inside the outer braces, with no
    // count of their own.
    EXPECT_EQ(tirpcRead(want), "16:{1,-2,{97,98,99,3,4}{120,121,122,5,-6},7};");
}

// --- round trips ---------------------------------------------------------

struct RoundTrip {
    const char* name;
    Build build;
    // Set for rows whose values XDR refuses; PL_BIN16 gets -5005 in the refusal test.
    bool nativeOnly;
};

// The extreme value of each type. INT and UINT stay inside the range the XDR encoder checks (32768
// would fail), while LONG, which is not checked, gets INT32_MIN.
void putAllScalars(PL_DATADESC* l)
{
    put<char>(l, PL_CHAR, -5);
    put<uint8_t>(l, PL_UCHAR, 200);
    put<char16_t>(l, PL_WCHAR, u'\u0416');
    put<int16_t>(l, PL_SHORT, -32768);
    put<uint16_t>(l, PL_USHORT, 65535);
    put<int32_t>(l, PL_INT, -32768);
    put<uint32_t>(l, PL_UINT, 65535);
    put<int32_t>(l, PL_LONG, INT32_MIN);
    put<uint32_t>(l, PL_ULONG, UINT32_MAX);
    put<float>(l, PL_FLOAT, -1.25f);
    put<double>(l, PL_DOUBLE, 6.02e23);
    put<DB_ADDR>(l, PL_DBADDR, DB_ADDR{-1, 0xFFFF, 0x8001});
    put<int64_t>(l, PL_INT64, INT64_MIN + 7);
    put<uint64_t>(l, PL_UINT64, 0x0102030405060708ull);
}

void putAllArrays(PL_DATADESC* l)
{
    // Each type gets 7 elements from a 56-byte pattern, enough for 8-byte elements. INT, UINT,
    // LONG and ULONG get the chosen values below instead, which keep INT and UINT inside the XDR
    // range check.
    const int types[] = {PL_CHAR,  PL_UCHAR,  PL_WCHAR,  PL_SHORT, PL_USHORT,
                         PL_FLOAT, PL_DOUBLE, PL_DBADDR, PL_INT64, PL_UINT64};
    for (int t : types) {
        const uint32_t n = 7;
        ASSERT_EQ(pl_put(l, t, PL_FLAG_ARRAY, patterned<8 * 7>(static_cast<uint8_t>(t)), n), 0);
    }
    static const int32_t ints[4] = {-32768, 0, 1, 32767};
    static const uint32_t uints[3] = {0, 1, 65535};
    static const int32_t longs[3] = {INT32_MIN, -1, INT32_MAX};
    static const uint32_t ulongs[2] = {0, UINT32_MAX};
    ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_ARRAY, ints, 4), 0);
    ASSERT_EQ(pl_put(l, PL_UINT, PL_FLAG_ARRAY, uints, 3), 0);
    ASSERT_EQ(pl_put(l, PL_LONG, PL_FLAG_ARRAY, longs, 3), 0);
    ASSERT_EQ(pl_put(l, PL_ULONG, PL_FLAG_ARRAY, ulongs, 2), 0);
}

const std::vector<RoundTrip>& roundTrips()
{
    static const std::vector<RoundTrip> rows = {
        {"every scalar type", putAllScalars, false},
        {"arrays of every fixed type", putAllArrays, false},
        {"empty array and empty block",
         [](PL_DATADESC* l) {
             // A count of 0 with a non-null pointer gives an empty array and an empty block that
             // still have values. The char after them shows the body stays in step.
             static const int32_t v[1] = {0};
             ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_ARRAY, v, 0), 0);
             ASSERT_EQ(pl_put(l, PL_BLOCK, 0, v, 0), 0);
             put<char>(l, PL_CHAR, 1);
         },
         false},
        {"strings, wide strings and blocks between scalars",
         [](PL_DATADESC* l) {
             put<char>(l, PL_CHAR, 'a');
             // The empty string and empty wide string still carry their terminators.
             ASSERT_EQ(pl_put(l, PL_STRING, 0, "", 0), 0);
             putWide(l, u"");
             put<char>(l, PL_CHAR, 'b');
             // A wide string whose units are all above 0xFF.
             putWide(l, u"\u041F\u0440\u0438\u0432\u0435\u0442");
             ASSERT_EQ(pl_put(l, PL_STRING, 0, "hello, world", 0), 0);
             ASSERT_EQ(pl_put(l, PL_BLOCK, 0, patterned<13>(9), 13), 0);
         },
         false},
        {"a block larger than one opaque piece",
         [](PL_DATADESC* l) { ASSERT_EQ(pl_put(l, PL_BLOCK, 0, patterned<8192 * 2 + 5>(1), 8192 * 2 + 5), 0); }, false},
        {"items without a value",
         [](PL_DATADESC* l) {
             // Four ways to get no value: a null wide string, a null pointer with a count of 5, an
             // explicit PL_FLAG_NOVALUE, and a structure with a null value.
             ASSERT_EQ(pl_put(l, PL_WSTRING, 0, nullptr, 0), 0);
             ASSERT_EQ(pl_put(l, PL_DOUBLE, PL_FLAG_ARRAY, nullptr, 5), 0);
             ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_NOVALUE, nullptr, 0), 0);
             ASSERT_EQ(pl_putStruct(l, kNested, 0, nullptr, 1), 0);
         },
         false},
        {"nested structure array",
         [](PL_DATADESC* l) {
             // Two 64-byte kNested instances. Each has a char at 0, three {short, double} pairs at
             // 8 + 16·j with the double 8 bytes further on, and an int at 56.
             alignas(8) static uint8_t v[2 * 64] = {};
             for (int i = 0; i < 2; ++i) {
                 uint8_t* s = v + 64 * i;
                 s[0] = static_cast<uint8_t>('A' + i);
                 for (int j = 0; j < 3; ++j) {
                     const int16_t sh = static_cast<int16_t>(-100 * (j + 1));
                     // Multiples of 0.5 are exact in binary, so the doubles survive XDR bit for
                     // bit.
                     const double d = 0.5 * j - i;
                     std::memcpy(s + 8 + 16 * j, &sh, 2);
                     std::memcpy(s + 8 + 16 * j + 8, &d, 8);
                 }
                 const int32_t n = 1000 * i - 7;
                 std::memcpy(s + 56, &n, 4);
             }
             ASSERT_EQ(pl_putStruct(l, kNested, 0, v, 2), 0);
         },
         false},
        {"structure of every member kind",
         [](PL_DATADESC* l) {
             // long at 0, uchar[5] at 4, wchar[2] at 10, addr at 14, float
             // at 20, int64 at 24, wide[3] at 32, block byte at 40 (class 6),
             // char at 41, ulong[2] at 44: 56 bytes.
             alignas(8) static uint8_t v[56] = {};
             const int32_t lv = -123456;
             std::memcpy(v, &lv, 4);
             std::memcpy(v + 4, "\x01\xFE\x03\x04\x05", 5);
             std::memcpy(v + 10, u"Ж!", 4);
             const DB_ADDR a{7, 0x1234, 0x5678};
             // Only 6 bytes are copied: the record address's room in this structure, offsets 14 to
             // 19.
             std::memcpy(v + 14, &a, 6);
             const float f = 3.5f;
             std::memcpy(v + 20, &f, 4);
             const int64_t i64 = -2;
             std::memcpy(v + 24, &i64, 8);
             std::memcpy(v + 32, u"xy", 6);
             // The block member is one byte here, followed by the char at 41.
             v[40] = 0xAB;
             v[41] = 'q';
             const uint32_t ul[2] = {1, UINT32_MAX};
             std::memcpy(v + 44, ul, 8);
             ASSERT_EQ(pl_putStruct(l, kMixed, 0, v, 1), 0);
         },
         false},
        {"sixteen-byte value", [](PL_DATADESC* l) { putValue(l, PL_BIN16, patterned<16>(3)); }, true},
    };
    return rows;
}

TEST(PlCodecRoundTrip, EveryListSurvivesBothForms)
{
    for (const RoundTrip& r : roundTrips()) {
        for (const uint16_t sys : {kNative, kXdr, kXdrUnchecked}) {
            // Native-only rows skip both XDR forms.
            if (r.nativeOnly && sys != kNative)
                continue;
            SCOPED_TRACE(std::string(r.name) + " system type " + std::to_string(sys));
            List list;
            r.build(list.p);
            const Bytes body = packed(list.p, sys);
            List back;
            ASSERT_EQ(unpackCopy(back.p, body, sys), 0);
            expectSameItems(list.p, back.p);
            // A decoded list's cursor rests on its first node, so pl_get starts at item 0.
            EXPECT_EQ(back.p->cursor, back.p->first);
            EXPECT_THAT(packed(back.p, sys), ElementsAreArray(body));
        }
    }
}

TEST(PlCodecRoundTrip, NativeValuesLieInTheBodyAndXdrValuesInANewBlock)
{
    List list;
    ASSERT_EQ(pl_put(list.p, PL_STRING, 0, "abc", 0), 0);
    for (const uint16_t sys : {kNative, kXdr}) {
        const Bytes bytes = packed(list.p, sys);
        void* body = rm_getMem(static_cast<uint32_t>(bytes.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
        std::memcpy(body, bytes.data(), bytes.size());
        List back;
        // unpack is called directly so the body pointer can be compared. On success the list keeps
        // the body, so it is not freed here.
        ASSERT_EQ(zvk::wire::unpack(back.p, body, static_cast<uint32_t>(bytes.size()), sys), 0);
        const char* s = nullptr;
        ASSERT_EQ(pl_get(back.p, &s), 0);
        EXPECT_STREQ(s, "abc");
        if (sys == kNative) {
            // Natively the list keeps the body itself, and the string points into it at offset 6,
            // past the 2-byte word and the 4-byte count.
            EXPECT_EQ(back.p->owned, body);
            EXPECT_EQ(s, static_cast<char*>(body) + 6);
        } else {
            // The body was released; the decoded block belongs to the list.
            EXPECT_NE(back.p->owned, nullptr);
            EXPECT_EQ(s, back.p->owned);
        }
    }
}

TEST(PlCodecRoundTrip, DecodedXdrBlockCanBeLargerThanTheBody)
{
    // {char, double} travels as 12 value bytes but takes 16 in memory: many
    // of them need more room than the body has.
    constexpr uint32_t kCount = 1000;
    std::vector<uint8_t> v(16 * kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        v[16 * i] = static_cast<uint8_t>(i);
        const double d = i * 0.25;
        std::memcpy(&v[16 * i + 8], &d, 8);
    }
    List list;
    ASSERT_EQ(pl_putStruct(list.p, kCharDouble, 0, v.data(), kCount), 0);
    const Bytes body = packed(list.p, kXdr);
    ASSERT_LT(body.size(), v.size());
    List back;
    ASSERT_EQ(unpackCopy(back.p, body, kXdr), 0);
    expectSameItems(list.p, back.p);
}

// --- packing rules and errors --------------------------------------------

TEST(PlCodecPack, NullValuePointerBecomesAnItemWithoutValue)
{
    // The value pointer is cleared after the put. Packing must send a value-less item, 06 05
    // (array 0x01 plus no-value 0x04) with nothing after it, and must mark the node so: flag set,
    // length 0.
    static const int32_t v[2] = {1, 2};
    List list;
    ASSERT_EQ(pl_put(list.p, PL_INT, PL_FLAG_ARRAY, v, 2), 0);
    list.p->first->value.ptr = nullptr;
    EXPECT_THAT(packed(list.p, kNative), ElementsAreArray(Bytes{0x06, 0x05, 0, 0}));
    EXPECT_TRUE(list.p->first->flags & PL_FLAG_NOVALUE);
    EXPECT_EQ(list.p->first->length, 0u);
}

TEST(PlCodecPack, OpeningDescriptorGetsTheStructureSize)
{
    // The cases include an empty structure and a structure holding an empty nested group, whose
    // descriptor has both the begin and the end flag.
    const std::vector<std::vector<PL_ITEM>> cases = {
        {kCharDouble, kCharDouble + 4},
        {kNested, kNested + 8},
        {kMixed, kMixed + 12},
        {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {0, PL_STRUCT, PL_FLAG_GROUP_END}},
        {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
         {1, PL_CHAR, 0},
         {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END},
         {1, PL_DBADDR, 0},
         {0, PL_STRUCT, PL_FLAG_GROUP_END}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        uint32_t size = 0;
        ASSERT_EQ(pl_calcStruct(cases[i].data(), &size, nullptr), 0);
        List list;
        ASSERT_EQ(pl_putStruct(list.p, cases[i].data(), 0, nullptr, 1), 0);
        const Bytes body = packed(list.p, kNative);
        // Packing writes the computed size into the opening descriptor's count.
        EXPECT_EQ(list.p->first->desc[0].count, size);
        ASSERT_GE(body.size(), 6u);
        // The native size is the little-endian word at bytes 2-5. The top byte is widened to
        // uint32_t so shifting it by 24 cannot overflow int.
        EXPECT_EQ(body[2] | body[3] << 8 | body[4] << 16 | uint32_t{body[5]} << 24, size);
    }
}

// XDR keeps INT within a signed 16-bit range and UINT within an unsigned one. Too large gives
// -4002 and too small -4005, for scalars, array elements and structure members alike. There is no
// check with bit 0x10 or 0x20, natively, or for LONG.
TEST(PlCodecPack, RangeCheckOfTheXdrEncoder)
{
    struct Case {
        const char* name;
        Build build;
        uint16_t sys;
        int16_t status;
    };
    // The vector is copied into a static so the array outlives the builder call. Each builder
    // overwrites it, which works because each list is packed before the next case builds.
    const auto intArray = [](std::vector<int32_t> v) {
        return [v](PL_DATADESC* l) {
            static std::vector<int32_t> keep;
            keep = v;
            ASSERT_EQ(pl_put(l, PL_INT, PL_FLAG_ARRAY, keep.data(), static_cast<uint32_t>(keep.size())), 0);
        };
    };
    // {char, unsigned[2]} fills three 4-byte words per instance, so the second instance is {0, 3,
    // 65536}, and its last member is out of range.
    const PL_ITEM withInt[] = {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                               {1, PL_CHAR, 0},
                               {2, PL_UINT, PL_FLAG_ARRAY},
                               {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    const std::vector<Case> cases = {
        {"int 32767", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, 32767); }, kXdr, 0},
        {"int -32768", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, -32768); }, kXdr, 0},
        {"int 32768", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, 32768); }, kXdr, -4002},
        {"int -32769", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, -32769); }, kXdr, -4005},
        {"unsigned 65535", [](PL_DATADESC* l) { put<uint32_t>(l, PL_UINT, 65535); }, kXdr, 0},
        {"unsigned 65536", [](PL_DATADESC* l) { put<uint32_t>(l, PL_UINT, 65536); }, kXdr, -4002},
        {"last of an int array", intArray({1, 2, 70000}), kXdr, -4002},
        {"first of an int array", intArray({-70000, 0}), kXdr, -4005},
        {"unsigned member of a structure array",
         [withInt](PL_DATADESC* l) {
             alignas(4) static uint32_t v[2 * 3] = {0, 1, 2, 0, 3, 65536};
             ASSERT_EQ(pl_putStruct(l, withInt, 0, v, 2), 0);
         },
         kXdr, -4002},
        {"no check with bit 4", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, 40000); }, 0x10, 0},
        {"no check with bit 5", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, -40000); }, 0x20, 0},
        {"no check in the native form", [](PL_DATADESC* l) { put<int32_t>(l, PL_INT, 40000); }, kNative, 0},
        {"long is not checked", [](PL_DATADESC* l) { put<int32_t>(l, PL_LONG, 40000); }, kXdr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        c.build(list.p);
        Bytes out;
        EXPECT_EQ(packTo(list.p, c.sys, out), c.status);
    }
}

TEST(PlCodecPack, RefusesWhatCannotTravel)
{
    struct Case {
        const char* name;
        Build build;
        uint16_t sys;
        int16_t status;
    };
    // The descriptors are put correctly. The cases below then damage the node's own copy of them.
    static PL_ITEM badGroup[] = {
        {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {1, PL_CHAR, 0}, {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    const PL_ITEM withBin16[] = {
        {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {1, PL_BIN16, 0}, {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    // 0x10000000 doubles are 2 GiB per instance, so two instances make 4 GiB, which pack refuses
    // with -1065.
    const PL_ITEM huge[] = {
        {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {0x10000000, PL_DOUBLE, PL_FLAG_ARRAY}, {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    const std::vector<Case> cases = {
        {"node of type 0",
         [](PL_DATADESC* l) {
             put<int32_t>(l, PL_INT, 1);
             // Node types 0 and 20 fall outside the known types and must be refused with -5005
             // before anything is sent.
             l->first->type = 0;
         },
         kNative, -5005},
        {"node of type 20",
         [](PL_DATADESC* l) {
             put<int32_t>(l, PL_INT, 1);
             l->first->type = 20;
         },
         kXdr, -5005},
        {"sixteen-byte value in XDR", [](PL_DATADESC* l) { putValue(l, PL_BIN16, patterned<16>(0)); }, kXdr, -5005},
        {"sixteen-byte member in XDR",
         [withBin16](PL_DATADESC* l) {
             alignas(8) static uint8_t v[16] = {};
             ASSERT_EQ(pl_putStruct(l, withBin16, 0, v, 1), 0);
         },
         kXdr, -5005},
        {"descriptor turned to type 0",
         [](PL_DATADESC* l) {
             alignas(8) static uint8_t v[1] = {};
             ASSERT_EQ(pl_putStruct(l, badGroup, 0, v, 1), 0);
             l->first->desc[1].type = 0;
         },
         kNative, -1065},
        {"closing descriptor lost",
         [](PL_DATADESC* l) {
             alignas(8) static uint8_t v[1] = {};
             ASSERT_EQ(pl_putStruct(l, badGroup, 0, v, 1), 0);
             // Dropping the closing descriptor leaves the group open, which pack must refuse with
             // -1065.
             l->first->descCount = 2;
         },
         kXdr, -1065},
        {"structure array of 4 GiB",
         [huge](PL_DATADESC* l) {
             alignas(8) static uint8_t v[8] = {};
             ASSERT_EQ(pl_putStruct(l, huge, 0, v, 2), 0);
         },
         kNative, -1065},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        c.build(list.p);
        Bytes out;
        EXPECT_EQ(packTo(list.p, c.sys, out), c.status);
    }
    // A null list gives -52.
    EXPECT_EQ(zvk::wire::pack(nullptr, 0, nullptr, nullptr), -52);
}

// --- malformed bodies ----------------------------------------------------

struct Malformed {
    const char* name;
    uint16_t sys;
    Bytes body;
    int16_t status;
};

// Joins two byte vectors; a is taken by value, so neither argument changes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The native head of a one-instance {char, double}: item word, size 16, four descriptors. A value
// is appended to it.
const Bytes kNativeCharDoubleHead = {0x10, 0x08, 16, 0, 0, 0, 4, 0, 0x10, 0x08, 0x01, 0x00, 0x0B, 0x00, 0x10, 0x10};
const Bytes kZeros16(16, 0);

TEST(PlCodecUnpack, MalformedBodiesFailCleanly)
{
    // Natively, -4000 marks bodies that run out or carry flags not allowed on the wire, -5005
    // unknown types, and -1065 bad descriptors. XDR longs must be 32-bit values sign- or
    // zero-extended to 64 bits, so a high word of 0 with low 0x80000000, or FFFFFFFF with low 1,
    // is refused.
    const std::vector<Malformed> cases = {
        // native
        {"empty body", kNative, {}, -4000},
        {"half an end word", kNative, {0}, -4000},
        {"no end word", kNative, {0x04, 0, 7, 0}, -4000},
        {"truncated scalar", kNative, {0x04, 0, 7}, -4000},
        {"unknown type", kNative, {0x14, 0, 0, 0}, -5005},
        {"type 0 with flags", kNative, {0x00, 0x01, 0, 0}, -5005},
        {"take flag from the wire", kNative, {0x04, 0x02, 7, 0, 0, 0}, -4000},
        {"copy flag from the wire", kNative, {0x04, 0x20, 7, 0, 0, 0}, -4000},
        {"array count beyond the body", kNative, {0x06, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, -4000},
        {"string count beyond the body", kNative, {0x0D, 0, 0x10, 0, 0, 0, 'a', 0, 0, 0}, -4000},
        {"string without terminator", kNative, {0x0D, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0}, -4000},
        {"string of no bytes", kNative, {0x0D, 0, 0, 0, 0, 0, 0, 0}, -4000},
        {"wide string of odd length", kNative, {0x0E, 0, 3, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0}, -4000},
        {"wide string without terminator", kNative, {0x0E, 0, 2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}, -4000},
        {"padding beyond the body", kNative, {0x0F, 0, 0, 0, 0, 0}, -4000},
        {"structure size that does not match", kNative,
         Bytes{0x10, 0x08, 8, 0, 0, 0, 4, 0, 0x10, 0x08, 0x01, 0x00, 0x0B, 0x00, 0x10, 0x10} + kZeros16 + Bytes{0, 0},
         -1065},
        {"descriptor count past the closing one", kNative,
         Bytes{0x10, 0x08, 16, 0, 0, 0, 5, 0, 0x10, 0x08, 0x01, 0x00, 0x0B, 0x00, 0x10, 0x10, 0x01, 0x00} + kZeros16 +
             Bytes{0, 0},
         -1065},
        {"descriptor count beyond the body", kNative, {0x10, 0x08, 0, 0, 0, 0, 0xFF, 0xFF, 0x10, 0x08, 0, 0}, -4000},
        {"single descriptor", kNative, {0x10, 0x08, 0, 0, 0, 0, 1, 0, 0x10, 0x08, 0, 0}, -1065},
        {"group never closed",
         kNative,
         {0x10, 0x08, 2, 0, 0, 0, 3, 0, 0x10, 0x08, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         -1065},
        {"take flag on the opening descriptor", kNative,
         Bytes{0x10, 0x08, 16, 0, 0, 0, 4, 0, 0x10, 0x0A, 0x01, 0x00, 0x0B, 0x00, 0x10, 0x10} + kZeros16 + Bytes{0, 0},
         -1065},
        {"copy flag on a member descriptor", kNative,
         Bytes{0x10, 0x08, 16, 0, 0, 0, 4, 0, 0x10, 0x08, 0x01, 0x20, 0x0B, 0x00, 0x10, 0x10} + kZeros16 + Bytes{0, 0},
         -1065},
        {"member of type 0", kNative, {0x10, 0x08, 0, 0, 0, 0, 3, 0, 0x10, 0x08, 0, 0, 0x10, 0x10, 0, 0}, -1065},
        {"member of type 25", kNative, {0x10, 0x08, 1, 0, 0, 0, 3, 0, 0x10, 0x08, 25, 0, 0x10, 0x10, 0, 0}, -1065},
        {"type-16 member without group flag",
         kNative,
         {0x10, 0x08, 0, 0, 0, 0, 3, 0, 0x10, 0x08, 0x10, 0x00, 0x10, 0x10, 0, 0},
         -1065},
        {"structure of 4 GiB",
         kNative,
         {0x10, 0x08, 0, 0, 0, 0, 3, 0, 0x10, 0x08, 0x0B, 0x01, 0, 0, 0, 0x20, 0x10, 0x10, 0, 0},
         -1065},
        {"structure array count beyond the body",
         kNative,
         {0x10, 0x09, 4, 0, 0, 0, 3, 0, 0x10, 0x08, 0x06, 0x00, 0x10, 0x10, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0},
         -4000},
        {"structure value cut short", kNative, kNativeCharDoubleHead + Bytes(15, 0), -4000},
        // XDR
        {"empty XDR body", kXdr, {}, -4000},
        {"three bytes", kXdr, {0, 0, 0}, -4000},
        {"no XDR end word", kXdr, {0, 0, 0, 4, 0, 0, 0, 7}, -4000},
        {"unknown XDR type", kXdr, {0, 0, 0, 0x14, 0, 0, 0, 0}, -5005},
        {"sixteen-byte value", kXdr, Bytes{0, 0, 0, 0x13} + kZeros16 + Bytes{0, 0, 0, 0}, -5005},
        {"take flag in XDR", kXdr, {0, 0, 0x02, 0x04, 0, 0, 0, 7, 0, 0, 0, 0}, -4000},
        {"long beyond 32 bits", kXdr, {0, 0, 0, 8, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, -4000},
        {"negative long without sign word", kXdr, {0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}, -4000},
        {"unsigned long with a high word", kXdr, {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, -4000},
        {"array counts that differ", kXdr, {0, 0, 1, 6, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0}, -4000},
        {"array count beyond the XDR body",
         kXdr,
         {0, 0, 1, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         -4000},
        {"block count beyond the XDR body", kXdr, {0, 0, 0, 0x0F, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -4000},
        {"wide string count beyond the body", kXdr, {0, 0, 0, 0x0E, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, -4000},
        {"wide string of odd length in XDR",
         kXdr,
         {0, 0, 0, 0x0E, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         -4000},
        {"wide string unit counts that differ",
         kXdr,
         {0, 0, 0, 0x0E, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         -4000},
        {"XDR string of no bytes", kXdr, {0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}, -4000},
        {"XDR string without terminator", kXdr, {0, 0, 0, 0x0D, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0}, -4000},
        {"structure array count beyond the XDR body",
         kXdr,
         {0, 0, 0x09, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0, 6, 0, 0, 0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         -4000},
        {"descriptors that open with a member",
         kXdr,
         {0, 0, 0x08, 0x10, 0, 0, 0, 6, 0, 0, 0x10, 0x10, 0, 0, 0, 0},
         -1065},
        {"descriptors never closed", kXdr, {0, 0, 0x08, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0, 6}, -4000},
        {"take flag on the opening XDR descriptor",
         kXdr,
         {0, 0, 0x08, 0x10, 0, 0, 0x0A, 0x10, 0, 0, 0, 0x06, 0, 0, 0x10, 0x10, 0, 0, 0, 1, 0, 0, 0, 0},
         -1065},
        {"sixteen-byte member", kXdr,
         Bytes{0, 0, 0x08, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0, 0x13, 0, 0, 0x10, 0x10} + kZeros16 + Bytes{0, 0, 0, 0},
         -5005},
        {"member array counts that differ",
         kXdr,
         {0,    0,    0x08,        0x10, 0, 0, 0x08, 0x10, 0, 0, 0x01, 0x06, 0, 0, 0, 2, 0, 0,
          0x10, 0x10, /*value*/ 0, 0,    0, 1, 0,    0,    0, 9, 0,    0,    0, 0, 0, 0, 0, 0},
         -4000},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        EXPECT_EQ(unpackCopy(list.p, c.body, c.sys), c.status);
        // A failed unpack leaves the list with no items and no owned block.
        EXPECT_EQ(list.p->first, nullptr);
        EXPECT_EQ(list.p->owned, nullptr);
    }
}

TEST(PlCodecUnpack, EveryTruncationOfAValidBodyFails)
{
    List list;
    // One list holding every round-trip row except the sixteen-byte value, which cannot travel as
    // XDR, and the large block.
    for (const RoundTrip& r : roundTrips())
        if (!r.nativeOnly && std::string(r.name) != "a block larger than one opaque piece")
            r.build(list.p);
    for (const uint16_t sys : {kNative, kXdr}) {
        const Bytes body = packed(list.p, sys);
        // Every prefix, from 0 bytes to one short of the whole, loses at least the end word. Each
        // must fail and leave the list empty.
        for (size_t n = 0; n < body.size(); ++n) {
            SCOPED_TRACE("form " + std::to_string(sys) + ", " + std::to_string(n) + " of " +
                         std::to_string(body.size()) + " bytes");
            List back;
            const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
            ASSERT_NE(unpackCopy(back.p, cut, sys), 0);
            ASSERT_EQ(back.p->first, nullptr);
        }
    }
}

TEST(PlCodecUnpack, EmptyStructureRepeatedManyTimesCostsNothing)
{
    // A structure with no members, size 0, arrayed 0xFFFFFFFF times: nothing is read per instance,
    // so the body is only its head, two descriptors, the count and the end word.
    const std::vector<Malformed> cases = {
        {"native", kNative, {0x10, 0x09, 0, 0, 0, 0, 2, 0, 0x10, 0x08, 0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 0},
        {"xdr", kXdr, {0, 0, 0x09, 0x10, 0, 0, 0x08, 0x10, 0, 0, 0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        ASSERT_EQ(unpackCopy(list.p, c.body, c.sys), 0);
        ASSERT_NE(list.p->first, nullptr);
        // The full count is kept as the length, even though no memory stands behind it.
        EXPECT_EQ(list.p->first->length, 0xFFFFFFFFu);
    }
}

TEST(PlCodecUnpack, NestingIsBounded)
{
    for (const int depth : {zvk::wire::kMaxDepth, zvk::wire::kMaxDepth + 1}) {
        // depth nested groups around one int. kMaxDepth must fit, and one more must be refused.
        std::vector<PL_ITEM> d(depth, PL_ITEM{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN});
        d.push_back({1, PL_INT, 0});
        d.insert(d.end(), depth, PL_ITEM{0, PL_STRUCT, PL_FLAG_GROUP_END});
        const bool fits = depth <= zvk::wire::kMaxDepth;
        for (const uint16_t sys : {kNative, kXdr}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " form " + std::to_string(sys));
            alignas(8) static const int32_t v = 9;
            List list;
            ASSERT_EQ(pl_putStruct(list.p, d.data(), 0, &v, 1), 0);
            Bytes body;
            ASSERT_EQ(packTo(list.p, sys, body), fits ? 0 : -1065);
            if (!fits) {
                // The same descriptors as a peer would send them.
                body.clear();
                if (sys == kNative) {
                    // The descriptor count is written as one low byte with a zero high byte, which
                    // holds only while 2 × depth + 1 is below 256.
                    body = {0x10, 0x08, 4, 0, 0, 0, static_cast<uint8_t>(d.size()), 0};
                    for (const PL_ITEM& i : d)
                        body.insert(body.end(), {static_cast<uint8_t>(i.type), static_cast<uint8_t>(i.flags)});
                    body = body + Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0};
                } else {
                    body = {0, 0, 0x08, 0x10};
                    for (const PL_ITEM& i : d)
                        body.insert(body.end(), {0, 0, static_cast<uint8_t>(i.flags), static_cast<uint8_t>(i.type)});
                    body = body + Bytes{0, 0, 0, 9, 0, 0, 0, 0};
                }
            }
            List back;
            // The same depth limit holds for what a peer sends as for what is packed.
            ASSERT_EQ(unpackCopy(back.p, body, sys), fits ? 0 : -1065);
        }
    }
}

TEST(PlCodecUnpack, RequiresAnEmptyList)
{
    List list;
    put<int16_t>(list.p, PL_SHORT, 1);
    // Unpacking into a list that already has items gives -1065 and leaves its one item in place.
    EXPECT_EQ(unpackCopy(list.p, Bytes{0, 0}, kNative), -1065);
    EXPECT_EQ(pl_count(list.p), 1);
    EXPECT_EQ(zvk::wire::unpack(nullptr, nullptr, 0, kNative), -52);
}

TEST(PlCodecUnpack, TrailingBytesAfterTheEndWordAreIgnored)
{
    for (const uint16_t sys : {kNative, kXdr}) {
        List list;
        const Bytes body =
            sys == kNative ? Bytes{0x04, 0, 7, 0, 0, 0, 0xAA} : Bytes{0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0xAA};
        // The byte 0xAA after the end word is ignored, unlike in the libtirpc walker.
        ASSERT_EQ(unpackCopy(list.p, body, sys), 0);
        EXPECT_EQ(pl_count(list.p), 1);
    }
}

// The reply's status and result read out of the body: taken only when both
// are plain 16-bit numbers, and then the list holds exactly the items after
// them; otherwise the list holds every item, as a plain unpack leaves it.
TEST(PlCodecUnpack, LeadingNumbersAreTakenOnlyWhenBothArePlainShorts)
{
    static const int16_t pair[2] = {5, 6};
    struct Case {
        const char* name;
        std::function<void(PL_DATADESC*)> build;
        bool taken;
        int16_t status, result;
    };
    const std::vector<Case> cases = {
        {"short, unsigned short, int",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, -2009);
             put<uint16_t>(l, PL_USHORT, 7);
             put<int32_t>(l, PL_INT, 42);
         },
         true, -2009, 7},
        {"two shorts and nothing after them",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             put<int16_t>(l, PL_SHORT, 3);
         },
         true, 0, 3},
        {"a status alone", [](PL_DATADESC* l) { put<int16_t>(l, PL_SHORT, 0); }, false, 0, 0},
        {"no items", [](PL_DATADESC*) {}, false, 0, 0},
        {"an int first",
         [](PL_DATADESC* l) {
             put<int32_t>(l, PL_INT, 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         false, 0, 0},
        {"an array of shorts second",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_ARRAY, pair, 2), 0);
         },
         false, 0, 0},
        {"a short without a value first",
         [](PL_DATADESC* l) {
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_NOVALUE, nullptr, 0), 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         false, 0, 0},
    };
    for (const uint16_t sys : {kNative, kXdr}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sys == kNative ? " (native)" : " (XDR)"));
            List sent;
            c.build(sent.p);
            const Bytes bytes = packed(sent.p, sys);
            List got;
            void* body = rm_getMem(static_cast<uint32_t>(bytes.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
            std::memcpy(body, bytes.data(), bytes.size());
            // head starts at 99 and taken at the opposite of the expected value, so the test sees
            // that unpack writes both.
            int16_t head[2] = {99, 99};
            bool taken = !c.taken;
            ASSERT_EQ(zvk::wire::unpack(got.p, body, static_cast<uint32_t>(bytes.size()), sys, head, 2, &taken), 0);
            EXPECT_EQ(taken, c.taken);
            if (c.taken) {
                EXPECT_EQ(head[0], c.status);
                EXPECT_EQ(head[1], c.result);
                // Removes the first two items from the sent list, so it holds exactly what the
                // decoded list should hold once they are taken as the head.
                pl_seek(sent.p, 0, 0);
                pl_del(sent.p);
                pl_del(sent.p);
            }
            expectSameItems(sent.p, got.p);
        }
    }
    // A body that is malformed after two good numbers fails as a whole.
    List got;
    // Two shorts, then a string counting 5 bytes with only 2 left in the body.
    const Bytes bad{0x04, 0, 0, 0, 0x04, 0, 1, 0, 0x0D, 0, 5, 0, 0, 0, 'a', 'b'};
    void* body = rm_getMem(static_cast<uint32_t>(bad.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
    std::memcpy(body, bad.data(), bad.size());
    int16_t head[2] = {};
    bool taken = true;
    EXPECT_EQ(zvk::wire::unpack(got.p, body, static_cast<uint32_t>(bad.size()), kNative, head, 2, &taken), -4000);
    EXPECT_FALSE(taken);
    EXPECT_EQ(pl_count(got.p), 0);
    // The failed unpack left the body with the caller, so it is released here.
    rm_freeMemory(body, nullptr);
}

// Plain items are packed and read straight from nodes and bytes; the first
// structure hands the whole list or body to the item-record path. Items met
// before it must then be neither lost nor doubled, and a node normalised on
// the way (a string without a value pointer) must pack alike on both paths.
TEST(PlCodecUnpack, PlainItemsBeforeAStructureOrAFaultAreNotKeptTwice)
{
    const auto plainItems = [](PL_DATADESC* l) {
        put<int16_t>(l, PL_SHORT, 0);
        put<int16_t>(l, PL_SHORT, 3);
        put<int32_t>(l, PL_INT, 42);
        ASSERT_EQ(pl_put(l, PL_STRING, 0, "abc", 0), 0);
        // A block with a null pointer and a count of 4 is packed as an item without a value.
        ASSERT_EQ(pl_put(l, PL_BLOCK, 0, nullptr, 4), 0); // becomes an item without a value
    };
    struct Case {
        const char* name;
        bool structure; // a structure and an int after the plain items
    };
    for (const Case& c : {Case{"plain items only", false}, Case{"plain items, then a structure", true}}) {
        // With a head count of 0 every item stays in the list; with 2 the two shorts are taken out
        // as status and result.
        for (const uint32_t headCount : {0u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", head " + std::to_string(headCount));
            List sent;
            plainItems(sent.p);
            if (c.structure) {
                ASSERT_EQ(pl_putStruct(sent.p, kCharDouble, 0, kCharDoubleValue, 1), 0);
                put<int32_t>(sent.p, PL_INT, 7);
            }
            const Bytes bytes = packed(sent.p, kNative);
            // The same list packed with its first two items as the head.
            List rest;
            plainItems(rest.p);
            if (c.structure) {
                ASSERT_EQ(pl_putStruct(rest.p, kCharDouble, 0, kCharDoubleValue, 1), 0);
                put<int32_t>(rest.p, PL_INT, 7);
            }
            pl_seek(rest.p, 0, 0);
            pl_del(rest.p);
            pl_del(rest.p);
            const int16_t pair[2] = {0, 3};
            void* withHead = nullptr;
            uint32_t withHeadLength = 0;
            // Packing the rest with the pair as a head must give the same bytes as packing the
            // whole list, so the head travels as two leading shorts.
            ASSERT_EQ(zvk::wire::pack(rest.p, kNative, &withHead, &withHeadLength, pair, 2), 0);
            EXPECT_THAT(Bytes(static_cast<uint8_t*>(withHead), static_cast<uint8_t*>(withHead) + withHeadLength),
                        ElementsAreArray(bytes));
            rm_freeMemory(withHead, nullptr);

            List got;
            void* body = rm_getMem(static_cast<uint32_t>(bytes.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
            std::memcpy(body, bytes.data(), bytes.size());
            int16_t head[2] = {99, 99};
            bool taken = false;
            ASSERT_EQ(
                zvk::wire::unpack(got.p, body, static_cast<uint32_t>(bytes.size()), kNative, head, headCount, &taken),
                0);
            EXPECT_EQ(taken, headCount == 2);
            expectSameItems(headCount == 2 ? rest.p : sent.p, got.p);
            EXPECT_THAT(packed(got.p, kNative), ElementsAreArray(headCount == 2 ? packed(rest.p, kNative) : bytes));

            // The same body cut before its end word fails as a whole and
            // leaves the list empty, whatever was read before the cut.
            List cut;
            // Natively the last two bytes are the end word, so this cut must fail with -4000,
            // report taken false and leave the list empty, even after the head and plain items
            // before it were read.
            void* shortBody = rm_getMem(static_cast<uint32_t>(bytes.size() - 2), nullptr, RM_MEM_PLAIN, nullptr, 0);
            std::memcpy(shortBody, bytes.data(), bytes.size() - 2);
            EXPECT_EQ(zvk::wire::unpack(cut.p, shortBody, static_cast<uint32_t>(bytes.size() - 2), kNative, head,
                                        headCount, &taken),
                      -4000);
            EXPECT_FALSE(taken);
            EXPECT_EQ(pl_count(cut.p), 0);
            // The failed unpack left this body with the caller, so it is freed here.
            rm_freeMemory(shortBody, nullptr);
        }
    }
}

} // namespace
