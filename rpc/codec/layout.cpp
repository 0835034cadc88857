// Type table, structure layout and the steps shared by both wire forms.
#include "rpc/codec/layout.h"

#include <algorithm>

namespace zvk::wire::detail {

namespace {

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8.
inline uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// What a group adds to the group around it.
struct GroupSummary {
    uint32_t size = 0;    // one instance, rounded up to its class
    uint8_t cls = 0;      // largest class of its members
    // Sums use satAdd and satMul, so a huge array pins this value instead of wrapping.
    uint64_t xdrSize = 0; // one instance in the XDR form (saturated)
    // False when this group or any nested one holds a PL_BIN16 member.
    bool xdrOk = true;
};

// Walks a structure's descriptors. With Record, every group and member goes
// into the layout; without, only the sizes in memory are computed (no XDR
// sizes), and nothing is allocated: the native packer needs no more. Both
// check the same things.
template <bool Record>
class LayoutParser {
public:
    // Only the first 0xFFFF descriptors are read, so a longer array is treated as if it ended
    // there.
    LayoutParser(const PL_ITEM* d, size_t n, Layout* out) : d_(d), n_(std::min<size_t>(n, 0xFFFF)), out_(out) {}

    // d_[pos_] is an opening descriptor; on return pos_ is past its closing one.
    int16_t group(int depth, uint32_t& index, GroupSummary& summary)
    {
        // The root is parsed at depth 1, so nesting deeper than kMaxDepth levels fails.
        if (depth > kMaxDepth)
            return kBadDescriptor;
        if constexpr (Record) {
            // The group's slot is reserved before its members are parsed, so an outer group comes
            // before its nested groups and the root is groups[0]. Nested push_backs may
            // reallocate, which is why members are later appended through out_->groups[index] and
            // not through a reference held across the loop.
            index = static_cast<uint32_t>(out_->groups.size());
            out_->groups.emplace_back();
        }
        ++pos_;
        uint64_t offset = 0;
        uint8_t maxCls = 0;
        uint64_t wire = 0;
        bool xdrOk = true;
        for (;;) {
            // Running out of descriptors before the closing one rejects the whole structure.
            if (pos_ >= n_)
                return kBadDescriptor; // never closed
            const PL_ITEM item = d_[pos_];
            Member m;
            m.type = item.type;
            m.array = (item.flags & PL_FLAG_ARRAY) != 0;
            m.count = m.array ? item.count : 1;
            uint64_t size = 0;
            uint8_t cls = 0;
            uint64_t memberWire = 0;
            if (item.type == PL_STRUCT) {
                const bool open = (item.flags & PL_FLAG_GROUP_BEGIN) != 0;
                const bool close = (item.flags & PL_FLAG_GROUP_END) != 0;
                if (!open && !close)
                    return kBadDescriptor;
                // A closing-only descriptor ends this group; it is consumed so the caller resumes
                // after it.
                if (!open) {
                    ++pos_;
                    break;
                }
                uint32_t sub = 0;
                GroupSummary g;
                // The default GroupSummary gives an empty group size 0, class 0, XDR size 0 and
                // xdrOk true.
                if (close) {
                    // Flagged both: a group that closes where it opens (empty),
                    // as the list library lays it out.
                    if constexpr (Record) {
                        sub = static_cast<uint32_t>(out_->groups.size());
                        out_->groups.emplace_back();
                    }
                    ++pos_;
                } else if (const int16_t rc = group(depth + 1, sub, g)) {
                    return rc;
                }
                m.group = sub;
                size = g.size;
                cls = g.cls;
                if constexpr (Record) {
                    // A nested group's XDR size is multiplied by the repeat count; for a non-array
                    // member the count is 1.
                    memberWire = satMul(g.xdrSize, m.count);
                    xdrOk = xdrOk && g.xdrOk;
                }
            } else {
                const TypeRow* row = typeRow(item.type);
                if (!row)
                    return kBadDescriptor;
                size = row->size;
                cls = row->alignClass;
                if constexpr (Record) {
                    // PL_BIN16 has no XDR encoding, so it marks the group not encodable and adds
                    // nothing to the wire size.
                    if (item.type == PL_BIN16)
                        xdrOk = false;
                    else
                        memberWire = memberXdrSize(item.type, m.array, m.count);
                }
                ++pos_;
            }
            size *= m.count; // both below 2^32: no overflow in 64 bits
            // The member starts at the offset rounded up to its alignment class.
            offset = alignUp(offset, cls);
            // The check is >=, so every offset and end stays strictly below kLimit, and the 32-bit
            // stores below fit.
            if (offset + size >= kLimit)
                return kBadDescriptor;
            m.offset = static_cast<uint32_t>(offset);
            offset += size;
            maxCls = std::max(maxCls, cls);
            if constexpr (Record) {
                wire = satAdd(wire, memberWire);
                out_->groups[index].members.push_back(m);
            }
        }
        // Trailing padding to the largest member class keeps each element of an array of this
        // group aligned.
        offset = alignUp(offset, maxCls);
        if (offset >= kLimit)
            return kBadDescriptor;
        summary.size = static_cast<uint32_t>(offset);
        summary.cls = maxCls;
        summary.xdrSize = wire;
        summary.xdrOk = xdrOk;
        if constexpr (Record) {
            Group& g = out_->groups[index];
            g.size = summary.size;
            g.cls = summary.cls;
            g.xdrSize = summary.xdrSize;
            g.xdrOk = summary.xdrOk;
        }
        return kOk;
    }

