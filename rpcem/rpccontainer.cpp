// CRpcContainer: a sequence of values kept in their binary form (a magic
// word, the count, then each value as valueform.h writes it), with the
// front and back values handed out as CRpcParam views, and the loading of a
// container's binary form from the wire.
#include "rpcem/rpccontainer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/shortcopy.h"
#include "rpcem/valueform.h"

using namespace rpcem_detail;

namespace {

// By flag byte: the element size of a single value of a table type (a
// flag that is the tag alone), 0 for every other flag.
using SingleSizes = std::array<std::uint8_t, 256>;

const SingleSizes& singleSizes()
{
    static const SingleSizes sizes = [] {
        SingleSizes s{};
        for (std::size_t tag = 0; tag <= kRpcMaxTag; ++tag)
            if (const RpcTypeRow* row = tagMap()[tag])
                s[tag] = static_cast<std::uint8_t>(row->size);
        return s;
    }();
    return sizes;
}

// How many of the single values of Step bytes each at q, sixteen at a time
// and at most `fit`, have `flag` as their flag byte: their bytes are
// compared as whole vectors under a mask of the flag bytes.
template <std::uint32_t Step>
std::uint32_t equalFlags(const std::uint8_t* q, std::uint32_t fit, std::uint8_t flag)
{
    typedef std::uint8_t Vector __attribute__((vector_size(16)));
    static constexpr auto kMasks = [] {
        std::array<std::array<std::uint8_t, 16>, Step> m{};
        for (std::uint32_t k = 0; k < 16; ++k)
            m[k * Step / 16][k * Step % 16] = 0xFF;
        return m;
    }();
    Vector masks[Step];
    std::memcpy(masks, kMasks.data(), sizeof masks);
    Vector flags;
    std::memset(&flags, flag, sizeof flags);
    std::uint32_t run = 0;
    while (run + 16 <= fit) {
        Vector differ{};
        for (std::uint32_t j = 0; j < Step; ++j) {
            Vector v;
            std::memcpy(&v, q + 16 * j, sizeof v);
            differ |= (v ^ flags) & masks[j];
        }
        std::uint64_t words[2];
        std::memcpy(words, &differ, sizeof words);
        if ((words[0] | words[1]) != 0)
            break;
        q += 16 * Step;
        run += 16;
    }
    return run;
}

// A value's offset at or before the last one, from last_ and front_ (last_
// may lie before the front, which is then the nearer one).
inline std::size_t lastFrom(std::size_t last, std::size_t front) noexcept { return std::max(last, front); }

// The offset of the last value of the bytes [data, data + end), stepping on
// from the value at `from`.
std::size_t lastValue(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    for (;;) {
        const Shape v = shapeAt(data + from);
        const std::size_t next = from + v.header + v.length;
        if (next >= end)
            return from;
        from = next;
    }
}

} // namespace

void rpcem_detail::ByteBuffer::reserve(std::size_t n)
{
    const std::size_t capacity = this->capacity();
    if (n <= capacity)
        return;
    const std::size_t grown = std::max({n, 2 * capacity, std::size_t{64}});
    const std::size_t size = this->size();
    void* p = std::realloc(data_, grown);
    if (!p)
        throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    end_ = data_ + size;
    capacityEnd_ = data_ + grown;
    if (openEnd_ != 0)
        openWrites();
}

void rpcem_detail::ByteBuffer::append(const std::uint8_t* from, std::size_t n)
{
    if (n == 0)
        return;
    if (room() < n) {
        // Bytes of this buffer are found again after it moves.
        const bool own = data_ && from >= data_ && from < end_;
        const std::size_t at = own ? static_cast<std::size_t>(from - data_) : 0;
        reserve(size() + n);
        if (own)
            from = data_ + at;
    }
    std::memcpy(end_, from, n);
    end_ += n;
}

void rpcem_detail::ByteBuffer::insertGap(std::size_t at, std::size_t n)
{
    reserve(size() + n);
    const std::size_t size = this->size();
    if (size > at)
        std::memmove(data_ + at + n, data_ + at, size - at);
    end_ += n;
}

void rpcem_detail::ByteBuffer::erase(std::size_t from, std::size_t to) noexcept
{
    if (to > from) {
        const std::size_t size = this->size();
        if (size > to)
            std::memmove(data_ + from, data_ + to, size - to);
        end_ -= to - from;
    }
}

