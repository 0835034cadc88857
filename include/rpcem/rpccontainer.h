// The typed container: an ordered list of typed values (CRpcParam) with a
// compact little-endian binary form, the type table that maps plain types
// to tags and sizes, the registry of custom serialisers, and the typed put
// and get that every caller uses. The container keeps its values in their
// binary form, so that saving and loading copy bytes and nothing more.
//
// Binary form of a value: a flag byte (tag in bits 0-5; 0x40 when the tag is
// not in the type table, followed by the element size as int32; 0x80 when
// the count is not 1, followed by the count as int32), then the data.
// Binary form of a container: magic 0xCBBC5577, the number of values as
// uint32, the values back to back.
#pragma once

#include <atomic>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "rpcem/usrvliteex.h"
#include "rpcem/valuetypes.h"

static_assert(std::endian::native == std::endian::little,
              "values are kept in their in-memory layout, which must be little-endian");

inline constexpr std::uint32_t kRpcContainerMagic = 0xCBBC5577u;
// The most values one container loads; the count is bounded by itself and
// not only by the bytes there.
inline constexpr std::uint32_t kRpcMaxValues = 1u << 20;

// Tags that are not in the type table.
inline constexpr std::int32_t kRpcTagBytes = 1;
inline constexpr std::int32_t kRpcTagString = 2;
inline constexpr std::int32_t kRpcMaxTag = 63;

// One row of the type table.
struct RpcTypeRow {
    std::int32_t tag;
    std::int32_t size;
    const std::type_info* type;
};

// The row of a type by its decorated (compiler's raw) name; null when the
// type is not in the table.
const RpcTypeRow* RpcFindTypeByName(const char* decoratedName);
// The first row that carries `tag`; null when none does.
const RpcTypeRow* RpcFindTypeByTag(std::int32_t tag);
// The type's readable name (demangled).
std::string RpcReadableName(const std::type_info& type);

// The library's start-up: fills the message-module name and the two type
// maps in their order. Runs during static initialisation; calling it again
// does nothing.
void RpcLibraryStartUp();

class CRpcContainer;

// One value: tag, element size, count and exactly size x count data bytes.
class CRpcParam {
public:
    CRpcParam() = default;
    CRpcParam(const CRpcParam& other);
    CRpcParam& operator=(const CRpcParam& other);
    CRpcParam(CRpcParam&& other) noexcept;
    CRpcParam& operator=(CRpcParam&& other) noexcept;
    virtual ~CRpcParam() = default;

    // Stores `count` elements of a type of the type table (506 otherwise).
    void __Put(const std::type_info& type, std::int32_t count, const void* source);
    // Reads `count` elements of a type of the type table.
    void __Get(const std::type_info& type, std::int32_t count, void* destination) const;
    // Reads the data when tag, element size and count are exactly these
    // (502 when the value is inconsistent, 505 when it is another value).
    void Read(std::int32_t tag, std::int32_t size, std::int32_t count, void* destination) const;
    // Checks what Read checks, without copying.
    void CheckShape(std::int32_t tag, std::int32_t size, std::int32_t count, const char* function) const;
    // Stores the fields and copies size x count bytes. Refuses a tag outside
    // 0..63 (506), a table tag with another element size (505) and a
    // negative or oversized length (502): the binary form could not carry
    // such a value without the reader falling out of step.
    void Set(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source);

    std::int32_t Tag() const { return tag_; }
    std::int32_t ElementSize() const { return size_; }
    std::int32_t Count() const { return count_; }
    std::span<const std::uint8_t> Data() const { return {bytes(), length_}; }

