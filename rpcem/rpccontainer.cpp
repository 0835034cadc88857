// The typed container, its type table and the custom-struct registry.
#include "rpcem/rpccontainer.h"

#include <cxxabi.h>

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

std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void writeU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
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
    if (tag < 0 || tag > kRpcMaxTag)
        return nullptr;
    return tagMap()[static_cast<std::size_t>(tag)];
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

CRpcParam::CRpcParam(CRpcParam&& other) noexcept
    : tag_(other.tag_), size_(other.size_), count_(other.count_), length_(other.length_),
      heap_(std::move(other.heap_))
{
    std::memcpy(inline_, other.inline_, kInline);
    other.length_ = 0;
    other.count_ = 0;
}

CRpcParam& CRpcParam::operator=(CRpcParam&& other) noexcept
{
    if (this != &other) {
        tag_ = other.tag_;
        size_ = other.size_;
        count_ = other.count_;
        length_ = other.length_;
        heap_ = std::move(other.heap_);
        std::memcpy(inline_, other.inline_, kInline);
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
    length_ = n;
}

void CRpcParam::Set(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    if (tag < 0 || tag > kRpcMaxTag)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::Set", std::to_string(tag));
    if (const RpcTypeRow* row = RpcFindTypeByTag(tag); row && row->size != size)
        Fail(RPC_ERR_MISMATCH, __LINE__, "CRpcParam::Set");
    const std::int64_t n = dataLength(size, count);
    if (n < 0 || (n > 0 && !source))
        Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcParam::Set");
    assignData(static_cast<const std::uint8_t*>(source), static_cast<std::uint32_t>(n));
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

std::uint32_t CRpcParam::rawSize() const
{
    std::uint32_t header = 1;
    if (!RpcFindTypeByTag(tag_))
        header += 4;
    if (count_ != 1)
        header += 4;
    return header + length_;
}

void CRpcParam::rawSave(void* buffer, std::uint32_t& available) const
{
    const std::uint32_t need = rawSize();
    if (available < need)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawSave");
    auto* p = static_cast<std::uint8_t*>(buffer);
    const bool explicitSize = !RpcFindTypeByTag(tag_);
    std::uint8_t flag = static_cast<std::uint8_t>(tag_ & 0x3F);
    if (explicitSize)
        flag |= 0x40;
    if (count_ != 1)
        flag |= 0x80;
    *p++ = flag;
    if (explicitSize) {
        writeU32(p, static_cast<std::uint32_t>(size_));
        p += 4;
    }
    if (count_ != 1) {
        writeU32(p, static_cast<std::uint32_t>(count_));
        p += 4;
    }
    if (length_)
        std::memcpy(p, bytes(), length_);
    available = need;
}

void CRpcParam::rawLoad(const void* buffer, std::uint32_t& available)
{
    const std::uint32_t n = available;
    if (n == 0)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    const std::uint8_t flag = p[0];
    const std::int32_t tag = flag & 0x3F;
    const std::uint32_t header = 1 + ((flag & 0x40) ? 4 : 0) + ((flag & 0x80) ? 4 : 0);
    if (n < header)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    const std::uint8_t* q = p + 1;
    const RpcTypeRow* row = RpcFindTypeByTag(tag);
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
    if (flag & 0x80) {
        count = static_cast<std::int32_t>(readU32(q));
        q += 4;
    }
    if (size < 0 || count < 0)
        Fail(RPC_ERR_DATA, __LINE__, "CRpcParam::rawLoad");
    const std::uint64_t length = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(count);
    if (length > n - header || length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawLoad");
    assignData(q, static_cast<std::uint32_t>(length));
    tag_ = tag;
    size_ = size;
    count_ = count;
    // The bytes this value took, which the next value follows.
    available = header + static_cast<std::uint32_t>(length);
}

// ---------------------------------------------------------------------------
// CRpcContainer

namespace {

// The bytes of a value's binary form when the tag map is `tags`.
inline std::uint32_t encodedSize(const CRpcParam& v, const TagMap& tags)
{
    const std::int32_t tag = v.Tag();
    std::uint32_t header = 1;
    if (tag < 0 || tag > kRpcMaxTag || !tags[static_cast<std::size_t>(tag)])
        header += 4;
    if (v.Count() != 1)
        header += 4;
    return header + static_cast<std::uint32_t>(v.Data().size());
}

} // namespace

CRpcContainer::CRpcContainer(const CRpcContainer& other)
    : values_(other.values_.begin() + static_cast<std::ptrdiff_t>(other.head_), other.values_.end())
{
}

CRpcContainer& CRpcContainer::operator=(const CRpcContainer& other)
{
    if (this != &other) {
        std::vector<CRpcParam> copy(other.values_.begin() + static_cast<std::ptrdiff_t>(other.head_),
                                    other.values_.end());
        values_.swap(copy);
        head_ = 0;
    }
    return *this;
}

CRpcContainer::CRpcContainer(const CRpcContainer& first, const CRpcContainer& second) : CRpcContainer(first)
{
    Append(second);
}

void CRpcContainer::compact()
{
    if (head_ >= 32 && head_ * 2 >= values_.size()) {
        values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void CRpcContainer::push_back(const CRpcParam& value)
{
    compact();
    values_.push_back(value);
}

void CRpcContainer::Append(const CRpcContainer& other)
{
    compact();
    const auto from = other.values_.begin() + static_cast<std::ptrdiff_t>(other.head_);
    if (&other == this) {
        const std::vector<CRpcParam> copy(from, other.values_.end());
        values_.insert(values_.end(), copy.begin(), copy.end());
        return;
    }
    values_.insert(values_.end(), from, other.values_.end());
}

void CRpcContainer::PutStruct(const std::type_info& type, std::int32_t count, const void* source)
{
    if (type == typeid(std::string) || type == typeid(std::u16string)) {
        if (count < 0)
            Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::PutStruct");
        compact();
        // Built in place at the back; on failure every value added here is
        // taken out again, so the container is as it was.
        const bool narrow = type == typeid(std::string);
        const std::size_t before = values_.size();
        try {
            for (std::int32_t i = 0; i < count; ++i) {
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
                const std::int32_t unit = narrow ? 1 : 2;
                if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / unit))
                    Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::PutStruct");
                // Tag 2 is not in the table and the length fits: nothing
                // that Set would refuse.
                values_.emplace_back().setChecked(kRpcTagString, unit, static_cast<std::int32_t>(units),
                                                  static_cast<const std::uint8_t*>(chars),
                                                  static_cast<std::uint32_t>(units) * static_cast<std::uint32_t>(unit));
            }
        } catch (...) {
            values_.resize(before);
            throw;
        }
        return;
    }
    CRpcParam v;
    v.__Put(type, count, source);
    compact();
    values_.push_back(std::move(v));
}

void CRpcContainer::GetStruct(const std::type_info& type, std::int32_t count, void* destination)
{
    const bool narrow = type == typeid(std::string);
    if (narrow || type == typeid(std::u16string)) {
        if (count < 0)
            Fail(RPC_ERR_INTERNAL, __LINE__, "CRpcContainer::GetStruct");
        // Every string is checked before any is assigned, so a failure
        // leaves the destination as it was.
        const std::int32_t unit = narrow ? 1 : 2;
        for (std::int32_t i = 0; i < count; ++i) {
            if (static_cast<std::size_t>(i) >= size())
                Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
            const CRpcParam& v = values_[head_ + static_cast<std::size_t>(i)];
            v.CheckShape(kRpcTagString, unit, v.Count(), "CRpcParam::__Get");
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const CRpcParam& v = values_[head_];
            const std::size_t n = static_cast<std::size_t>(v.Count());
            if (narrow) {
                std::string& s = static_cast<std::string*>(destination)[i];
                s.assign(reinterpret_cast<const char*>(v.Data().data()), n);
            } else {
                std::u16string& s = static_cast<std::u16string*>(destination)[i];
                s.resize(n);
                if (n)
                    std::memcpy(s.data(), v.Data().data(), n * 2);
            }
            popFront();
        }
        return;
    }
    front().__Get(type, count, destination);
    popFront();
}

void CRpcContainer::PutRow(const RpcTypeRow& row, std::int32_t count, const void* source)
{
    compact();
    // Built in place; a value that cannot be made is taken out again.
    CRpcParam& v = values_.emplace_back();
    if (count == 1 && source) {
        // A row of the table: its tag and size are a valid pair.
        v.setChecked(row.tag, row.size, 1, static_cast<const std::uint8_t*>(source),
                     static_cast<std::uint32_t>(row.size));
        return;
    }
    try {
        v.Set(row.tag, row.size, count, source);
    } catch (...) {
        values_.pop_back();
        throw;
    }
}

void CRpcContainer::PutBytes(const void* source, std::int32_t size, std::int32_t count)
{
    CRpcParam v;
    v.Set(kRpcTagBytes, size, count, source);
    compact();
    values_.push_back(std::move(v));
}

void CRpcContainer::GetBytes(void* destination, std::int32_t size, std::int32_t count)
{
    front().Read(kRpcTagBytes, size, count, destination);
    popFront();
}

void CRpcContainer::PeekFront(std::int32_t& tag, std::int32_t& size, std::int32_t& count) const
{
    const CRpcParam& v = front();
    tag = v.Tag();
    size = v.ElementSize();
    count = v.Count();
}

CRpcParam& CRpcContainer::front()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
    return values_[head_];
}

const CRpcParam& CRpcContainer::front() const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::front");
    return values_[head_];
}

CRpcParam& CRpcContainer::back()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::back");
    return values_.back();
}