    size_t pos() const { return pos_; }

private:
    const PL_ITEM* d_;
    size_t n_;
    Layout* out_;
    size_t pos_ = 0;
};

// A root needs at least an opening and a closing descriptor. A root flagged both open and close is
// rejected, unlike an empty nested group.
bool isOpening(const PL_ITEM* d, size_t n)
{
    return d && n >= 2 && d[0].type == PL_STRUCT && (d[0].flags & PL_FLAG_GROUP_BEGIN) != 0 &&
           (d[0].flags & PL_FLAG_GROUP_END) == 0;
}

} // namespace

// XDR byte counts per member. A char array of 5 gives 8, a single char 4, a string or block of 5
// gives 8, and a wide string of 3 gives 4 + 12 = 16. Any other array gets a 4-byte count word plus
// each element. The default case indexes kRows directly, so the type must already have passed
// typeRow.
uint64_t memberXdrSize(uint32_t type, bool array, uint32_t count)
{
    switch (type) {
    case PL_CHAR:
    case PL_UCHAR:
        return array ? pad4(count) : 4;
    case PL_STRING:
    case PL_BLOCK:
        return pad4(count);
    case PL_WSTRING:
        return 4 + uint64_t{4} * count;
    default: {
        const uint64_t each = kRows[type].xdrSize;
        return array ? 4 + each * count : each;
    }
    }
}

int16_t layoutStruct(const PL_ITEM* d, size_t n, Layout& out)
{
    // The layout is cleared first, so a failed parse leaves it empty and not half filled.
    out = Layout{};
    if (!isOpening(d, n))
        return kBadDescriptor;
    LayoutParser<true> parser(d, n, &out);
    uint32_t root = 0;
    GroupSummary summary;
    if (const int16_t rc = parser.group(1, root, summary))
        return rc;
    // Descriptors consumed, closing one included; any descriptors after the root's close are not
    // counted.
    out.descCount = static_cast<uint32_t>(parser.pos());
    return kOk;
}

int16_t measureStruct(const PL_ITEM* d, size_t n, Shape& out)
{
    // Runs the same checks as layoutStruct but records only the size in memory, with no groups
    // allocated.
    out = Shape{};
    if (!isOpening(d, n))
        return kBadDescriptor;
    LayoutParser<false> parser(d, n, nullptr);
    uint32_t root = 0;
    GroupSummary summary;
    if (const int16_t rc = parser.group(1, root, summary))
        return rc;
    out.size = summary.size;
    out.descCount = static_cast<uint32_t>(parser.pos());
    return kOk;
}

// Adds items from index first onward to list. Scalars pass their inline bytes, items flagged with
// no value pass null, and the others point into block at their offset or at their own pointer. On
// the first failure the list is reset and that error is returned.
int16_t emit(PL_DATADESC* list, const std::vector<Pending>& items, unsigned char* block, size_t first)
{
    for (size_t i = first; i < items.size(); ++i) {
        const Pending& it = items[i];
        const void* data = nullptr;
        if (it.scalar)
            data = it.bytes;
        else if (!(it.flags & kFlagNoValue))
            data = it.inBlock ? static_cast<const void*>(block + it.offset) : it.ptr;
        int16_t rc;
        if (it.type == PL_STRUCT)
            rc = pl_putStruct(list, it.desc.data(), it.flags, data, it.count);
        else
            rc = pl_put(list, static_cast<int>(it.type), it.flags, data, it.count);
        if (rc != kOk) {
            pl_reset(list);
            return rc;
        }
    }
    // After every item is added, the list is positioned at 0, 0.
    pl_seek(list, 0, 0);
    return kOk;
}

int16_t preparePack(PL_DATADESC* list, std::vector<PackItem>& items, bool fullLayout)
{
    for (PL_NODE* node = list->first; node; node = node->next) {
        const TypeRow* row = typeRow(node->type);
        if (!row)
            return kBadType;
        PackItem it;
        it.node = node;
        it.type = node->type;
        const bool array = (node->flags & kFlagArray) != 0;
        // Variable-length types, arrays and structures carry their value through node->value.ptr.
        const bool byPointer = row->variable || array || node->type == PL_STRUCT;
        // A missing pointer is turned into an explicit empty value on the node itself: the
        // no-value flag is set and the length becomes 0.
        if (byPointer && !(node->flags & kFlagNoValue) && node->value.ptr == nullptr) {
            node->flags |= kFlagNoValue;
            node->length = 0;
        }
        // Flags local to this process are removed and only the low eight bits are kept.
        it.flags = node->flags & ~kFlagsLocal & 0xFF;
        const bool noValue = (it.flags & kFlagNoValue) != 0;
        if (node->type == PL_STRUCT) {
            if (fullLayout) {
                if (const int16_t rc = layoutStruct(node->desc, node->descCount, it.layout))
                    return rc;
                // groups[0] is the root, because group() reserves a slot before it parses nested
                // groups.
                it.shape = {it.layout.groups[0].size, it.layout.descCount};
            } else if (const int16_t rc = measureStruct(node->desc, node->descCount, it.shape)) {
                return rc;
            }
            // Writes the measured size into the caller's opening descriptor, changing that
            // descriptor array.
            node->desc[0].count = it.shape.size;
            it.reps = array ? node->length : 1;
            // Total bytes across all repetitions must stay below kLimit, as for a single layout.
            if (uint64_t{it.shape.size} * it.reps >= kLimit)
                return kBadDescriptor;
        }
        // An item with no value carries a count of 0, whatever length the node holds.
        it.count = noValue ? 0 : node->length;
        if (!noValue) {
            if (byPointer)
                it.value = static_cast<const unsigned char*>(node->value.ptr);
            else if (row->size <= sizeof node->value)
                it.value = node->value.bytes;
            else // a sixteen-byte value does not fit the node and is held by pointer
                it.value = static_cast<const unsigned char*>(node->value.ptr);
            // Only the sixteen-byte case can reach this with null, because null by-pointer values
            // were already turned into no-value above.
            if (!it.value)
                return kBadType;
        }
        items.push_back(std::move(it));
    }
    return kOk;
}

} // namespace zvk::wire::detail
