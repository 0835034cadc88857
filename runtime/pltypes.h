// The types of parameter-list items, one row per type: the element size in
// memory, whether the length is the item's own (strings, blocks), the
// alignment class and the bytes of one element in the XDR form. The list
// (pl_getTypeInfo, structure layouts), the wire codec, the record
// descriptors of the data-manipulation client and the development server's
// dictionary all read this one table.
#pragma once

#include <cstdint>

#include "zkrm32.h"

namespace zvk::pltypes {

struct Row {
    std::uint32_t size;      // element size in memory (0: no type, structure)
    bool variable;           // string, wide string, block
    std::uint8_t alignClass; // 0..6, bytes in kClassAlignment
    std::uint8_t xdrSize;    // bytes of one element in the XDR form (0: none)
};

// Indexed by type; row 0 (no type) is never a valid item's.
inline constexpr Row kRows[PL_MAX_TYPE + 1] = {
    {0, false, 0, 0},  // 0: no type
    {1, false, 0, 4},  // 1 char
    {1, false, 0, 4},  // 2 unsigned char
    {2, false, 2, 4},  // 3 16-bit character
    {2, false, 1, 4},  // 4 short
    {2, false, 1, 4},  // 5 unsigned short
    {4, false, 3, 4},  // 6 int
    {4, false, 3, 4},  // 7 unsigned int
    {4, false, 5, 8},  // 8 long (an XDR hyper)
    {4, false, 5, 8},  // 9 unsigned long (an XDR hyper)
    {4, false, 4, 4},  // 10 float
    {8, false, 6, 8},  // 11 double
    {6, false, 1, 8},  // 12 record address: u_short + u_int in XDR
    {1, true, 0, 0},   // 13 string (opaque in XDR)
    {2, true, 2, 4},   // 14 wide string (u_short units)
    {1, true, 6, 0},   // 15 block (opaque in XDR)
    {0, false, 6, 0},  // 16 structure
    {8, false, 6, 8},  // 17 eight-byte value
    {8, false, 6, 8},  // 18 eight-byte value
    {16, false, 5, 0}, // 19 sixteen-byte value: no XDR form
};

// Bytes of alignment of each class.
inline constexpr std::uint32_t kClassAlignment[7] = {1, 2, 2, 4, 4, 4, 8};

// The row of types 1..PL_MAX_TYPE, nullptr otherwise.
constexpr const Row* row(std::uint32_t type) { return type >= 1 && type <= PL_MAX_TYPE ? &kRows[type] : nullptr; }

// Bytes of alignment of a type's class (1 for a type without a row).
constexpr std::uint32_t alignment(std::uint32_t type)
{
    return type <= PL_MAX_TYPE ? kClassAlignment[kRows[type].alignClass] : 1;
}

} // namespace zvk::pltypes