void rpcem_detail::ByteBuffer::assign(const std::uint8_t* from, std::size_t n)
{
    if (n > capacity()) {
        ByteBuffer fresh;
        fresh.reserve(n);
        std::memcpy(fresh.data_, from, n);
        fresh.end_ = fresh.data_ + n;
        const bool open = openEnd_ != 0;
        swap(fresh);
        if (open)
            openWrites();
        return;
    }
    if (n)
        std::memmove(data_, from, n);
    end_ = data_ + n;
}

CRpcContainer::CRpcContainer(const CRpcContainer& other)
{
    other.sync();
    if (other.count_ == 0)
        return;
    bytes_.assign(other.bytes_.data() + other.front_, other.bytes_.size() - other.front_);
    last_ = lastFrom(other.last_, other.front_) - other.front_;
    count_ = other.count_;
}

CRpcContainer& CRpcContainer::operator=(const CRpcContainer& other)
{
    if (this != &other) {
        CRpcContainer copy(other);
        sync();
        bytes_.swap(copy.bytes_);
        front_ = 0;
        last_ = copy.last_;
        count_ = copy.count_;
    }
    return *this;
}

CRpcContainer::CRpcContainer(const CRpcContainer& first, const CRpcContainer& second) : CRpcContainer(first)
{
    Append(second);
}

void CRpcContainer::flush()
{
    Slot* slots[2] = {&frontSlot_, &backSlot_};
    const std::uint8_t bits[2] = {kFrontOut, kBackOut};
    for (int i = 0; i < 2; ++i) {
        Slot& s = *slots[i];
        if ((slotsOut_ & bits[i]) == 0)
            continue;
        slotsOut_ = static_cast<std::uint8_t>(slotsOut_ & ~bits[i]);
        if (s.value.view_)
            continue; // shown in place and not changed
        const CRpcParam& v = s.value;
        std::uint8_t header[9];
        const std::uint32_t newHeader = writeHeader(header, v.tag_, v.size_, v.count_);
        const Shape old = shapeAt(bytes_.data() + s.offset);
        const std::size_t oldLength = old.header + old.length;
        const std::size_t newLength = newHeader + v.length_;
        if (newLength > oldLength)
            bytes_.insertGap(s.offset + oldLength, newLength - oldLength);
        else if (newLength < oldLength)
            bytes_.erase(s.offset + newLength, s.offset + oldLength);
        std::memcpy(bytes_.data() + s.offset, header, newHeader);
        if (v.length_)
            std::memcpy(bytes_.data() + s.offset + newHeader, v.bytes(), v.length_);
        // The values behind this one moved with its new length.
        const auto moved = [&](std::size_t& offset) {
            if (offset > s.offset)
                offset = offset + newLength - oldLength;
        };
        moved(last_);
        moved(slots[1 - i]->offset);
    }
    // Nothing is handed out now.
    bytes_.openWrites();
}

CRpcParam& CRpcContainer::slotAt(std::size_t offset, Slot& preferred) const
{
    if ((slotsOut_ & kFrontOut) != 0 && frontSlot_.offset == offset)
        return frontSlot_.value;
    if ((slotsOut_ & kBackOut) != 0 && backSlot_.offset == offset)
        return backSlot_.value;
    const std::uint8_t* p = bytes_.data() + offset;
    const Shape v = shapeAt(p);
    preferred.value.setView(v.tag, v.size, v.count, p + v.header, v.length);
    preferred.offset = offset;
    slotsOut_ = static_cast<std::uint8_t>(slotsOut_ | (&preferred == &frontSlot_ ? kFrontOut : kBackOut));
    // A typed put must write the value back first: it goes out of line.
    bytes_.closeWrites();
    return preferred.value;
}

void CRpcContainer::appendValue(std::int32_t tag, std::int32_t size, std::int32_t count, const std::uint8_t* data,
                                std::uint32_t length)
{
    const std::uint32_t header = writeHeader(nullptr, tag, size, count);
    std::uint8_t* out = extend(header + std::size_t{length});
    const std::size_t at = static_cast<std::size_t>(out - bytes_.data());
    writeHeader(out, tag, size, count);
    zvk::platform::copyShort(out + header, data, length);
    last_ = at;
    ++count_;
}

void CRpcContainer::appendChecked(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    const std::uint32_t n = checkedLength(tag, size, count, source);
    appendValue(tag, size, count, static_cast<const std::uint8_t*>(source), n);
}