    std::uint32_t rawSize() const;
    void rawSave(void* buffer, std::uint32_t& available) const;
    void rawLoad(const void* buffer, std::uint32_t& available);

private:
    friend class CRpcContainer;
    // Values of up to 16 bytes (every plain type of the table) are kept in
    // the value itself; longer ones in a block of their own.
    static constexpr std::uint32_t kInline = 16;
    const std::uint8_t* bytes() const { return view_ ? view_ : length_ > kInline ? heap_.get() : inline_; }
    // Shows bytes that a container holds, without copying them; any change
    // of the value gives it bytes of its own again.
    void setView(std::int32_t tag, std::int32_t size, std::int32_t count, const std::uint8_t* data,
                 std::uint32_t length) noexcept
    {
        heap_.reset();
        view_ = data;
        length_ = length;
        tag_ = tag;
        size_ = size;
        count_ = count;
    }
    // Replaces the data with a copy of n bytes; on failure nothing changes.
    void assignData(const std::uint8_t* source, std::uint32_t n);
    // Copies a short value's bytes, with fixed-size copies for the sizes
    // of the plain types.
    static void copySmall(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n)
    {
        switch (n) {
        case 0:
            break;
        case 1:
            *to = *from;
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        case 8:
            std::memcpy(to, from, 8);
            break;
        default:
            std::memcpy(to, from, n);
        }
    }
    // Fills a value whose fields the caller has checked: length is
    // size x count.
    void setChecked(std::int32_t tag, std::int32_t size, std::int32_t count, const std::uint8_t* source,
                    std::uint32_t length)
    {
        if (length <= kInline && !heap_) {
            copySmall(inline_, source, length);
            view_ = nullptr;
            length_ = length;
        } else {
            assignData(source, length);
        }
        tag_ = tag;
        size_ = size;
        count_ = count;
    }
    // Frees a block of its own; the value is not used again.
    void releaseData() noexcept
    {
        heap_.reset();
        view_ = nullptr;
        length_ = 0;
    }

    std::int32_t tag_ = 0;
    std::int32_t size_ = 0;
    std::int32_t count_ = 0;
    std::uint32_t length_ = 0;
    std::uint8_t inline_[kInline] = {};
    std::unique_ptr<std::uint8_t[]> heap_;
    const std::uint8_t* view_ = nullptr; // bytes of a container, when shown in place
};

class CRpcContainer {
public:
    CRpcContainer() = default;
    CRpcContainer(const CRpcContainer& other);
    CRpcContainer(const CRpcContainer& first, const CRpcContainer& second);
    CRpcContainer& operator=(const CRpcContainer& other);
    virtual ~CRpcContainer() = default;

    // Appends every value of `other` at the back.
    void Append(const CRpcContainer& other);

    // Plain values: std::string and std::u16string arrays give one value per
    // string; any other type one value of `count` elements of a table type.
    void PutStruct(const std::type_info& type, std::int32_t count, const void* source);
    void GetStruct(const std::type_info& type, std::int32_t count, void* destination);
    void PutBytes(const void* source, std::int32_t size, std::int32_t count);
    void GetBytes(void* destination, std::int32_t size, std::int32_t count);
    void PeekFront(std::int32_t& tag, std::int32_t& size, std::int32_t& count) const;
    void push_back(const CRpcParam& value);

    CRpcParam& front();
    const CRpcParam& front() const;
    CRpcParam& back();
    const CRpcParam& back() const;
    void pop_front();
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear()
    {
        bytes_.clear();
        front_ = last_ = count_ = 0;
        frontSlot_.out = backSlot_.out = false;
    }

    std::uint32_t rawSize() const;
    std::uint32_t rawSave(void* buffer, std::uint32_t& available) const;
    // On failure the container keeps the values it held before.
    std::uint32_t rawLoad(const void* buffer, std::uint32_t& available);

    // Typed put and get: a registered serialiser when the type has one,
    // else a plain value. They return the container so that calls chain.
    template <class T> CRpcContainer& Put(const T& value);
    template <class T> CRpcContainer& Get(T& value);
    template <class T> CRpcContainer& PutArray(const T* values, std::int32_t count);
    template <class T> CRpcContainer& GetArray(T* values, std::int32_t count);

    // One value of `count` elements of a type of the table, by its row.
    void PutRow(const RpcTypeRow& row, std::int32_t count, const void* source);

private:
    // An end value handed out by front() or back(): shown in place until it
    // is changed through the reference, and written back, changed, at the
    // next operation of the container.
    struct Slot {
        CRpcParam value;
        std::size_t offset = 0;
        bool out = false;
    };

