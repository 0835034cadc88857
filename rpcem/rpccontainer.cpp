// The typed container, its type table and the custom-struct registry.
#include "rpcem/rpccontainer.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rpcem/internal.h"

namespace {

constexpr const char* kFile = "rpccontainer";

[[noreturn]] void Fail(int code, int line, const char* function)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, code, line, kFile, function);
}

[[noreturn]] void FailWithArgument(int code, int line, const char* function, const std::string& argument)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, code, line, kFile, std::vector<std::string>{argument}, function);
}

// The type table, in its order: the first row of a type or tag is the one
// the maps find. The system's 32-bit `long` is int32_t here and its 16-bit
// characters char16_t; its `__int64` is int64_t, and the other 64-bit
// integer type of this platform shares its row's tag.
const RpcTypeRow kTypeTable[] = {
    {3, 1, &typeid(char)},
    {4, 1, &typeid(unsigned char)},
    {5, 2, &typeid(short)},
    {6, 2, &typeid(unsigned short)},
    {7, 4, &typeid(std::int32_t)},
    {8, 4, &typeid(std::uint32_t)},
    {11, 1, &typeid(bool)},
    {12, 4, &typeid(float)},
    {13, 8, &typeid(double)},
    {7, 4, &typeid(int)},
    {8, 4, &typeid(unsigned int)},
    {9, 8, &typeid(std::int64_t)},
    {10, 8, &typeid(std::uint64_t)},
    {9, 8, &typeid(long long)},
    {10, 8, &typeid(unsigned long long)},
    {19, 2, &typeid(char16_t)},
    {14, 16, &typeid(_GUID)},
    {15, 6, &typeid(DB_ADDR)},
    {16, 8, &typeid(TVal)},
    {17, 8, &typeid(TTDate)},
    {17, 8, &typeid(CTTDate)},
    {18, 8, &typeid(TNumTerr)},
    {18, 8, &typeid(CTNumTerr)},
    {20, 4, &typeid(UnitInfoFID)},
    {21, 4, &typeid(TTNacenkLink32)},
    {22, 4, &typeid(ValuteFID)},
    {23, 4, &typeid(ValuteViewTYPE)},
};

static_assert(sizeof(char16_t) == 2 && sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(double) == 8,
              "element sizes of the type table");

using NameMap = std::unordered_map<std::string, const RpcTypeRow*>;
// Tags fit in six bits: the tag map is an array indexed by tag.
using TagMap = std::array<const RpcTypeRow*, kRpcMaxTag + 1>;

const NameMap& nameMap()
{
    static const NameMap map = [] {
        NameMap m;
        for (const RpcTypeRow& row : kTypeTable) {
            const char* name = row.type->name();
            m.emplace(name[0] == '*' ? name + 1 : name, &row);
        }
        return m;
    }();
    return map;
}

const TagMap& tagMap()
{
    static const TagMap map = [] {
        TagMap m{};
        for (const RpcTypeRow& row : kTypeTable)
            if (!m[static_cast<std::size_t>(row.tag)])
                m[static_cast<std::size_t>(row.tag)] = &row;
        return m;
    }();
    return map;
}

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

// RpcFindTypeByTag, inlined into the codec's per-value paths.
inline const RpcTypeRow* rowOfTag(std::int32_t tag)
{
    if (tag < 0 || tag > kRpcMaxTag)
        return nullptr;
    return tagMap()[static_cast<std::size_t>(tag)];
}

CustomStructMap* g_customStructMap = nullptr;
// Moves on with every change of the registry (see RegistryGeneration).
std::atomic<std::uint64_t> g_registryChanges{1};
// Guards the registry's map and the filling of the per-type caches. Both
// are constant-initialised, so registrations of other translation units may
// use them during static initialisation.
constinit std::mutex g_registryMutex;

void registryChanged()
{
    g_registryChanges.fetch_add(1);
}

CustomStructMap& registryLocked()
{
    if (!g_customStructMap)
        g_customStructMap = new CustomStructMap;
    return *g_customStructMap;
}

