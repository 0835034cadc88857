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
#include <cstdlib>
#include <limits>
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

namespace rpcem_detail {

// A container's bytes: a growable buffer like std::vector<std::uint8_t>,
// except that room taken at the end is not cleared first (the caller writes
// it) and taking it is inline, with growth out of line.
//
// The end is kept as a pointer, so that taking room in place reads one field
// and the address of the new bytes needs no addition. Writes in place may be
// closed: the owner closes them while the bytes must not change without it
// seeing first (openRoom() then finds no room), and opens them again.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { std::free(data_); }

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(capacityEnd_ - data_); }
    std::size_t room() const noexcept { return static_cast<std::size_t>(capacityEnd_ - end_); }
    void clear() noexcept { end_ = data_; }
    // Drops the bytes from n on (n <= size()).
    void truncate(std::size_t n) noexcept { end_ = data_ + n; }
    // n more bytes at the end, not initialised; room() >= n.
    std::uint8_t* extendInPlace(std::size_t n) noexcept
    {
        std::uint8_t* p = end_;
        end_ = p + n;
        return p;
    }
    // n more bytes at the end, not initialised.
    std::uint8_t* extend(std::size_t n)
    {
        if (room() < n)
            reserve(size() + n);
        return extendInPlace(n);
    }
    // Whether writes in place are open and there are n bytes of room: one
    // comparison, which fails while they are closed (the open end is 0).
    bool openRoom(std::size_t n) const noexcept { return reinterpret_cast<std::uintptr_t>(end_) + n <= openEnd_; }
    void openWrites() noexcept { openEnd_ = reinterpret_cast<std::uintptr_t>(capacityEnd_); }
    // Const: a container closes them when it hands out a value of its own
    // from a const function.
    void closeWrites() const noexcept { openEnd_ = 0; }
    // Appends n bytes, which may be this buffer's own.
    void append(const std::uint8_t* from, std::size_t n);
    // Room for n bytes in all; grows at least twofold.
    void reserve(std::size_t n);
    // Opens n bytes, not initialised, at `at`.
    void insertGap(std::size_t at, std::size_t n);
    // Takes out the bytes [from, to).
    void erase(std::size_t from, std::size_t to) noexcept;
    void assign(const std::uint8_t* from, std::size_t n);
    void swap(ByteBuffer& other) noexcept
    {
        std::swap(end_, other.end_);
        std::swap(data_, other.data_);
        std::swap(capacityEnd_, other.capacityEnd_);
        std::swap(openEnd_, other.openEnd_);
    }

private:
    std::uint8_t* end_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::uint8_t* capacityEnd_ = nullptr;
    // capacityEnd_ as a number while writes in place are open, else 0. A
    // change of the allocation keeps them open or closed.
    mutable std::uintptr_t openEnd_ = 0;
};

// The tags of the type table's rows for plain C++ types, known here so that
// a typed put or get of them needs no look-up (a test holds them equal to
// the table's rows); 0 for every other type.
template <class T>
inline constexpr std::int32_t kPlainTag = 0;
template <>
inline constexpr std::int32_t kPlainTag<char> = 3;
template <>
inline constexpr std::int32_t kPlainTag<unsigned char> = 4;
template <>
inline constexpr std::int32_t kPlainTag<short> = 5;
template <>
inline constexpr std::int32_t kPlainTag<unsigned short> = 6;
template <>
inline constexpr std::int32_t kPlainTag<int> = 7;
template <>
inline constexpr std::int32_t kPlainTag<unsigned int> = 8;
template <>
inline constexpr std::int32_t kPlainTag<long> = 9;
template <>
inline constexpr std::int32_t kPlainTag<unsigned long> = 10;
template <>
inline constexpr std::int32_t kPlainTag<long long> = 9;
template <>
inline constexpr std::int32_t kPlainTag<unsigned long long> = 10;
template <>
inline constexpr std::int32_t kPlainTag<bool> = 11;
template <>
inline constexpr std::int32_t kPlainTag<float> = 12;
template <>
inline constexpr std::int32_t kPlainTag<double> = 13;
template <>
inline constexpr std::int32_t kPlainTag<char16_t> = 19;