const CRpcParam& CRpcContainer::back() const
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::back");
    return values_.back();
}

void CRpcContainer::pop_front()
{
    if (empty())
        Fail(RPC_ERR_END_OF_PARAMS, __LINE__, "CRpcContainer::pop_front");
    popFront();
}

std::uint32_t CRpcContainer::rawSize() const
{
    const TagMap& tags = tagMap();
    std::uint64_t total = 8;
    for (std::size_t i = head_; i < values_.size(); ++i)
        total += encodedSize(values_[i], tags);
    if (total > std::numeric_limits<std::uint32_t>::max())
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawSize");
    return static_cast<std::uint32_t>(total);
}

std::uint32_t CRpcContainer::rawSave(void* buffer, std::uint32_t& available) const
{
    const std::uint32_t need = rawSize();
    if (available < need)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcContainer::rawSave");
    const TagMap& tags = tagMap();
    auto* p = static_cast<std::uint8_t*>(buffer);
    writeU32(p, kRpcContainerMagic);
    writeU32(p + 4, static_cast<std::uint32_t>(size()));
    p += 8;
    // rawSize has counted every byte written here, so the buffer holds them.
    for (std::size_t i = head_; i < values_.size(); ++i) {
        const CRpcParam& v = values_[i];
        const std::int32_t tag = v.tag_;
        const bool explicitSize = tag < 0 || tag > kRpcMaxTag || !tags[static_cast<std::size_t>(tag)];
        std::uint8_t flag = static_cast<std::uint8_t>(tag & 0x3F);
        if (explicitSize)
            flag |= 0x40;
        if (v.count_ != 1)
            flag |= 0x80;
        *p++ = flag;
        if (explicitSize) {
            writeU32(p, static_cast<std::uint32_t>(v.size_));
            p += 4;
        }
        if (v.count_ != 1) {
            writeU32(p, static_cast<std::uint32_t>(v.count_));
            p += 4;
        }
        if (v.length_ <= CRpcParam::kInline)
            CRpcParam::copySmall(p, v.inline_, v.length_);
        else
            std::memcpy(p, v.heap_.get(), v.length_);
        p += v.length_;
    }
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
    std::vector<CRpcParam> loaded;
    loaded.reserve(count);
    std::uint32_t offset = 8;
    const TagMap& tags = tagMap();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t room = n - offset;
        CRpcParam& v = loaded.emplace_back();
        // A single value of a table type, whole in the room left: read here.
        // Anything else, and every fault, goes through the value's reader.
        if (room > 0) {
            const std::uint8_t flag = p[offset];
            if ((flag & 0xC0) == 0) {
                const RpcTypeRow* row = tags[flag];
                if (row && static_cast<std::uint32_t>(row->size) < room) {
                    const auto length = static_cast<std::uint32_t>(row->size);
                    v.setChecked(flag, row->size, 1, p + offset + 1, length);
                    offset += 1 + length;
                    continue;
                }
            }
        }
        v.rawLoad(p + offset, room);
        offset += room;
    }
    values_.swap(loaded);
    head_ = 0;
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

const CCustomStructDescr* rpcem_detail::RegistryCache::Find(const std::type_info& type)
{
    const std::uint64_t generation = RegistryGeneration();
    if (generation == 0)
        return nullptr;
    if (seen.load() == generation) {
        const CCustomStructDescr* e = entry.load();
        if (seen.load() == generation)
            return e;
    }
    const std::lock_guard lock(g_registryMutex);
    // The generation read under the lock belongs to the entry found under it.
    const std::uint64_t current = RegistryGeneration();
    const CCustomStructDescr* found = current ? findLocked(type) : nullptr;
    seen.store(0);
    entry.store(found);
    seen.store(current);
    return found;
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