const CCustomStructDescr* findLocked(const std::type_info& type)
{
    if (!g_customStructMap || g_customStructMap->empty())
        return nullptr;
    const auto it = g_customStructMap->find(RpcReadableName(type));
    return it == g_customStructMap->end() ? nullptr : &it->second;
}

// Little-endian words (the header asserts a little-endian host), moved
// whole: a word written byte by byte and read back at once stalls.
std::uint32_t readU32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void writeU32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping
// words: the first and the last.
template <class Word>
void copyEnds(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n bytes; up to 16 in fixed-size moves, not a call.
inline void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    if (n > 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        copyEnds<std::uint64_t>(to, from, n);
    else if (n >= 4)
        copyEnds<std::uint32_t>(to, from, n);
    else
        for (std::size_t i = 0; i < n; ++i)
            to[i] = from[i];
}

// A value's data length when size and count are a valid pair, else -1.
std::int64_t dataLength(std::int32_t size, std::int32_t count)
{
    if (size < 0 || count < 0)
        return -1;
    const std::int64_t n = static_cast<std::int64_t>(size) * count;
    return n > std::numeric_limits<std::int32_t>::max() ? -1 : n;
}

} // namespace

// ---------------------------------------------------------------------------
// Type table and start-up.

const RpcTypeRow* RpcFindTypeByName(const char* decoratedName)
{
    if (!decoratedName)
        return nullptr;
    if (decoratedName[0] == '*')
        ++decoratedName;
    const NameMap& m = nameMap();
    const auto it = m.find(decoratedName);
    return it == m.end() ? nullptr : it->second;
}

const RpcTypeRow* RpcFindTypeByTag(std::int32_t tag)
{
    return rowOfTag(tag);
}

std::string RpcReadableName(const std::type_info& type)
{
    const char* raw = type.name();
    if (raw[0] == '*')
        ++raw;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(raw);
}

void RpcLibraryStartUp()
{
    // Each of these is built once, on its first use; touching them here in
    // this order fixes the order of start-up and, reversed, of exit.
    rpcem_detail::MessageModuleName();
    nameMap();
    tagMap();
}

namespace {

// Start-up of the library when its deliverable is loaded. The serialiser
// registrations of the deliverable create the registry on their first
// call, whichever translation unit they sit in. The cleaner comes last, so
// it runs first at exit: it deletes the registry, and registrations
// destroyed after it find no registry and do nothing. Every deliverable
// that holds this library has its own copy of all of this.
struct StartUp {
    StartUp() { RpcLibraryStartUp(); }
} g_startUp;

CCleaner<CustomStructMap> g_registryCleaner(&g_customStructMap);

} // namespace

// ---------------------------------------------------------------------------
// CRpcParam

CRpcParam::CRpcParam(const CRpcParam& other) : tag_(other.tag_), size_(other.size_), count_(other.count_)
{
    assignData(other.bytes(), other.length_);
}

CRpcParam& CRpcParam::operator=(const CRpcParam& other)
{
    if (this != &other) {
        assignData(other.bytes(), other.length_);
        tag_ = other.tag_;
        size_ = other.size_;
        count_ = other.count_;
    }
    return *this;
}

CRpcParam::CRpcParam(CRpcParam&& other) noexcept : CRpcParam()
{
    *this = std::move(other);
}

CRpcParam& CRpcParam::operator=(CRpcParam&& other) noexcept
{
    if (this != &other) {
        tag_ = other.tag_;
        size_ = other.size_;
        count_ = other.count_;
        if (other.view_) {
            // Bytes shown in place belong to a container: a copy of them
            // (a value that cannot get one keeps none).
            try {
                assignData(other.view_, other.length_);
            } catch (...) {
                releaseData();
                count_ = 0;
            }
        } else {
            length_ = other.length_;
            heap_ = std::move(other.heap_);
            view_ = nullptr;
            std::memcpy(inline_, other.inline_, kInline);
        }
        other.view_ = nullptr;
        other.length_ = 0;
        other.count_ = 0;
    }
    return *this;
}

