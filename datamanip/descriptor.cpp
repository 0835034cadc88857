/*
 * Checks and measures parameter-list descriptors. walk validates every item and computes the
 * natural size in one pass, and both descriptorIsValid and descriptorSize delegate to it.
 * packedExtent first runs walk, then lays the same items out again with packedAlign, rounding each
 * nested group instance to its alignment, and reports where the last member ends. typeLayout reads
 * kLayouts, a constant table built at compile time from the pltypes rows, and no other state
 * exists.
 */
#include "datamanip/descriptor.h"

#include <algorithm>
#include <array>
#include <limits>

#include "runtime/pltypes.h"

namespace zvk::rdm {

namespace {

// The sizes and alignments of the type table, but a block is bytes here and
// aligns to one, as does a group marker (its members align a group).
constexpr auto kLayouts = [] {
    std::array<TypeLayout, PL_MAX_TYPE + 1> layouts{};
    for (std::uint32_t t = 0; t < layouts.size(); ++t) {
        const bool bytes = t == PL_BLOCK || t == PL_STRUCT;
        // A block or group marker aligns to 1, so it adds no padding of its own; every other type
        // takes the pltypes alignment.
        layouts[t] = {pltypes::kRows[t].size, bytes ? 1u : pltypes::alignment(t)};
    }
    return layouts;
}();

constexpr std::uint16_t kKnownFlags = PL_FLAG_ARRAY | PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END;
// Any size above this fails, so every result fits in 31 bits.
constexpr std::int64_t kMaxSize = std::numeric_limits<std::int32_t>::max();

bool isBegin(const PL_ITEM& item) { return item.type == PL_STRUCT && (item.flags & PL_FLAG_GROUP_BEGIN); }
bool isEnd(const PL_ITEM& item) { return item.type == PL_STRUCT && (item.flags & PL_FLAG_GROUP_END); }

// Rounds up to a multiple of align, e.g. offset 5 with align 4 gives 8; align must not be zero.
std::uint64_t alignUp(std::uint64_t offset, std::uint32_t align) { return (offset + align - 1) / align * align; }

// One item's own checks: type, flags, group markers.
bool itemIsWellFormed(const PL_ITEM& item)
{
    if (item.type < 1 || item.type > PL_MAX_TYPE || (item.flags & ~kKnownFlags))
        return false;
    const bool begin = item.flags & PL_FLAG_GROUP_BEGIN;
    const bool end = item.flags & PL_FLAG_GROUP_END;
    if (item.type == PL_STRUCT)
        return begin != end;
    return !begin && !end;
}

// Validates and measures in one walk; -1 when the descriptor is malformed.
std::int64_t walk(const PL_ITEM* items, std::size_t count)
{
    if (!items || count == 0 || count > PL_MAX_DESCRIPTORS)
        return -1;
    for (std::size_t i = 0; i < count; ++i)
        if (!itemIsWellFormed(items[i]))
            return -1;

    auto plainSize = [](const PL_ITEM& item) -> std::uint64_t {
        const std::uint64_t n = (item.flags & PL_FLAG_ARRAY) ? item.count : 1;
        return n * typeLayout(item.type).size;
    };

    // A lone item must be a plain value, perhaps an array: 10 elements of a 4-byte type measure
    // 40.
    if (count == 1) {
        if (items[0].type == PL_STRUCT)
            return -1;
        const std::uint64_t size = plainSize(items[0]);
        return size > static_cast<std::uint64_t>(kMaxSize) ? -1 : static_cast<std::int64_t>(size);
    }

    const PL_ITEM& open = items[0];
    // With more than one item the whole list is a group, opened by the first item and closed by
    // the last.
    if (!isBegin(open) || !isEnd(items[count - 1]))
        return -1;

    std::uint64_t offset = 0;
    bool nested = false;
    std::size_t nestedBegin = 0;
    std::uint64_t nestedStart = 0;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const PL_ITEM& item = items[i];
        if (isBegin(item)) {
            if (nested)
                return -1; // groups nest one level deep
            if ((item.flags & PL_FLAG_ARRAY) && item.count == 0)
                return -1;
            std::uint32_t align = 1;
            std::size_t j = i + 1;
            // The scan reaches the inner end before any member is placed, so the group starts at
            // its largest member alignment; it stops short of the last item so the outer end is
            // never taken as the inner one.
            for (; j + 1 < count && !isEnd(items[j]); ++j) {
                if (isBegin(items[j]))
                    return -1;
                align = std::max(align, typeLayout(items[j].type).align);
            }
            if (j + 1 >= count)
                return -1; // the nested group is not closed before the outer end
            offset = alignUp(offset, align);
            nested = true;
            nestedBegin = i;
            nestedStart = offset;
        } else if (isEnd(item)) {
            if (!nested)
                return -1; // the outer group ends only at the last item
            const PL_ITEM& begin = items[nestedBegin];
            if (begin.flags & PL_FLAG_ARRAY)
                offset += (offset - nestedStart) * (static_cast<std::uint64_t>(begin.count) - 1);
            nested = false;
        } else {
            offset = alignUp(offset, typeLayout(item.type).align) + plainSize(item);
        }
        // Checked after each item, so an oversized descriptor fails as early as possible.
        if (offset > static_cast<std::uint64_t>(kMaxSize))
            return -1;
    }
    if (nested)
        return -1;
    // The opening group's array count multiplies the total; a count of 0 gives size 0.
    if (open.flags & PL_FLAG_ARRAY)
        offset *= open.count;
    return offset > static_cast<std::uint64_t>(kMaxSize) ? -1 : static_cast<std::int64_t>(offset);
}

// A plain member's alignment in the packed layout, where a block takes the
// eight-byte alignment of its class.
std::uint32_t packedAlign(std::uint32_t type)
{
    // Differs from typeLayout only for a block, which typeLayout aligns to 1.
    return type == PL_BLOCK ? pltypes::alignment(type) : typeLayout(type).align;
}

} // namespace