    // Writes back the end values changed through front() and back() and
    // takes both back in. Every operation but front() and back() starts
    // with it.
    void sync() const
    {
        if (frontSlot_.out || backSlot_.out)
            const_cast<CRpcContainer*>(this)->flush();
    }
    void flush();
    // The value at `offset` handed out in a slot (`preferred` unless the
    // other slot already holds it).
    CRpcParam& slotAt(std::size_t offset, Slot& preferred) const;
    // Appends one value's binary form; the caller has checked its fields.
    void appendValue(std::int32_t tag, std::int32_t size, std::int32_t count, const std::uint8_t* data,
                     std::uint32_t length);
    // Appends a value after the checks of CRpcParam::Set.
    void appendChecked(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source);
    // Strings, one value each: std::string (narrow) or std::u16string.
    void putStrings(bool narrow, std::int32_t count, const void* source);
    void getStrings(bool narrow, std::int32_t count, void* destination);
    // Takes the front value out (the container is not empty).
    void popFront();
    // Moves past the front value, whose binary form takes n bytes.
    void advanceFront(std::size_t n) noexcept
    {
        front_ += n;
        if (--count_ == 0) {
            bytes_.clear();
            front_ = last_ = 0;
        } else if (front_ >= kCompactFrom && front_ * 2 >= bytes_.size()) {
            compactFront();
        }
    }
    // Drops the bytes of the values taken from the front, so that a
    // container used as a queue does not grow without end.
    void compactFront() noexcept;
    static constexpr std::size_t kCompactFrom = 4096;

    // The values' binary forms back to back; the live ones from front_ on,
    // the last one at last_. Empty when the container is.
    std::vector<std::uint8_t> bytes_;
    std::size_t front_ = 0;
    std::size_t last_ = 0;
    std::size_t count_ = 0;
    mutable Slot frontSlot_, backSlot_;
};

// ---------------------------------------------------------------------------
// Custom serialisers, registered by type.

using RpcSaveFn = CRpcContainer& (*)(CRpcContainer& container, const void* object);
using RpcLoadFn = CRpcContainer& (*)(CRpcContainer& container, void* object);

struct CCustomStructDescr {
    const std::type_info* type = nullptr;
    RpcSaveFn save = nullptr;
    RpcLoadFn load = nullptr;

    // Inserts under the type's readable name; a type that already has an
    // entry keeps it, and false is returned.
    static bool Register(const CCustomStructDescr& descr);
    // Removes the type's entry when it is this descriptor's; never creates
    // the registry.
    static void Unregister(const CCustomStructDescr& descr);

    CRpcContainer& CallSave(CRpcContainer& container, const void* object) const { return save(container, object); }
    CRpcContainer& CallLoad(CRpcContainer& container, void* object) const { return load(container, object); }
};

struct LessStr {
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};

using CustomStructMap = std::map<std::string, CCustomStructDescr, LessStr>;

// The registry, created when missing. Change it only through Register and
// Unregister: typed puts and gets remember each type's entry until the
// registry changes through them.
CustomStructMap& GetCustomStructMap();
// The process-wide pointer that holds the registry (null before the first
// registration and after the clean-up).
CustomStructMap*& CustomStructMapPointer();
// The entry of a type, or null; never creates the registry.
const CCustomStructDescr* FindCustomStruct(const std::type_info& type);

namespace rpcem_detail {

// Counts the changes of the registry; 0 while there is no registry. Each
// creation, registration, removal and hand-out of the map moves it on.
std::uint64_t RegistryGeneration();

// One type's remembered registry entry. Filled under the registry's lock;
// read without it, and used only when the generation it was filled at is
// read both before and after the entry (so that a reader never pairs one
// generation with another generation's entry).
struct RegistryCache {
    std::atomic<std::uint64_t> seen{0};
    std::atomic<const CCustomStructDescr*> entry{nullptr};
    // Out of line: a program linked against a deliverable that holds this
    // library reaches that deliverable's registry through it.
    const CCustomStructDescr* Find(const std::type_info& type);
};

// The entry of T, remembered per type until the registry changes, so that
// a typed put or get does not build the type's readable name and search
// the registry every time.
template <class T>
const CCustomStructDescr* FindCustomStructOf()
{
    static RegistryCache cache;
    return cache.Find(typeid(T));
}

// The type-table row of T (null when T has none); the table does not
// change after start-up, so it is looked up once per type.
template <class T>
const RpcTypeRow* TypeRowOf()
{
    static const RpcTypeRow* const row = RpcFindTypeByName(typeid(T).name());
    return row;
}

} // namespace rpcem_detail