void CRpcContainer::popFront()
{
    sync();
    const Shape v = shapeAt(bytes_.data() + front_);
    advanceFront(v.header + v.length);
}

void CRpcContainer::compactFront() noexcept
{
    bytes_.erase(0, front_);
    last_ = lastFrom(last_, front_) - front_;
    front_ = 0;
}

// Values taken from the front leave their bytes until the buffer must grow.
constexpr std::size_t kCompactFrom = 4096;

void CRpcContainer::makeRoom(std::size_t n)
{
    if (front_ >= kCompactFrom && front_ * 2 >= bytes_.size())
        compactFront();
    if (bytes_.room() < n)
        bytes_.reserve(bytes_.size() + n);
}

void CRpcContainer::push_back(const CRpcParam& value)
{
    // The value may be one this container handed out: its binary form is
    // taken before anything moves.
    std::vector<std::uint8_t> form(writeHeader(nullptr, value.tag_, value.size_, value.count_) + value.length_);
    const std::uint32_t header = writeHeader(form.data(), value.tag_, value.size_, value.count_);
    if (value.length_)
        std::memcpy(form.data() + header, value.bytes(), value.length_);
    sync();
    std::uint8_t* out = extend(form.size());
    std::memcpy(out, form.data(), form.size());
    last_ = static_cast<std::size_t>(out - bytes_.data());
    ++count_;
}

void CRpcContainer::Append(const CRpcContainer& other)
{
    sync();
    other.sync();
    if (other.count_ == 0)
        return;
    const std::size_t base = bytes_.size();
    const std::size_t otherLast = lastFrom(other.last_, other.front_) - other.front_;
    const std::size_t n = other.count_;
    bytes_.append(other.bytes_.data() + other.front_, other.bytes_.size() - other.front_);
    last_ = base + otherLast;
    count_ += n;
}

void CRpcContainer::PutStruct(const std::type_info& type, std::int32_t count, const void* source)
{
    if (type == typeid(std::string) || type == typeid(std::u16string)) {
        putStrings(type == typeid(std::string), count, source);
        return;
    }
    const RpcTypeRow* row = RpcFindTypeByName(type.name());
    if (!row)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::__Put", RpcReadableName(type));
    sync();
    appendChecked(row->tag, row->size, count, source);
}

void CRpcContainer::putStrings(bool narrow, std::int32_t count, const void* source)
{
    if (count < 0)
        Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::PutStruct");
    sync();
    const std::int32_t unit = narrow ? 1 : 2;
    // Appends the i-th string's value; a failure leaves the container as it
    // was before this string.
    const auto putOne = [&](std::int32_t i) {
        std::size_t units;
        const void* chars;
        if (narrow) {
            const std::string& s = static_cast<const std::string*>(source)[i];
            units = s.size();
            chars = s.data();
        } else {
            const std::u16string& s = static_cast<const std::u16string*>(source)[i];
            units = s.size();
            chars = s.data();
        }
        if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / (narrow ? 1 : 2)))
            Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::PutStruct");
        // Tag 2 is not in the table and the length fits: nothing that Set
        // would refuse.
        appendValue(kRpcTagString, unit, static_cast<std::int32_t>(units), static_cast<const std::uint8_t*>(chars),
                    static_cast<std::uint32_t>(units) * static_cast<std::uint32_t>(unit));
    };
    if (count == 1) {
        putOne(0);
        return;
    }
    // On failure every value added here is taken out again, so the
    // container is as it was.
    // Offsets are kept from the front: room made for a string may drop
    // the bytes before it.
    const std::size_t bytesBefore = bytes_.size() - front_, lastBefore = lastFrom(last_, front_) - front_,
                      countBefore = count_;
    try {
        for (std::int32_t i = 0; i < count; ++i)
            putOne(i);
    } catch (...) {
        bytes_.truncate(front_ + bytesBefore);
        last_ = front_ + lastBefore;
        count_ = countBefore;
        throw;
    }
}

void CRpcContainer::GetStruct(const std::type_info& type, std::int32_t count, void* destination)
{
    const bool narrow = type == typeid(std::string);
    if (narrow || type == typeid(std::u16string)) {
        getStrings(narrow, count, destination);
        return;
    }
    front().__Get(type, count, destination);
    popFront();
}