// Types whose typed put and get skip the registry while no serialiser may
// be registered for any of them: the plain types above and the strings.
template <class T>
inline constexpr bool kPlainType =
    kPlainTag<T> != 0 || std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>;

// Set, for good, once a serialiser may be registered for a plain type: by
// a registration of one, or by a hand-out of the registry's map.
extern std::atomic<bool> g_plainTypeSerialisers;

// Whether a typed put or get of a plain type must ask the registry. A
// relaxed load: a thread that set the flag, or that synchronised with the
// one that did, sees it set; seeing it set leads to the registry's cache,
// whose own loads order what follows. A stronger load would be a barrier
// to the compiler, which then reads every field of the container from
// memory again at each put.
inline bool plainTypeSerialisers() noexcept { return g_plainTypeSerialisers.load(std::memory_order_relaxed); }

// An unaligned 64-bit word of a container's buffer. A store of bytes may
// alias any object, so after one the compiler reads the container's fields
// (std::size_t, pointers and bool) again from memory and a run of typed puts
// waits on its own stores; a store of this type aliases none of them. The
// buffer's bytes are read back only as bytes (memcpy), which is valid
// whatever type wrote them.
typedef unsigned long long BufferWord __attribute__((aligned(1)));
static_assert(sizeof(BufferWord) == 8);

inline void storeWord(std::uint8_t* p, unsigned long long w) noexcept { *reinterpret_cast<BufferWord*>(p) = w; }

} // namespace rpcem_detail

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
        slotsOut_ = 0;
    }

    std::uint32_t rawSize() const;
    std::uint32_t rawSave(void* buffer, std::uint32_t& available) const;
    // On failure the container keeps the values it held before.
    std::uint32_t rawLoad(const void* buffer, std::uint32_t& available);

    // Typed put and get: a registered serialiser when the type has one,
    // else a plain value. They return the container so that calls chain.
    template <class T>
    CRpcContainer& Put(const T& value);
    template <class T>
    CRpcContainer& Get(T& value);
    template <class T>
    CRpcContainer& PutArray(const T* values, std::int32_t count);
    template <class T>
    CRpcContainer& GetArray(T* values, std::int32_t count);

    // One value of `count` elements of a type of the table, by its row.
    void PutRow(const RpcTypeRow& row, std::int32_t count, const void* source);

