// Internals of the parameter-list codec: the type table as the wire sees
// it, the layout of structures, and the item record shared by both forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rpc/codec/plcodec.h"
#include "runtime/pltypes.h"

namespace zvk::wire::detail {

// The type table as the wire sees it: per type its size, whether it is
// variable, its alignment class and its XDR bytes.
using TypeRow = pltypes::Row;
using pltypes::kRows;

// Row of types 1..19 (16 included), nullptr otherwise.
inline const TypeRow* typeRow(uint32_t type) { return pltypes::row(type); }

inline uint64_t alignUp(uint64_t offset, uint8_t cls)
{
    const uint64_t a = pltypes::kClassAlignment[cls];
    return (offset + a - 1) & ~(a - 1);
}

// Item word bits that travel (1 array, 4 no value, 8/16 group marks) and the
// local ones that never do.
inline constexpr uint16_t kFlagArray = PL_FLAG_ARRAY;
inline constexpr uint16_t kFlagNoValue = PL_FLAG_NOVALUE;
inline constexpr uint16_t kFlagsLocal = PL_FLAGS_LOCAL;
// Bits a received structure descriptor may carry. Any other bit is refused:
// the opening descriptor's flags become the item's flags, and a local bit
// there would make the list release memory it does not own.
inline constexpr uint16_t kDescriptorFlags = PL_FLAG_ARRAY | PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END;

// Anything at or above this many bytes cannot be a body or a structure.
inline constexpr uint64_t kLimit = UINT32_MAX;
// Saturating arithmetic for sizes computed from untrusted counts.
inline constexpr uint64_t kHuge = uint64_t{1} << 48;
inline uint64_t satAdd(uint64_t a, uint64_t b) { return a + b > kHuge ? kHuge : a + b; }
inline uint64_t satMul(uint64_t a, uint64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > kHuge / b ? kHuge : a * b;
}

// One member of a group: a plain value or a nested group.
struct Member {
    uint32_t type = 0;
    bool array = false;
    uint32_t count = 1;  // repetitions (1 unless flagged array)
    uint32_t offset = 0; // within one instance of the enclosing group
    uint32_t group = 0;  // for type 16: index into Layout::groups
};

struct Group {
    std::vector<Member> members;
    uint32_t size = 0;    // one instance, rounded up to its class
    uint8_t cls = 0;      // largest class of its members
    uint64_t xdrSize = 0; // one instance in the XDR form (saturated)
    bool xdrOk = true;    // false when a member has no XDR form (type 19)
};

struct Layout {
    std::vector<Group> groups; // groups[0] is the structure itself
    uint32_t descCount = 0;    // descriptors from the opening to the closing one
};

// Lays out the structure whose opening descriptor is d[0], using at most n
// descriptors. A type-16 member flagged both 8 and 16 is an empty group.
// Rejects (-1065): a first descriptor that is not type 16 flagged 8 alone,
// a type-16 descriptor flagged neither 8 nor 16, type 0 or
// an unknown type, a group never closed within n, nesting deeper than
// kMaxDepth, more than 65535 descriptors, a size of 4 GiB or more.
int16_t layoutStruct(const PL_ITEM* d, size_t n, Layout& out);

// The size of one instance and the descriptor count of a structure, as
// layoutStruct finds them, computed with the same checks and statuses but
// without recording groups and members (nothing is allocated).
struct Shape {
    uint32_t size = 0;
    uint32_t descCount = 0;
};
int16_t measureStruct(const PL_ITEM* d, size_t n, Shape& out);

// XDR bytes of one plain member (type != 16) of `count` elements.
uint64_t memberXdrSize(uint32_t type, bool array, uint32_t count);

// One item read from a body, before it goes into the list.
struct Pending {
    uint32_t type = 0;
    uint16_t flags = 0;
    uint32_t count = 0;        // element count or byte length, as pl_put wants it
    const void* ptr = nullptr; // native: value in the body
    size_t offset = 0;         // XDR: value at this offset of the decoded block
    bool inBlock = false;
    bool scalar = false; // fixed-size single value, held in `bytes`
    unsigned char bytes[16] = {};
    std::vector<PL_ITEM> desc;
};

// Puts the items from `first` on into the (empty) list; `block` is the XDR
// decoded block or nullptr. On failure the list is reset.
int16_t emit(PL_DATADESC* list, const std::vector<Pending>& items, unsigned char* block, size_t first = 0);

// One node as the packers see it, after normalisation.
struct PackItem {
    PL_NODE* node = nullptr;
    uint32_t type = 0;
    uint16_t flags = 0; // wire flags (local bits cleared)
    uint32_t count = 0; // element count or byte length
    uint32_t reps = 1;  // structure: instances
    const unsigned char* value = nullptr;
    Shape shape;   // structure only
    Layout layout; // structure only, and only when asked for
};

// Validates and normalises the list's nodes for packing. The full layout
// of a structure (its groups and members) is computed only with
// fullLayout; the native form needs no more than the shape.
int16_t preparePack(PL_DATADESC* list, std::vector<PackItem>& items, bool fullLayout);

int16_t packNative(const std::vector<PackItem>& items, void** body, uint32_t* length);

// The native form of a list without structure items, packed straight from
// its nodes (the `head` shorts first) with no item records: the same bytes,
// the same normalisation of the nodes and the same body as preparePack and
// packNative give. kNotFlat when the list holds a structure or anything
// would fail; the caller then takes the general path, which reports the
// failure with its own status.
inline constexpr int16_t kNotFlat = 1;
int16_t packNativeFlat(PL_DATADESC* list, const int16_t* head, uint32_t headCount, void** body, uint32_t* length);

// The native form of a body without structure items, read straight into
// the (empty) list with the checks of unpackNative, the items put as emit
// puts them (the first `headCount` into `head` when they are plain 16-bit
// numbers, as takeHead decides). kNotFlat, with the list emptied again and
// the body untouched, when the body holds a structure, fails a check, or
// pl_put fails: the general path then reports the failure.
int16_t unpackNativeFlat(PL_DATADESC* list, const unsigned char* body, uint32_t length, int16_t* head,
                         uint32_t headCount, bool* headTaken);
int16_t unpackNative(const unsigned char* body, uint32_t length, std::vector<Pending>& out);
int16_t packXdr(const std::vector<PackItem>& items, uint16_t systemType, void** body, uint32_t* length);
// On success `block` holds the decoded values that the items point into.
int16_t unpackXdr(unsigned char* body, uint32_t length, std::vector<Pending>& out, std::vector<unsigned char>& block);

// Reads a value that may lie unaligned.
template <class T>
inline T load(const void* p)
{
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

} // namespace zvk::wire::detail