void CRpcContainer::getStrings(bool narrow, std::int32_t count, void* destination)
{
    {
        if (count < 0)
            Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::GetStruct");
        sync();
        // Every string is checked before any is assigned, so a failure
        // leaves the destination as it was.
        const std::int32_t unit = narrow ? 1 : 2;
        // One string is checked as it is read.
        const std::int32_t checked = count == 1 ? 0 : count;
        std::size_t offset = front_;
        for (std::int32_t i = 0; i < checked; ++i) {
            if (static_cast<std::size_t>(i) >= count_)
                Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
            const Shape s = shapeAt(bytes_.data() + offset);
            // CRpcParam::CheckShape's test for a string of any length.
            if (s.tag != kRpcTagString || s.size != unit)
                Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::__Get");
            offset += s.header + s.length;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            if (count_ == 0)
                Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
            const std::uint8_t* p = bytes_.data() + front_;
            const Shape v = shapeAt(p);
            if (v.tag != kRpcTagString || v.size != unit)
                Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::__Get");
            const std::size_t n = static_cast<std::size_t>(v.count);
            if (narrow) {
                std::string& s = static_cast<std::string*>(destination)[i];
                s.assign(reinterpret_cast<const char*>(p + v.header), n);
            } else {
                std::u16string& s = static_cast<std::u16string*>(destination)[i];
                s.resize(n);
                if (n)
                    std::memcpy(s.data(), p + v.header, n * 2);
            }
            advanceFront(v.header + v.length);
        }
    }
}

void CRpcContainer::PutRow(const RpcTypeRow& row, std::int32_t count, const void* source)
{
    sync();
    if (count == 1 && source) {
        // A row of the table: its tag and size are a valid pair, and a
        // single value's binary form is its tag and its bytes.
        const auto size = static_cast<std::size_t>(row.size);
        std::uint8_t* out = extend(1 + size);
        out[0] = static_cast<std::uint8_t>(row.tag);
        std::memcpy(out + 1, source, size);
        last_ = static_cast<std::size_t>(out - bytes_.data());
        ++count_;
        return;
    }
    appendChecked(row.tag, row.size, count, source);
}

void CRpcContainer::PutBytes(const void* source, std::int32_t size, std::int32_t count)
{
    sync();
    appendChecked(kRpcTagBytes, size, count, source);
}

void CRpcContainer::GetBytes(void* destination, std::int32_t size, std::int32_t count)
{
    front().Read(kRpcTagBytes, size, count, destination);
    popFront();
}

void CRpcContainer::PeekFront(std::int32_t& tag, std::int32_t& size, std::int32_t& count) const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
    if (slotsOut_ != 0) {
        // The front value as changed through front() or back().
        const CRpcParam& v = front();
        tag = v.Tag();
        size = v.ElementSize();
        count = v.Count();
        return;
    }
    const Shape v = shapeAt(bytes_.data() + front_);
    tag = v.tag;
    size = v.size;
    count = v.count;
}

CRpcParam& CRpcContainer::front()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
    return slotAt(front_, frontSlot_);
}

const CRpcParam& CRpcContainer::front() const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
    return slotAt(front_, frontSlot_);
}

CRpcParam& CRpcContainer::back()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::back");
    last_ = lastValue(bytes_.data(), lastFrom(last_, front_), bytes_.size());
    return slotAt(last_, backSlot_);
}

const CRpcParam& CRpcContainer::back() const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::back");
    last_ = lastValue(bytes_.data(), lastFrom(last_, front_), bytes_.size());
    return slotAt(last_, backSlot_);
}

void CRpcContainer::pop_front()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::pop_front");
    popFront();
}

std::uint32_t CRpcContainer::rawSize() const
{
    sync();
    const std::uint64_t total = 8 + static_cast<std::uint64_t>(bytes_.size() - front_);
    if (total > std::numeric_limits<std::uint32_t>::max())
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawSize");
    return static_cast<std::uint32_t>(total);
}

std::uint32_t CRpcContainer::rawSave(void* buffer, std::uint32_t& available) const
{
    const std::uint32_t need = rawSize();
    if (available < need)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawSave");
    auto* p = static_cast<std::uint8_t*>(buffer);
    LittleEndian::store32(p, kRpcContainerMagic);
    LittleEndian::store32(p + 4, static_cast<std::uint32_t>(size()));
    if (need > 8)
        std::memcpy(p + 8, bytes_.data() + front_, need - 8);
    available = need;
    return need;
}