void CRpcParam::assignData(const std::uint8_t* source, std::uint32_t n)
{
    if (n > kInline) {
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
        std::memcpy(block.get(), source, n);
        heap_ = std::move(block);
    } else {
        if (n)
            std::memcpy(inline_, source, n);
        heap_.reset();
    }
    view_ = nullptr;
    length_ = n;
}

namespace {

// The data length of a value that Set may store; throws for any other.
std::uint32_t checkedLength(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    if (tag < 0 || tag > kRpcMaxTag)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::Set", std::to_string(tag));
    if (const RpcTypeRow* row = rowOfTag(tag); row && row->size != size)
        Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::Set");
    const std::int64_t n = dataLength(size, count);
    if (n < 0 || (n > 0 && !source))
        Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcParam::Set");
    return static_cast<std::uint32_t>(n);
}

} // namespace

void CRpcParam::Set(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    const std::uint32_t n = checkedLength(tag, size, count, source);
    assignData(static_cast<const std::uint8_t*>(source), n);
    tag_ = tag;
    size_ = size;
    count_ = count;
}

void CRpcParam::__Put(const std::type_info& type, std::int32_t count, const void* source)
{
    const RpcTypeRow* row = RpcFindTypeByName(type.name());
    if (!row)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::__Put", RpcReadableName(type));
    Set(row->tag, row->size, count, source);
}

void CRpcParam::CheckShape(std::int32_t tag, std::int32_t size, std::int32_t count, const char* function) const
{
    if (dataLength(size_, count_) != static_cast<std::int64_t>(length_))
        Fail(RPC_ERR_INTERNAL, __LINE__, function);
    if (tag_ != tag || size_ != size || count_ != count)
        Fail(RPC_ERR_MISMATCH, __LINE__, function);
}

void CRpcParam::Read(std::int32_t tag, std::int32_t size, std::int32_t count, void* destination) const
{
    CheckShape(tag, size, count, "CRpcParam::__Get");
    if (length_)
        std::memcpy(destination, bytes(), length_);
}

void CRpcParam::__Get(const std::type_info& type, std::int32_t count, void* destination) const
{
    const RpcTypeRow* row = RpcFindTypeByName(type.name());
    if (!row)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::__Get", RpcReadableName(type));
    if (type == typeid(bool)) {
        // A byte other than 0 and 1 from the wire is not a valid bool; it
        // reads as true.
        CheckShape(row->tag, row->size, count, "CRpcParam::__Get");
        bool* out = static_cast<bool*>(destination);
        const std::uint8_t* data = bytes();
        for (std::uint32_t i = 0; i < length_; ++i)
            out[i] = data[i] != 0;
        return;
    }
    Read(row->tag, row->size, count, destination);
}

namespace {

// The header of a value's binary form: its length, and written at p when p
// is not null (9 bytes at most). A tag of the type table goes without its
// element size, a single element without its count.
inline std::uint32_t writeHeader(std::uint8_t* p, std::int32_t tag, std::int32_t size, std::int32_t count)
{
    const bool explicitSize = !rowOfTag(tag);
    const std::uint32_t header = 1 + (explicitSize ? 4 : 0) + (count != 1 ? 4 : 0);
    if (p) {
        std::uint8_t flag = static_cast<std::uint8_t>(tag & 0x3F);
        if (explicitSize)
            flag |= 0x40;
        if (count != 1)
            flag |= 0x80;
        *p++ = flag;
        if (explicitSize) {
            writeU32(p, static_cast<std::uint32_t>(size));
            p += 4;
        }
        if (count != 1)
            writeU32(p, static_cast<std::uint32_t>(count));
    }
    return header;
}

} // namespace

std::uint32_t CRpcParam::rawSize() const { return writeHeader(nullptr, tag_, size_, count_) + length_; }

void CRpcParam::rawSave(void* buffer, std::uint32_t& available) const
{
    const std::uint32_t need = rawSize();
    if (available < need)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawSave");
    auto* p = static_cast<std::uint8_t*>(buffer);
    p += writeHeader(p, tag_, size_, count_);
    if (length_)
        std::memcpy(p, bytes(), length_);
    available = need;
}