private:
    // An end value handed out by front() or back(): shown in place until it
    // is changed through the reference, and written back, changed, at the
    // next operation of the container.
    // Whether it is handed out: a bit of slotsOut_ (kFrontOut, kBackOut).
    struct Slot {
        CRpcParam value;
        std::size_t offset = 0;
    };
    static constexpr std::uint8_t kFrontOut = 1;
    static constexpr std::uint8_t kBackOut = 2;

    // Writes back the end values changed through front() and back() and
    // takes both back in. Every operation but front() and back() starts
    // with it.
    void sync() const
    {
        if (slotsOut_ != 0)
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
        }
    }
    // n bytes at the end, not initialised, for a value the caller writes;
    // with `room` >= n bytes there that the caller may write over.
    std::uint8_t* extend(std::size_t n, std::size_t room)
    {
        if (bytes_.room() < room)
            makeRoom(room);
        return bytes_.extendInPlace(n);
    }
    std::uint8_t* extend(std::size_t n) { return extend(n, n); }
    // Room for n more bytes: the bytes of the values taken from the front
    // are dropped first when they are half the buffer, so that a container
    // used as a queue does not grow without end.
    void makeRoom(std::size_t n);
    void compactFront() noexcept;
    // Room past the end that a typed put of a plain T writes over.
    template <class T>
    static constexpr std::size_t kPlainRoom = sizeof(T) < 8 ? 8 : 16;
    // A typed put of a plain T when there is that room, no end value
    // handed out and no serialiser to ask.
    template <class T>
    void writePlain(T value);
    // The typed put and get of a plain T in every other case.
    template <class T>
    [[gnu::noinline]] CRpcContainer& putPlain(T value);
    template <class T>
    [[gnu::noinline]] CRpcContainer& getPlain(T& value);
    // Copies n characters; up to 16 as whole words, not a call.
    static void copyChars(char* to, const char* from, std::size_t n) noexcept
    {
        if (n >= 8 && n <= 16) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i)
                to[i] = from[i];
        } else {
            std::memcpy(to, from, n);
        }
    }
    // The typed put and get of one std::string, inline.
    void putString(const std::string& value);
    void getString(std::string& value);

    // The values' binary forms back to back; the live ones from front_ on.
    // Empty when the container is.
    // A typed put of a plain value changes count_ and the buffer's end, which
    // share one 16-byte-aligned slot of the container (offsets 16 and 24),
    // so that both stores go to one cache line wherever a 16-aligned
    // container lies: a run of puts whose stores fall on two lines drains
    // them markedly slower. A typed get changes count_ and front_, its
    // neighbour. Two neighbours of the same kind that a put changes alike
    // would be merged by the compiler into one wide store, which the next
    // call's narrow reads wait on; the end is a pointer, so they are not.
    std::size_t front_ = 0;
    std::size_t count_ = 0;
    rpcem_detail::ByteBuffer bytes_;
    // The offset of the last value, or of a value before it (below front_
    // once the front has passed it): a typed put of a plain value leaves it,
    // and the last value is found by stepping on from there when asked for.
    mutable std::size_t last_ = 0;
    mutable Slot frontSlot_, backSlot_;
    // The slots handed out, one bit each: a typed get tests both with one
    // load (a typed put finds the buffer's writes in place closed instead).
    mutable std::uint8_t slotsOut_ = 0;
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
    if constexpr (rpcem_detail::kPlainTag<T> != 0) {
        // The usual case in line: no serialiser may be registered for a
        // plain type, and writes in place are open (no end value is handed
        // out) with room. All else goes out of line, with the value copied,
        // so that this path neither keeps the value in memory nor holds
        // registers for calls. It reads the flag, the buffer's end and open
        // end and count_, and stores the value's word, the end and count_.
        if (!rpcem_detail::plainTypeSerialisers() && bytes_.openRoom(kPlainRoom<T>)) [[likely]] {
            writePlain(value);
            return *this;
        }
        return putPlain<T>(value);
    } else {
        // A plain type goes without the registry while no serialiser can be
        // registered for it: a user's serialiser for it wins when there is one.
        if (!rpcem_detail::kPlainType<T> || rpcem_detail::plainTypeSerialisers())
            if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
                return d->CallSave(*this, &value);
        if constexpr (std::is_same_v<T, std::string>) {
            putString(value);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            putStrings(false, 1, &value);
        } else {
            if (const RpcTypeRow* row = rpcem_detail::TypeRowOf<T>())
                PutRow(*row, 1, &value);
            else
                PutStruct(typeid(T), 1, &value);
        }
        return *this;
    }
}

template <class T>
void CRpcContainer::writePlain(T value)
{
    // A single value of a table type: its tag and its bytes, written as
    // whole words into the room past the end (kPlainRoom<T> bytes, which
    // the caller made sure of; those after the value are not the
    // container's yet).
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    // last_ is left where it is: it may point at a value before this one.
    unsigned long long bits = 0;
    std::memcpy(&bits, static_cast<const void*>(&value), sizeof(T));
    const auto tag = static_cast<unsigned long long>(rpcem_detail::kPlainTag<T>);
    std::uint8_t* out = bytes_.extendInPlace(1 + sizeof(T));
    if constexpr (sizeof(T) < 8) {
        rpcem_detail::storeWord(out, tag | bits << 8);
    } else {
        rpcem_detail::storeWord(out, tag);
        rpcem_detail::storeWord(out + 1, bits);
    }
    ++count_;
}

template <class T>
CRpcContainer& CRpcContainer::putPlain(T value)
{
    // A user's serialiser for a plain type wins when there is one.
    if (rpcem_detail::plainTypeSerialisers())
        if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
            return d->CallSave(*this, &value);
    if (slotsOut_ == 0) {
        if (bytes_.room() < kPlainRoom<T>)
            makeRoom(kPlainRoom<T>);
        // Nothing is handed out: the next puts may write in place.
        bytes_.openWrites();
        writePlain(value);
    } else {
        PutRow(*rpcem_detail::TypeRowOf<T>(), 1, &value);
    }
    return *this;
}