std::uint32_t CRpcContainer::rawLoad(const void* buffer, std::uint32_t& available)
{
    const std::uint32_t n = available;
    if (n < 8)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawLoad");
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    if (LittleEndian::load32(p) != kRpcContainerMagic)
        Fail(RPC_ERR_DATA, __LINE__, "CRpcContainer::rawLoad");
    const std::uint32_t count = LittleEndian::load32(p + 4);
    // Every value takes at least two bytes; a count that the body cannot
    // hold is refused before anything is read.
    if (count > (n - 8) / 2 || count > kRpcMaxValues)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawLoad");
    // Every value is checked before the container changes.
    std::uint32_t offset = 8, last = 8;
    bool canonical = true;
    const SingleSizes& single = singleSizes();
    for (std::uint32_t i = 0; i < count;) {
        last = offset;
        // A single value of a table type, whole in the room left: its tag
        // and its bytes. Anything else, and the end of the bytes, goes
        // through the full check.
        if (offset < n) {
            const std::uint8_t flag = p[offset];
            const std::uint32_t step = 1 + single[flag];
            if (step != 1 && step <= n - offset) {
                // The values after it that share its flag byte, whole in
                // the room left: only their flag bytes are read, and the
                // offset moves by a constant step.
                offset += step;
                ++i;
                // The values that could follow whole, checked sixteen flag
                // bytes at a time for the usual element sizes, then four
                // at a time and then one by one.
                const std::uint32_t fit = std::min(count - i, (n - offset) / step);
                const std::uint8_t* q = p + offset;
                std::uint32_t run = 0;
                if (fit >= 16) {
                    switch (step) {
                    case 2:
                        run = equalFlags<2>(q, fit, flag);
                        break;
                    case 3:
                        run = equalFlags<3>(q, fit, flag);
                        break;
                    case 5:
                        run = equalFlags<5>(q, fit, flag);
                        break;
                    case 9:
                        run = equalFlags<9>(q, fit, flag);
                        break;
                    default:
                        break;
                    }
                    q += run * step;
                }
                while (run + 4 <= fit &&
                       ((q[0] == flag) & (q[step] == flag) & (q[2 * step] == flag) & (q[3 * step] == flag))) {
                    q += 4 * step;
                    run += 4;
                }
                while (run < fit && q[0] == flag) {
                    q += step;
                    ++run;
                }
                if (run != 0) {
                    offset += run * step;
                    last = offset - step;
                    i += run;
                }
                continue;
            }
            // Narrow strings as this writer puts them (the flag, element
            // size 1, a count other than 1), whole in the room left: what
            // the full check accepts as canonical, read without the
            // look-ups, a run of them in one loop.
            if (flag == (0xC0 | kRpcTagString)) {
                constexpr std::uint64_t kHead = 0x100 | (0xC0 | kRpcTagString); // flag and size 1
                const std::uint32_t first = i;
                while (i < count && n - offset >= 9 && (LittleEndian::load64(p + offset) & 0xFFFFFFFFFFu) == kHead) {
                    const std::uint32_t units = LittleEndian::load32(p + offset + 5);
                    if (units == 1 || units > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
                        units > n - offset - 9)
                        break;
                    last = offset;
                    offset += 9 + units;
                    ++i;
                }
                if (i != first)
                    continue;
            }
        }
        const Shape v = parseValue(p + offset, n - offset);
        canonical = canonical && v.canonical;
        offset += v.header + v.length;
        ++i;
    }
    ByteBuffer loaded;
    std::size_t lastOffset = 0;
    if (canonical) {
        loaded.assign(p + 8, offset - 8);
        lastOffset = last - 8;
    } else {
        // A writer of another make may spell out a word that this one
        // leaves out: the values are kept as this one writes them.
        loaded.reserve(offset - 8);
        for (std::uint32_t at = 8; at < offset;) {
            const Shape v = parseValue(p + at, n - at);
            lastOffset = loaded.size();
            std::uint8_t* out = loaded.extend(writeHeader(nullptr, v.tag, v.size, v.count) + std::size_t{v.length});
            const std::uint32_t header = writeHeader(out, v.tag, v.size, v.count);
            if (v.length)
                std::memcpy(out + header, p + at + v.header, v.length);
            at += v.header + v.length;
        }
    }
    sync();
    bytes_.swap(loaded);
    front_ = 0;
    last_ = count ? lastOffset : 0;
    count_ = count;
    slotsOut_ = 0;
    available = offset;
    return offset;
}