namespace {

// A value's fields as its binary form gives them.
struct Shape {
    std::int32_t tag;
    std::int32_t size;
    std::int32_t count;
    std::uint32_t header; // flag byte and the words after it
    std::uint32_t length; // data bytes
    bool canonical;       // as the writer puts it (no word that it leaves out)
};

// Reads the binary form of a value from n bytes at p; every fault throws.
inline Shape parseValue(const std::uint8_t* p, std::uint32_t n)
{
    if (n == 0)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const std::uint8_t flag = p[0];
    const std::int32_t tag = flag & 0x3F;
    const std::uint32_t header = 1 + ((flag & 0x40) ? 4 : 0) + ((flag & 0x80) ? 4 : 0);
    if (n < header)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const std::uint8_t* q = p + 1;
    const RpcTypeRow* row = rowOfTag(tag);
    std::int32_t size;
    if (flag & 0x40) {
        size = static_cast<std::int32_t>(readU32(q));
        q += 4;
        // A table tag carries its table size; any other size would make a
        // writer omit it and its reader fall out of step.
        if (row && size != row->size)
            Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::rawLoad");
    } else {
        if (!row)
            FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::rawLoad", std::to_string(tag));
        size = row->size;
    }
    std::int32_t count = 1;
    if (flag & 0x80)
        count = static_cast<std::int32_t>(readU32(q));
    if (size < 0 || count < 0)
        Fail(RPC_ERR_DATA, __LINE__, "CRpcParam::rawLoad");
    const std::uint64_t length = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(count);
    if (length > n - header || length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const bool canonical = ((flag & 0x40) != 0) == (row == nullptr) && ((flag & 0x80) != 0) == (count != 1);
    return {tag, size, count, header, static_cast<std::uint32_t>(length), canonical};
}

// The shape of a value whose binary form is known to be sound.
[[gnu::always_inline]] inline Shape shapeAt(const std::uint8_t* p)
{
    const std::uint8_t flag = p[0];
    Shape v{flag & 0x3F, 0, 1, 1, 0, true};
    const std::uint8_t* q = p + 1;
    if (flag & 0x40) {
        v.size = static_cast<std::int32_t>(readU32(q));
        q += 4;
        v.header += 4;
    } else {
        v.size = rowOfTag(v.tag)->size;
    }
    if (flag & 0x80) {
        v.count = static_cast<std::int32_t>(readU32(q));
        v.header += 4;
    }
    v.length = static_cast<std::uint32_t>(v.size) * static_cast<std::uint32_t>(v.count);
    return v;
}

} // namespace

void CRpcParam::rawLoad(const void* buffer, std::uint32_t& available)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    const Shape v = parseValue(p, available);
    assignData(p + v.header, v.length);
    tag_ = v.tag;
    size_ = v.size;
    count_ = v.count;
    // The bytes this value took, which the next value follows.
    available = v.header + v.length;
}

// ---------------------------------------------------------------------------
// CRpcContainer: the values kept in their binary form.

CRpcContainer::CRpcContainer(const CRpcContainer& other)
{
    other.sync();
    if (other.count_ == 0)
        return;
    bytes_.assign(other.bytes_.begin() + static_cast<std::ptrdiff_t>(other.front_), other.bytes_.end());
    last_ = other.last_ - other.front_;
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
    for (int i = 0; i < 2; ++i) {
        Slot& s = *slots[i];
        if (!s.out)
            continue;
        s.out = false;
        if (s.value.view_)
            continue; // shown in place and not changed
        const CRpcParam& v = s.value;
        std::uint8_t header[9];
        const std::uint32_t newHeader = writeHeader(header, v.tag_, v.size_, v.count_);
        const Shape old = shapeAt(bytes_.data() + s.offset);
        const std::size_t oldLength = old.header + old.length;
        const std::size_t newLength = newHeader + v.length_;
        const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset);
        if (newLength > oldLength)
            bytes_.insert(at + static_cast<std::ptrdiff_t>(oldLength), newLength - oldLength, 0);
        else if (newLength < oldLength)
            bytes_.erase(at + static_cast<std::ptrdiff_t>(newLength), at + static_cast<std::ptrdiff_t>(oldLength));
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
}