std::int64_t packedExtent(const PL_ITEM* items, std::size_t count)
{
    // Passing walk guarantees every nested begin has its end before the last item, so the inner
    // loop below needs no bounds check.
    if (count < 2 || walk(items, count) < 0)
        return -1;
    auto plainSize = [](const PL_ITEM& item) -> std::uint64_t {
        const std::uint64_t n = (item.flags & PL_FLAG_ARRAY) ? item.count : 1;
        return n * typeLayout(item.type).size;
    };
    std::uint64_t offset = 0;
    std::uint64_t lastEnd = 0;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const PL_ITEM& item = items[i];
        if (!isBegin(item)) {
            offset = alignUp(offset, packedAlign(item.type)) + plainSize(item);
            lastEnd = std::max(lastEnd, offset);
            continue;
        }
        // A nested group (one level deep, as the check above ensures): its
        // instances are rounded up to its largest alignment.
        std::uint64_t inner = 0;
        std::uint64_t innerLast = 0;
        std::uint32_t align = 1;
        std::size_t j = i + 1;
        for (; !isEnd(items[j]); ++j) {
            const std::uint32_t a = packedAlign(items[j].type);
            align = std::max(align, a);
            inner = alignUp(inner, a) + plainSize(items[j]);
            innerLast = std::max(innerLast, inner);
        }
        // Members ending at 5 with align 4 give an 8-byte instance; 3 instances from offset 0 put
        // lastEnd at 2*8+5 = 21 and the next offset at 24. Since walk rejects a zero count,
        // instances - 1 cannot wrap.
        const std::uint64_t instance = alignUp(inner, align);
        const std::uint64_t instances = (item.flags & PL_FLAG_ARRAY) ? item.count : 1;
        const std::uint64_t start = alignUp(offset, align);
        lastEnd = std::max(lastEnd, start + (instances - 1) * instance + innerLast);
        offset = start + instances * instance;
        i = j;
    }
    // Measures one instance: the opening group's array count is not applied here.
    return lastEnd > static_cast<std::uint64_t>(kMaxSize) ? -1 : static_cast<std::int64_t>(lastEnd);
}

// A type past the table gets {0, 1}, so alignUp never receives a zero alignment.
TypeLayout typeLayout(std::uint32_t type) { return type < kLayouts.size() ? kLayouts[type] : TypeLayout{0, 1}; }

bool descriptorIsValid(const PL_ITEM* items, std::size_t count, std::size_t blockBytes)
{
    // Division checks that the block holds count whole items without computing count * sizeof,
    // which could overflow.
    if (count == 0 || count > PL_MAX_DESCRIPTORS || blockBytes / sizeof(PL_ITEM) < count)
        return false;
    return walk(items, count) >= 0;
}

std::int64_t descriptorSize(const PL_ITEM* items, std::size_t count) { return walk(items, count); }

} // namespace zvk::rdm