// Deletes the object a pointer holds and nulls the pointer when destroyed;
// a second clean-up of the same pointer finds null and does nothing.
template <class T>
class CCleaner {
public:
    explicit CCleaner(T** slot) : slot_(slot) {}
    CCleaner(const CCleaner&) = delete;
    CCleaner& operator=(const CCleaner&) = delete;
    virtual ~CCleaner()
    {
        delete *slot_;
        *slot_ = nullptr;
    }

private:
    T** slot_;
};

// A registration in force from its construction to its destruction. A
// registration dropped as a duplicate removes nothing when destroyed.
class CRpcCustomSerial {
public:
    CRpcCustomSerial(const std::type_info& type, RpcSaveFn save, RpcLoadFn load);
    CRpcCustomSerial(const CRpcCustomSerial&) = delete;
    CRpcCustomSerial& operator=(const CRpcCustomSerial&) = delete;
    virtual ~CRpcCustomSerial();
    bool IsRegistered() const { return registered_ != 0; }

private:
    CCustomStructDescr descr_;
    int registered_ = 0;
};

// ---------------------------------------------------------------------------

template <class T>
CRpcContainer& CRpcContainer::Put(const T& value)
{
    if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
        return d->CallSave(*this, &value);
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
        putStrings(std::is_same_v<T, std::string>, 1, &value);
        return *this;
    }
    if (const RpcTypeRow* row = rpcem_detail::TypeRowOf<T>()) {
        if (!frontSlot_.out && !backSlot_.out && static_cast<std::size_t>(row->size) == sizeof(T)) {
            // A single value of a table type: its tag and its bytes.
            const std::size_t at = bytes_.size();
            bytes_.resize(at + 1 + sizeof(T));
            bytes_[at] = static_cast<std::uint8_t>(row->tag);
            std::memcpy(bytes_.data() + at + 1, static_cast<const void*>(&value), sizeof(T));
            last_ = at;
            ++count_;
        } else {
            PutRow(*row, 1, &value);
        }
    } else
        PutStruct(typeid(T), 1, &value);
    return *this;
}

template <class T>
CRpcContainer& CRpcContainer::Get(T& value)
{
    if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
        return d->CallLoad(*this, &value);
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
        getStrings(std::is_same_v<T, std::string>, 1, &value);
        return *this;
    }
    // bool goes the long way: any byte other than 0 reads as true.
    const RpcTypeRow* row = rpcem_detail::TypeRowOf<T>();
    if (row && !std::is_same_v<T, bool>) {
        if (count_ != 0 && !frontSlot_.out && !backSlot_.out && static_cast<std::size_t>(row->size) == sizeof(T)) {
            // The usual case, a single value of a table type (a flag byte
            // that is the tag alone), read straight from its bytes; anything
            // else goes through the checked read.
            const std::uint8_t* p = bytes_.data() + front_;
            if (p[0] == static_cast<std::uint8_t>(row->tag)) {
                std::memcpy(static_cast<void*>(&value), p + 1, sizeof(T));
                advanceFront(1 + sizeof(T));
                return *this;
            }
        }
        front().Read(row->tag, row->size, 1, &value);
        popFront();
    } else {
        GetStruct(typeid(T), 1, &value);
    }
    return *this;
}

template <class T>
CRpcContainer& CRpcContainer::PutArray(const T* values, std::int32_t count)
{
    if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>()) {
        for (std::int32_t i = 0; i < count; ++i)
            d->CallSave(*this, &values[i]);
        return *this;
    }
    PutStruct(typeid(T), count, values);
    return *this;
}

template <class T>
CRpcContainer& CRpcContainer::GetArray(T* values, std::int32_t count)
{
    if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>()) {
        for (std::int32_t i = 0; i < count; ++i)
            d->CallLoad(*this, &values[i]);
        return *this;
    }
    GetStruct(typeid(T), count, values);
    return *this;
}