CRpcParam& CRpcContainer::slotAt(std::size_t offset, Slot& preferred) const
{
    if (frontSlot_.out && frontSlot_.offset == offset)
        return frontSlot_.value;
    if (backSlot_.out && backSlot_.offset == offset)
        return backSlot_.value;
    const std::uint8_t* p = bytes_.data() + offset;
    const Shape v = shapeAt(p);
    preferred.value.setView(v.tag, v.size, v.count, p + v.header, v.length);
    preferred.offset = offset;
    preferred.out = true;
    return preferred.value;
}

// Values up to this length are appended in place; longer ones copied in.
constexpr std::uint32_t kSmallValue = 256;

void CRpcContainer::appendValue(std::int32_t tag, std::int32_t size, std::int32_t count, const std::uint8_t* data,
                                std::uint32_t length)
{
    const std::size_t at = bytes_.size();
    const std::uint32_t header = writeHeader(nullptr, tag, size, count);
    if (length <= kSmallValue) {
        bytes_.resize(at + header + length);
        std::uint8_t* out = bytes_.data() + at;
        writeHeader(out, tag, size, count);
        copyBytes(out + header, data, length);
    } else {
        // A block is copied in, not cleared first; the buffer grows as a
        // vector grows.
        const std::size_t need = at + header + length;
        if (need > bytes_.capacity())
            bytes_.reserve(std::max(need, 2 * bytes_.capacity()));
        std::uint8_t head[9];
        writeHeader(head, tag, size, count);
        bytes_.insert(bytes_.end(), head, head + header);
        bytes_.insert(bytes_.end(), data, data + length);
    }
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
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
    last_ -= front_;
    front_ = 0;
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
    last_ = bytes_.size();
    bytes_.insert(bytes_.end(), form.begin(), form.end());
    ++count_;
}

void CRpcContainer::Append(const CRpcContainer& other)
{
    sync();
    other.sync();
    if (other.count_ == 0)
        return;
    const std::size_t base = bytes_.size();
    const std::size_t otherLast = other.last_ - other.front_;
    const std::size_t n = other.count_;
    if (&other == this) {
        const std::vector<std::uint8_t> copy(bytes_.begin() + static_cast<std::ptrdiff_t>(front_), bytes_.end());
        bytes_.insert(bytes_.end(), copy.begin(), copy.end());
    } else {
        bytes_.insert(bytes_.end(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(other.front_),
                      other.bytes_.end());
    }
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
    const std::size_t bytesBefore = bytes_.size(), lastBefore = last_, countBefore = count_;
    try {
        for (std::int32_t i = 0; i < count; ++i)
            putOne(i);
    } catch (...) {
        bytes_.resize(bytesBefore);
        last_ = lastBefore;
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
        const std::size_t at = bytes_.size();
        const auto size = static_cast<std::size_t>(row.size);
        bytes_.resize(at + 1 + size);
        bytes_[at] = static_cast<std::uint8_t>(row.tag);
        std::memcpy(bytes_.data() + at + 1, source, size);
        last_ = at;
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
    if (frontSlot_.out || backSlot_.out) {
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
    return slotAt(last_, backSlot_);
}

const CRpcParam& CRpcContainer::back() const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::back");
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
    writeU32(p, kRpcContainerMagic);
    writeU32(p + 4, static_cast<std::uint32_t>(size()));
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
    if (readU32(p) != kRpcContainerMagic)
        Fail(RPC_ERR_DATA, __LINE__, "CRpcContainer::rawLoad");
    const std::uint32_t count = readU32(p + 4);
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
                while (i < count && step <= n - offset && p[offset] == flag) {
                    last = offset;
                    offset += step;
                    ++i;
                }
                continue;
            }
        }
        const Shape v = parseValue(p + offset, n - offset);
        canonical = canonical && v.canonical;
        offset += v.header + v.length;
        ++i;
    }
    std::vector<std::uint8_t> loaded;
    std::size_t lastOffset = 0;
    if (canonical) {
        loaded.assign(p + 8, p + offset);
        lastOffset = last - 8;
    } else {
        // A writer of another make may spell out a word that this one
        // leaves out: the values are kept as this one writes them.
        loaded.reserve(offset - 8);
        for (std::uint32_t at = 8; at < offset;) {
            const Shape v = parseValue(p + at, n - at);
            lastOffset = loaded.size();
            const std::size_t here = loaded.size();
            loaded.resize(here + writeHeader(nullptr, v.tag, v.size, v.count) + v.length);
            const std::uint32_t header = writeHeader(loaded.data() + here, v.tag, v.size, v.count);
            if (v.length)
                std::memcpy(loaded.data() + here + header, p + at + v.header, v.length);
            at += v.header + v.length;
        }
    }
    sync();
    bytes_.swap(loaded);
    front_ = 0;
    last_ = count ? lastOffset : 0;
    count_ = count;
    frontSlot_.out = backSlot_.out = false;
    available = offset;
    return offset;
}