template <class T>
CRpcContainer& CRpcContainer::Get(T& value)
{
    if constexpr (rpcem_detail::kPlainTag<T> != 0 && !std::is_same_v<T, bool>) {
        // The usual case in line, a single value of a table type (a flag
        // byte that is the tag alone) read straight from its bytes while no
        // serialiser may be registered for a plain type; anything else goes
        // out of line. The value is stored as a T, not copied as bytes: a
        // store of bytes would make the compiler read the container's
        // fields again.
        if (!rpcem_detail::plainTypeSerialisers() && count_ != 0 && slotsOut_ == 0) {
            const std::uint8_t* p = bytes_.data() + front_;
            if (p[0] == static_cast<std::uint8_t>(rpcem_detail::kPlainTag<T>)) [[likely]] {
                T read;
                std::memcpy(static_cast<void*>(&read), p + 1, sizeof(T));
                value = read;
                advanceFront(1 + sizeof(T));
                return *this;
            }
        }
        return getPlain<T>(value);
    } else {
        if (!rpcem_detail::kPlainType<T> || rpcem_detail::plainTypeSerialisers())
            if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
                return d->CallLoad(*this, &value);
        if constexpr (std::is_same_v<T, std::string>) {
            getString(value);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            getStrings(false, 1, &value);
        } else {
            // bool goes the long way: any byte other than 0 reads as true.
            const RpcTypeRow* row = nullptr;
            if constexpr (!std::is_same_v<T, bool>)
                row = rpcem_detail::TypeRowOf<T>();
            if (row) {
                front().Read(row->tag, row->size, 1, &value);
                popFront();
            } else {
                GetStruct(typeid(T), 1, &value);
            }
        }
        return *this;
    }
}

template <class T>
CRpcContainer& CRpcContainer::getPlain(T& value)
{
    if (rpcem_detail::plainTypeSerialisers())
        if (const CCustomStructDescr* d = rpcem_detail::FindCustomStructOf<T>())
            return d->CallLoad(*this, &value);
    if (count_ != 0 && slotsOut_ == 0) {
        const std::uint8_t* p = bytes_.data() + front_;
        if (p[0] == static_cast<std::uint8_t>(rpcem_detail::kPlainTag<T>)) {
            std::memcpy(static_cast<void*>(&value), p + 1, sizeof(T));
            advanceFront(1 + sizeof(T));
            return *this;
        }
    }
    // Anything but the usual form goes through the checked read.
    const RpcTypeRow& row = *rpcem_detail::TypeRowOf<T>();
    front().Read(row.tag, row.size, 1, &value);
    popFront();
    return *this;
}

inline void CRpcContainer::putString(const std::string& value)
{
    const std::size_t n = value.size();
    if (slotsOut_ != 0 || n <= 1 || n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        putStrings(true, 1, &value);
        return;
    }
    // Tag 2 is not in the table: the flag, the element size 1 and the count.
    const std::size_t at = bytes_.size();
    std::uint8_t* out = extend(9 + n);
    const std::uint32_t words[2] = {1, static_cast<std::uint32_t>(n)};
    out[0] = 0xC0 | static_cast<std::uint8_t>(kRpcTagString);
    std::memcpy(out + 1, words, 8);
    std::memcpy(out + 9, value.data(), n);
    last_ = at;
    ++count_;
}

inline void CRpcContainer::getString(std::string& value)
{
    if (count_ != 0 && slotsOut_ == 0) {
        // A narrow string as this writer puts it: the flag, the element
        // size 1 and the count (rawLoad keeps only that form, and checked
        // that its bytes are there).
        const std::uint8_t* p = bytes_.data() + front_;
        if (p[0] == (0xC0 | kRpcTagString)) {
            std::uint32_t words[2];
            std::memcpy(words, p + 1, 8);
            if (words[0] == 1) {
                const std::size_t n = words[1];
                const auto* from = reinterpret_cast<const char*>(p + 9);
                if (n <= value.size()) {
                    // A string that holds as many characters already (one
                    // read into again) is shortened and overwritten in
                    // place: no call for a short one.
                    value.resize(n);
                    copyChars(value.data(), from, n);
                } else {
                    value.assign(from, n);
                }
                advanceFront(9 + n);
                return;
            }
        }
    }
    getStrings(true, 1, &value);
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
