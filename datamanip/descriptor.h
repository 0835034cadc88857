// Dictionary descriptors: checking a descriptor that a server sent and
// computing the byte size of the data it describes. Pure: no I/O, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zkrm32.h"

namespace zvk::rdm {

// Size and alignment in bytes of one value of a parameter-list type (0..19);
// {0, 1} for any other type.
struct TypeLayout {
    std::uint32_t size;
    std::uint32_t align;
};
TypeLayout typeLayout(std::uint32_t type);

// True when `count` items, read from a block of `blockBytes` bytes, form a
// descriptor that can be cached and used: at least one item and the block
// long enough for them; every type 1..19; one item that is not a group, or
// an opening group begin and its matching end around items that nest at
// most one group deep, each group marker of type 16 with exactly one of
// the flags 8 and 16, no other flags than 1, 8 and 16; arrays of groups
// with at least one element; and a total size that fits in 31 bits.
bool descriptorIsValid(const PL_ITEM* items, std::size_t count, std::size_t blockBytes);

// The byte size of the data a valid descriptor describes: items laid out
// at their alignment from offset 0, a nested group starting at the largest
// alignment of its own items and repeated for its array count, no tail
// padding, the whole times the opening group's array count. -1 when the
// descriptor is not valid.
std::int64_t descriptorSize(const PL_ITEM* items, std::size_t count);

// Where the last member of one instance of a valid group descriptor ends
// in the packed layout (pl_calcStruct's: every nested group rounded up to
// its own alignment, a block aligned to 8): the bytes of the caller's
// record that carry values; only tail padding lies beyond. -1 when the
// descriptor is not a valid group.
std::int64_t packedExtent(const PL_ITEM* items, std::size_t count);

} // namespace zvk::rdm