// ---------------------------------------------------------------------------
// Registry

CustomStructMap*& CustomStructMapPointer()
{
    return g_customStructMap;
}

CustomStructMap& GetCustomStructMap()
{
    const std::lock_guard lock(g_registryMutex);
    CustomStructMap& map = registryLocked();
    // The caller may change the registry through the reference.
    registryChanged();
    return map;
}

std::uint64_t rpcem_detail::RegistryGeneration()
{
    return g_customStructMap ? g_registryChanges.load() : 0;
}

namespace {

// Fills a type's cache entry under the registry's lock: kept out of the
// fast path of Find, which then saves no registers and makes no call.
[[gnu::noinline]] const CCustomStructDescr* fillRegistryCache(rpcem_detail::RegistryCache& cache,
                                                              const std::type_info& type)
{
    auto& seen = cache.seen;
    auto& entry = cache.entry;
    const std::lock_guard lock(g_registryMutex);
    // The generation read under the lock belongs to the entry found under it.
    const std::uint64_t current = rpcem_detail::RegistryGeneration();
    const CCustomStructDescr* found = current ? findLocked(type) : nullptr;
    seen.store(0);
    entry.store(found);
    seen.store(current);
    return found;
}

} // namespace

const CCustomStructDescr* rpcem_detail::RegistryCache::Find(const std::type_info& type)
{
    // RegistryGeneration, read here directly.
    if (!g_customStructMap)
        return nullptr;
    const std::uint64_t generation = g_registryChanges.load();
    if (seen.load() == generation) {
        const CCustomStructDescr* e = entry.load();
        if (seen.load() == generation)
            return e;
    }
    return fillRegistryCache(*this, type);
}

const CCustomStructDescr* FindCustomStruct(const std::type_info& type)
{
    const std::lock_guard lock(g_registryMutex);
    return findLocked(type);
}

bool CCustomStructDescr::Register(const CCustomStructDescr& descr)
{
    std::string name = RpcReadableName(*descr.type);
    const std::lock_guard lock(g_registryMutex);
    const bool inserted = registryLocked().emplace(std::move(name), descr).second;
    registryChanged();
    return inserted;
}

void CCustomStructDescr::Unregister(const CCustomStructDescr& descr)
{
    const std::string name = RpcReadableName(*descr.type);
    const std::lock_guard lock(g_registryMutex);
    if (!g_customStructMap)
        return;
    const auto it = g_customStructMap->find(name);
    if (it != g_customStructMap->end() && it->second.save == descr.save && it->second.load == descr.load) {
        g_customStructMap->erase(it);
        registryChanged();
    }
}

CRpcCustomSerial::CRpcCustomSerial(const std::type_info& type, RpcSaveFn save, RpcLoadFn load)
    : descr_{&type, save, load}
{
    registered_ = CCustomStructDescr::Register(descr_) ? 1 : 0;
}

CRpcCustomSerial::~CRpcCustomSerial()
{
    if (registered_) {
        registered_ = 0;
        CCustomStructDescr::Unregister(descr_);
    }
}
