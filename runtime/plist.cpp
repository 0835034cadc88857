// Parameter lists: an ordered, doubly linked list of typed values with a
// cursor, the payload of every request and reply; structure layouts; bind
// lists that fill a list from the caller's buffers and empty it back.
//
// Storage of a node's value:
//  - a fixed-size scalar of at most eight bytes (not an array, not a
//    structure) lives in the node itself;
//  - a sixteen-byte scalar (type 19) lives in a block of the list's own;
//  - anything else is a pointer: to the caller's buffer (referenced), to a
//    block the list copied the value into (flag 32) or to a buffer the
//    caller handed over (flag 2).
// The list releases what it owns when the item is deleted or the list reset.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/pltypes.h"
#include "zkrm32.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define PL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define PL_POISON(p, n) ((void)(p), (void)(n))
#define PL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#define PL_TAG RM_TAG(RM_MOD_PL, __LINE__)

namespace {

// pl_getTypeInfo's rows, drawn from the type table.
constexpr auto kTypes = [] {
    std::array<PL_TYPEINFO, PL_MAX_TYPE + 1> types{};
    for (std::size_t t = 0; t < types.size(); ++t) {
        const zvk::pltypes::Row& row = zvk::pltypes::kRows[t];
        types[t] = {row.size, row.variable ? 1u : 0u, row.alignClass};
    }
    return types;
}();

const PL_TYPEINFO* typeInfo(uint32_t type) { return type >= 1 && type <= PL_MAX_TYPE ? &kTypes[type] : nullptr; }

uint64_t alignUp(uint64_t offset, int alignClass)
{
    const uint64_t a = alignClass >= 0 && alignClass <= 6 ? zvk::pltypes::kClassAlignment[alignClass] : 1;
    return (offset + a - 1) / a * a;
}

// A fixed-size type other than the structure: its value is one element.
bool fixedScalarType(uint32_t type)
{
    const PL_TYPEINFO* ti = typeInfo(type);
    return ti && !ti->variable && type != PL_STRUCT;
}

bool isScalar(uint32_t type, uint32_t flags) { return fixedScalarType(type) && !(flags & PL_FLAG_ARRAY); }

// A scalar that fits the node's eight value bytes.
bool storedInline(const PL_NODE* n)
{
    return isScalar(n->type, n->flags) && typeInfo(n->type)->size <= sizeof(n->value);
}

bool ownsValue(const PL_NODE* n)
{
    if (storedInline(n))
        return false;
    if (isScalar(n->type, n->flags))
        return true; // a sixteen-byte scalar is always the list's own copy
    return (n->flags & (PL_FLAG_TAKE | PL_FLAG_COPY)) != 0;
}

// Where the node's value bytes are, or NULL for an item without a value.
const void* valueBytes(const PL_NODE* n)
{
    if (storedInline(n))
        return n->value.bytes;
    if (n->flags & PL_FLAG_NOVALUE)
        return nullptr;
    return n->value.ptr;
}

// The item's size in bytes as pl_peek reports it, held at UINT32_MAX.
uint32_t itemSize(const PL_NODE* n)
{
    const PL_TYPEINFO* ti = typeInfo(n->type);
    if (!ti)
        return 0;
    uint64_t size;
    if (n->type == PL_STRUCT) {
        size = n->desc ? n->desc[0].count : 0;
        if (n->flags & PL_FLAG_ARRAY)
            size *= n->length;
    } else if (ti->variable) {
        size = n->length; // already in bytes, flag 1 or not
    } else {
        size = ti->size;
        if (n->flags & PL_FLAG_ARRAY)
            size *= n->length;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

// Blocks of one fixed size (nodes, list headers) that this thread released,
// kept for its next lists: a request or reply list is built and freed once
// per call, and a free list is much cheaper than the allocator. Every block
// is an ordinary rm_getMem block, so one released by a thread after its
// cache is gone (or when the cache is full) simply goes back to the
// allocator. A kept block is poisoned in sanitizer builds, so a use after
// release is still caught.
template <std::size_t Size, std::uint32_t Keep>
class BlockCache {
    struct Link {
        Link* next;
    };
    static_assert(Size >= sizeof(Link));

public:
    // The thread's cache. Trivial, so that it stays usable while (and after)
    // the thread's objects are destroyed.
    struct State {
        Link* head;
        uint32_t count;
        bool registered;
        bool closed;
    };

    static State& mine()
    {
        // Initial-exec: the address is one load off the thread pointer, not
        // a call into the dynamic loader on every list operation (a few
        // bytes of the static TLS room, which a library loaded with dlopen
        // may use too).
        __attribute__((tls_model("initial-exec"))) static thread_local State s{};
        // Hiding the address from the optimiser keeps it from being
        // recomputed at every use.
        State* p = &s;
        __asm__("" : "+r"(p));
        return *p;
    }

    static void* take()
    {
        State& s = mine();
        if (Link* block = s.head) {
            PL_UNPOISON(block, Size);
            s.head = block->next;
            --s.count;
            return block;
        }
        return rm_getMem(Size, nullptr, RM_MEM_PLAIN, nullptr, PL_TAG);
    }

    static void give(void* block) { give(mine(), block); }

    // `s` is mine(), looked up once for a run of releases.
    static void give(State& s, void* block)
    {
        if (s.closed || s.count >= Keep) {
            rm_freeMemory(block, nullptr);
            return;
        }
        if (!s.registered) {
            s.registered = true;
            closer(); // drains the cache when the thread ends
        }
        Link* link = static_cast<Link*>(block);
        link->next = s.head;
        s.head = link;
        ++s.count;
        PL_POISON(block, Size);
    }

private:
    struct Closer {
        ~Closer()
        {
            State& s = mine();
            s.closed = true;
            while (Link* block = s.head) {
                PL_UNPOISON(block, Size);
                s.head = block->next;
                rm_freeMemory(block, nullptr);
            }
            s.count = 0;
        }
    };
    static void closer()
    {
        static thread_local Closer c;
        (void)c;
    }
};

using NodeCache = BlockCache<sizeof(PL_NODE), 64>;
using HeaderCache = BlockCache<sizeof(PL_DATADESC), 16>;

// Zeroed by hand: a plain allocation of this size comes from the thread's
// cache of small blocks, which a zeroing allocation bypasses.
PL_NODE* newNode()
{
    void* p = NodeCache::take();
    if (p)
        std::memset(p, 0, sizeof(PL_NODE));
    return static_cast<PL_NODE*>(p);
}

// Releases what the node owns besides itself.
void releaseValue(PL_NODE* n)
{
    if (ownsValue(n))
        rm_freeMemory(n->value.ptr, nullptr);
    if (n->desc) // only a structure item has descriptors
        rm_freeMemory(n->desc, nullptr);
}

void releaseNode(PL_NODE* n)
{
    releaseValue(n);
    NodeCache::give(n);
}

// Inserts before the cursor, or at the end when it stands past the end.
void insertBeforeCursor(PL_DATADESC* list, PL_NODE* n)
{
    PL_NODE* at = list->cursor;
    if (at) {
        n->next = at;
        n->prev = at->prev;
        if (at->prev)
            at->prev->next = n;
        else
            list->first = n;
        at->prev = n;
    } else {
        n->next = nullptr;
        n->prev = list->last;
        if (list->last)
            list->last->next = n;
        else
            list->first = n;
        list->last = n;
    }
}

void unlink(PL_DATADESC* list, PL_NODE* n)
{
    if (list->cursor == n)
        list->cursor = n->next;
    if (n->prev)
        n->prev->next = n->next;
    else
        list->first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        list->last = n->prev;
}

// Length of the group that opens at d[0] (opening to matching closing
// descriptor), looking at no more than limit descriptors. A caller's array
// carries no count, so a group without its closing descriptor can only be
// caught by the limit.
int16_t groupLength(const PL_ITEM* d, std::size_t limit, uint32_t& length)
{
    if (limit == 0 || d[0].type != PL_STRUCT || !(d[0].flags & PL_FLAG_GROUP_BEGIN))
        return S_INVPARM;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        const PL_ITEM& it = d[i];
        if (it.type == PL_NOTYPE || it.type > PL_MAX_TYPE)
            return S_INVPARM;
        if (it.type != PL_STRUCT)
            continue;
        if (!(it.flags & (PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END)))
            return S_INVPARM;
        if (it.flags & PL_FLAG_GROUP_BEGIN)
            ++depth;
        if (it.flags & PL_FLAG_GROUP_END)
            --depth;
        if (depth == 0) {
            if (i + 1 < 2)
                return S_INVPARM;
            length = static_cast<uint32_t>(i + 1);
            return S_OKAY;
        }
    }
    return S_INVPARM;
}

// A stack whose first N frames live inline; deeper ones spill to the heap.
template <class T, std::size_t N>
class FrameStack {
public:
    void push_back(const T& v)
    {
        if (size_ < N)
            inline_[size_] = v;
        else
            spill_.push_back(v);
        ++size_;
    }
    void pop_back()
    {
        if (size_ > N)
            spill_.pop_back();
        --size_;
    }
    T& back() { return size_ > N ? spill_.back() : inline_[size_ - 1]; }
    bool empty() const { return size_ == 0; }

private:
    T inline_[N]{};
    std::vector<T> spill_;
    std::size_t size_ = 0;
};

// The layout of the structure whose opening descriptor is d[0], looking at no
// more than limit descriptors. Nested groups are walked with a stack of their
// own rather than by recursion, so deep nesting cannot exhaust the C stack.
int16_t structLayout(const PL_ITEM* d, std::size_t limit, uint32_t& size, int& alignClass)
{
    if (limit == 0 || d[0].type != PL_STRUCT ||
        (d[0].flags & (PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END)) != PL_FLAG_GROUP_BEGIN)
        return S_INVPARM;
    struct Frame {
        uint64_t offset;
        int maxClass;
        std::size_t open; // index of the group's opening descriptor
    };
    try {
        // Most structures nest a level or two: their frames need no heap.
        FrameStack<Frame, 8> stack;
        stack.push_back({0, 0, 0});
        // Places one member of the given size and class in the innermost group.
        auto place = [&](const PL_ITEM& member, uint64_t memberSize, int memberClass) {
            if (member.flags & PL_FLAG_ARRAY)
                memberSize *= member.count;
            Frame& f = stack.back();
            f.offset = alignUp(f.offset, memberClass) + memberSize;
            f.maxClass = std::max(f.maxClass, memberClass);
            return f.offset <= UINT32_MAX;
        };
        for (std::size_t i = 1; i < limit; ++i) {
            const PL_ITEM& it = d[i];
            if (it.type == PL_STRUCT) {
                const uint16_t g = it.flags & (PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END);
                if (g == (PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END)) {
                    if (!place(it, 0, 0)) // an empty nested group
                        return S_NOMEMORY;
                } else if (g == PL_FLAG_GROUP_BEGIN) {
                    stack.push_back({0, 0, i});
                } else if (g == PL_FLAG_GROUP_END) {
                    const Frame done = stack.back();
                    stack.pop_back();
                    const uint64_t groupSize = alignUp(done.offset, done.maxClass);
                    if (groupSize > UINT32_MAX)
                        return S_NOMEMORY;
                    if (stack.empty()) {
                        size = static_cast<uint32_t>(groupSize);
                        alignClass = done.maxClass;
                        return S_OKAY;
                    }
                    if (!place(d[done.open], groupSize, done.maxClass))
                        return S_NOMEMORY;
                } else {
                    return S_INVPARM;
                }
                continue;
            }
            const PL_TYPEINFO* ti = typeInfo(it.type);
            if (!ti)
                return S_INVPARM; // type 0, or no type at all
            if (!place(it, ti->size, static_cast<int>(ti->alignClass)))
                return S_NOMEMORY;
        }
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }
    return S_INVPARM; // no closing descriptor within the limit
}

// Copies count x elementSize bytes into a block of the list's own; NULL with
// *status set when the size does not fit or memory runs out.
void* copyBlock(const void* data, uint64_t bytes, int16_t& status)
{
    if (bytes > UINT32_MAX) {
        status = S_NOMEMORY;
        return nullptr;
    }
    void* block = rm_getMem(static_cast<uint32_t>(bytes), nullptr, RM_MEM_COPY, data, PL_TAG);
    if (!block)
        status = S_NOMEMORY;
    return block;
}

// The value pointer a new node keeps: the caller's data, or with flag 32 a
// copy of its bytes (NULL when there are none). A copy replaces a buffer
// that the caller handed over (flag 2), which is released now and the flag
// dropped, since the list no longer points to it.
int16_t keepValue(const void* data, uint64_t bytes, uint16_t& flags, void*& value)
{
    value = const_cast<void*>(data);
    if (!data || !(flags & PL_FLAG_COPY))
        return S_OKAY;
    value = nullptr;
    if (bytes > 0) {
        int16_t status = S_OKAY;
        value = copyBlock(data, bytes, status);
        if (!value)
            return status;
    }
    if (flags & PL_FLAG_TAKE) {
        rm_freeMemory(data, nullptr);
        flags &= static_cast<uint16_t>(~PL_FLAG_TAKE);
    }
    return S_OKAY;
}

PL_BINDENTRY* appendEntry(PL_BINDLIST* bind)
{
    auto* e = static_cast<PL_BINDENTRY*>(rm_getMem(sizeof(PL_BINDENTRY), nullptr, RM_MEM_ZERO, nullptr, PL_TAG));
    if (!e)
        return nullptr;
    if (bind->last)
        bind->last->next = e;
    else
        bind->first = e;
    bind->last = e;
    return e;
}

} // namespace

extern "C" {

ZVK_EXPORT PL_DATADESC* pl_alloc(void)
{
    void* p = HeaderCache::take();
    if (p)
        std::memset(p, 0, sizeof(PL_DATADESC));
    return static_cast<PL_DATADESC*>(p);
}

ZVK_EXPORT void pl_reset(PL_DATADESC* list)
{
    if (!list)
        return;
    // Values first, then the nodes in one run: the thread's cache is looked
    // up once, with no call in between.
    for (PL_NODE* n = list->first; n; n = n->next)
        releaseValue(n);
    NodeCache::State& cache = NodeCache::mine();
    for (PL_NODE* n = list->first; n;) {
        PL_NODE* next = n->next;
        NodeCache::give(cache, n);
        n = next;
    }
    if (list->owned) // most lists own no block: no call for nothing
        rm_freeMemory(list->owned, nullptr);
    list->cursor = list->first = list->last = nullptr;
    list->owned = nullptr;
}

ZVK_EXPORT void pl_free(PL_DATADESC* list)
{
    if (!list)
        return;
    pl_reset(list);
    HeaderCache::give(list);
}

ZVK_EXPORT int32_t pl_count(const PL_DATADESC* list)
{
    if (!list)
        return S_INVNULL;
    int32_t n = 0;
    for (const PL_NODE* p = list->first; p; p = p->next)
        ++n;
    return n;
}

ZVK_EXPORT int16_t pl_put(PL_DATADESC* list, int type, int flags, const void* data, uint32_t length)
{
    if (!list)
        return S_INVNULL;
    if (type == PL_NOTYPE || type == PL_STRUCT)
        return S_INVPARM;
    const PL_TYPEINFO* ti = typeInfo(static_cast<uint32_t>(type));
    if (!ti)
        return S_PARMINTERR;

    uint16_t f = static_cast<uint16_t>(flags);
    if (isScalar(static_cast<uint32_t>(type), f)) {
        // The value is copied now; a scalar without data must say so.
        if (!data && !(f & PL_FLAG_NOVALUE))
            return S_INVNULL;
        PL_NODE* n = newNode();
        if (!n)
            return S_NOMEMORY;
        n->type = static_cast<uint32_t>(type);
        if (data) {
            if (ti->size <= sizeof(n->value)) {
                std::memcpy(n->value.bytes, data, ti->size);
            } else {
                int16_t status = S_OKAY;
                n->value.ptr = copyBlock(data, ti->size, status);
                if (!n->value.ptr) {
                    NodeCache::give(n);
                    return status;
                }
            }
            if (f & PL_FLAG_TAKE) {
                rm_freeMemory(data, nullptr);
                f &= ~PL_FLAG_TAKE;
            }
        }
        n->flags = f;
        insertBeforeCursor(list, n);
        return S_OKAY;
    }

    uint32_t len = 0;
    uint64_t bytes = 0;
    if (!data) {
        f |= PL_FLAG_NOVALUE;
    } else if (type == PL_STRING) {
        const std::size_t chars = std::strlen(static_cast<const char*>(data));
        if (chars >= UINT32_MAX)
            return S_NOMEMORY;
        len = static_cast<uint32_t>(chars + 1);
        bytes = len;
    } else if (type == PL_WSTRING) {
        const auto* w = static_cast<const char16_t*>(data);
        std::size_t chars = 0;
        while (w[chars])
            ++chars;
        if (chars >= UINT32_MAX / 2)
            return S_NOMEMORY;
        len = static_cast<uint32_t>(2 * chars + 2);
        bytes = len;
    } else {
        len = length;
        // A block's length is in bytes; an array's is its element count.
        bytes = ti->variable ? uint64_t{len} : uint64_t{len} * ti->size;
    }

    void* value = nullptr;
    if (const int16_t rc = keepValue(data, bytes, f, value); rc != S_OKAY)
        return rc;
    PL_NODE* n = newNode();
    if (!n) {
        if (value != data)
            rm_freeMemory(value, nullptr);
        return S_NOMEMORY;
    }
    n->type = static_cast<uint32_t>(type);
    n->flags = f;
    n->length = len;
    n->value.ptr = value;
    insertBeforeCursor(list, n);
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_putStruct(PL_DATADESC* list, const PL_ITEM* descriptors, int flags, const void* data,
                                uint32_t count)
{
    if (!list || !descriptors)
        return S_INVNULL;
    uint32_t descCount = 0;
    if (const int16_t rc = groupLength(descriptors, PL_MAX_DESCRIPTORS, descCount); rc != S_OKAY)
        return rc;

    uint16_t f = static_cast<uint16_t>(descriptors[0].flags | static_cast<uint16_t>(flags));
    if (count >= 2)
        f |= PL_FLAG_ARRAY;
    else
        f &= ~PL_FLAG_ARRAY;
    if (!data)
        f |= PL_FLAG_NOVALUE;

    auto* desc = static_cast<PL_ITEM*>(
        rm_getMem(descCount * static_cast<uint32_t>(sizeof(PL_ITEM)), nullptr, RM_MEM_COPY, descriptors, PL_TAG));
    if (!desc)
        return S_NOMEMORY;

    void* value = const_cast<void*>(data);
    if (data && (f & PL_FLAG_COPY)) {
        uint32_t size = 0;
        int alignClass = 0;
        if (const int16_t rc = structLayout(desc, descCount, size, alignClass); rc != S_OKAY) {
            rm_freeMemory(desc, nullptr);
            return rc;
        }
        const uint64_t bytes = count > 1 ? uint64_t{size} * count : uint64_t{size};
        if (const int16_t rc = keepValue(data, bytes, f, value); rc != S_OKAY) {
            rm_freeMemory(desc, nullptr);
            return rc;
        }
    }
    PL_NODE* n = newNode();
    if (!n) {
        if (value != data)
            rm_freeMemory(value, nullptr);
        rm_freeMemory(desc, nullptr);
        return S_NOMEMORY;
    }
    n->type = PL_STRUCT;
    n->flags = f;
    n->desc = desc;
    n->descCount = static_cast<uint16_t>(descCount);
    n->length = count >= 2 ? count : 1;
    n->value.ptr = value;
    insertBeforeCursor(list, n);
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_get(PL_DATADESC* list, void* out)
{
    if (!list || !out)
        return S_INVNULL;
    PL_NODE* n = list->cursor;
    if (!n)
        return S_PARMEND;
    const PL_TYPEINFO* ti = typeInfo(n->type);
    if (!ti)
        return S_PARMINTERR;
    if (isScalar(n->type, n->flags)) {
        if (const void* src = valueBytes(n))
            std::memcpy(out, src, ti->size);
        else
            std::memset(out, 0, ti->size);
    } else {
        *static_cast<const void**>(out) = valueBytes(n);
    }
    list->cursor = n->next;
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_peek(const PL_DATADESC* list, int* type, PL_ITEM** descriptors, int* flags, uint32_t* size)
{
    if (!list)
        return S_INVNULL;
    const PL_NODE* n = list->cursor;
    if (type)
        *type = n ? static_cast<int>(n->type) : PL_NOTYPE;
    if (flags)
        *flags = n ? n->flags : 0;
    if (size)
        *size = n ? itemSize(n) : 0;
    if (descriptors)
        *descriptors = n && n->type == PL_STRUCT ? n->desc : nullptr;
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_seek(PL_DATADESC* list, int32_t offset, int origin)
{
    if (!list)
        return S_INVNULL;
    PL_NODE* at;
    switch (origin) {
    case 0:
        at = list->first;
        break;
    case 1:
        at = list->cursor;
        break;
    case 2:
        at = nullptr;
        break;
    default:
        return S_PARMINTERR;
    }
    if (offset > 0) {
        for (int64_t k = offset; k > 0 && at; --k)
            at = at->next;
    } else if (offset < 0) {
        int64_t k = -int64_t{offset};
        if (!at) { // from past the end, -1 is the last item
            at = list->last;
            --k;
        }
        for (; k > 0 && at && at->prev; --k)
            at = at->prev;
    }
    list->cursor = at;
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_del(PL_DATADESC* list)
{
    if (!list)
        return S_INVNULL;
    PL_NODE* n = list->cursor;
    if (!n)
        return S_PARMEND;
    unlink(list, n);
    releaseNode(n);
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_delItem(PL_DATADESC* list, PL_NODE* node)
{
    if (!list)
        return S_INVNULL;
    if (!node)
        return S_OKAY;
    // Unlinking a node of another list would corrupt both.
    const PL_NODE* p = list->first;
    while (p && p != node)
        p = p->next;
    if (!p)
        return S_INVPARM;
    unlink(list, node);
    releaseNode(node);
    return S_OKAY;
}

// Flag 1 of a fixed-size scalar type decides whether the value lives in the
// node or behind a pointer, so it cannot be changed once the item exists.
static uint16_t changeableFlags(const PL_NODE* n, int flags)
{
    uint16_t f = static_cast<uint16_t>(flags);
    if (fixedScalarType(n->type))
        f &= ~PL_FLAG_ARRAY;
    return f;
}

ZVK_EXPORT PL_NODE* pl_flagAdd(PL_DATADESC* list, int flags)
{
    if (!list || !list->cursor)
        return nullptr;
    PL_NODE* n = list->cursor;
    n->flags |= changeableFlags(n, flags);
    return n;
}

ZVK_EXPORT PL_NODE* pl_flagRemove(PL_DATADESC* list, int flags)
{
    if (!list || !list->cursor)
        return nullptr;
    PL_NODE* n = list->cursor;
    n->flags &= static_cast<uint16_t>(~changeableFlags(n, flags));
    return n;
}

ZVK_EXPORT const PL_TYPEINFO* pl_getTypeInfo(int type)
{
    return type >= 1 ? typeInfo(static_cast<uint32_t>(type)) : nullptr;
}

ZVK_EXPORT int16_t pl_calcStruct(const PL_ITEM* descriptors, uint32_t* size, int* alignClass)
{
    if (!descriptors)
        return S_INVNULL;
    uint32_t s = 0;
    int c = 0;
    const int16_t rc = structLayout(descriptors, PL_MAX_DESCRIPTORS, s, c);
    if (rc != S_OKAY)
        return rc;
    if (size)
        *size = s;
    if (alignClass)
        *alignClass = c;
    return S_OKAY;
}

ZVK_EXPORT PL_BINDLIST* pl_allocBind(void)
{
    return static_cast<PL_BINDLIST*>(rm_getMem(sizeof(PL_BINDLIST), nullptr, RM_MEM_ZERO, nullptr, PL_TAG));
}

ZVK_EXPORT void pl_freeBind(PL_BINDLIST* bind)
{
    if (!bind)
        return;
    for (PL_BINDENTRY* e = bind->first; e;) {
        PL_BINDENTRY* next = e->next;
        rm_freeMemory(e->desc, nullptr);
        rm_freeMemory(e, nullptr);
        e = next;
    }
    rm_freeMemory(bind, nullptr);
}

ZVK_EXPORT int16_t pl_bind(PL_BINDLIST* bind, int type, int flags, void* buffer, uint32_t size)
{
    if (!bind)
        return S_INVNULL;
    PL_BINDENTRY* e = appendEntry(bind);
    if (!e)
        return S_NOMEMORY;
    e->type = static_cast<uint32_t>(type);
    e->flags = static_cast<uint16_t>(flags);
    e->buffer = buffer;
    e->size = size;
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_bindStruct(PL_BINDLIST* bind, const PL_ITEM* descriptors, int flags, void* buffer, uint32_t count)
{
    if (!bind || !descriptors)
        return S_INVNULL;
    // The entry keeps a copy of the group: callers build descriptors in a
    // scratch array that they reuse for the next structure.
    uint32_t descCount = 0;
    if (const int16_t rc = groupLength(descriptors, PL_MAX_DESCRIPTORS, descCount); rc != S_OKAY)
        return rc;
    auto* desc = static_cast<PL_ITEM*>(
        rm_getMem(descCount * static_cast<uint32_t>(sizeof(PL_ITEM)), nullptr, RM_MEM_COPY, descriptors, PL_TAG));
    if (!desc)
        return S_NOMEMORY;
    PL_BINDENTRY* e = appendEntry(bind);
    if (!e) {
        rm_freeMemory(desc, nullptr);
        return S_NOMEMORY;
    }
    e->desc = desc;
    e->type = PL_STRUCT;
    e->flags = static_cast<uint16_t>(flags);
    e->buffer = buffer;
    e->size = count;
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_putBound(PL_DATADESC* list, const PL_BINDLIST* bind)
{
    if (!list || !bind)
        return S_INVNULL;
    for (const PL_BINDENTRY* e = bind->first; e; e = e->next) {
        const int16_t rc = e->type == PL_STRUCT ? pl_putStruct(list, e->desc, e->flags, e->buffer, e->size)
                                                : pl_put(list, static_cast<int>(e->type), e->flags, e->buffer, e->size);
        if (rc != S_OKAY)
            return rc;
    }
    return S_OKAY;
}

// The bytes an entry's buffer holds. Its size is an element count in both
// directions, as pl_putBound hands it to pl_put and pl_putStruct: count x
// the element size, and for a structure count x its laid-out size (a count
// below 2 is one structure, as pl_putStruct puts it). A block's and a
// string's elements are bytes, a wide string's are 16-bit characters.
static int16_t boundBytes(const PL_BINDENTRY* e, uint32_t& bytes)
{
    uint64_t element = 0;
    uint64_t count = e->size;
    if (e->type == PL_STRUCT) {
        uint32_t size = 0;
        if (const int16_t rc = pl_calcStruct(e->desc, &size, nullptr); rc != S_OKAY)
            return rc;
        element = size;
        count = std::max<uint64_t>(count, 1);
    } else {
        const PL_TYPEINFO* ti = typeInfo(e->type);
        if (!ti)
            return S_PARMINTERR;
        element = ti->size;
    }
    bytes = static_cast<uint32_t>(std::min<uint64_t>(count * element, UINT32_MAX));
    return S_OKAY;
}

ZVK_EXPORT int16_t pl_getBound(PL_DATADESC* list, const PL_BINDLIST* bind)
{
    if (!list || !bind)
        return S_INVNULL;
    for (const PL_BINDENTRY* e = bind->first; e; e = e->next) {
        PL_NODE* n = list->cursor;
        if (!n)
            return S_PARMEND;
        if (isScalar(e->type, e->flags)) {
            // The entry's buffer holds one element of its type: an item that
            // is not a scalar of at most that size would overrun it.
            if (!isScalar(n->type, n->flags) || typeInfo(n->type)->size > typeInfo(e->type)->size)
                return S_PARMINTERR;
            if (const int16_t rc = pl_get(list, e->buffer); rc != S_OKAY)
                return rc;
            continue;
        }
        if (!typeInfo(n->type))
            return S_PARMINTERR; // as pl_get refuses it
        uint32_t room = 0;
        if (const int16_t rc = boundBytes(e, room); rc != S_OKAY)
            return rc;
        const void* src = valueBytes(n);
        const uint32_t bytes = std::min(room, itemSize(n));
        if (src && bytes > 0) {
            if (!e->buffer)
                return S_INVNULL;
            std::memcpy(e->buffer, src, bytes);
        }
        list->cursor = n->next;
    }
    return S_OKAY;
}

ZVK_EXPORT uint32_t rm_align(uint32_t offset, int alignClass)
{
    return static_cast<uint32_t>(alignUp(offset, alignClass));
}

ZVK_EXPORT int rm_getAlignType(int code)
{
    switch (code) {
    case 5:
    case 6:
    case 12:
        return 1;
    case 7:
    case 8:
    case 11:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 27:
    case 34:
    case 35:
    case 36:
        return 5;
    case 9:
        return 4;
    case 13:
        return 2;
    case 10:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 26:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
        return 6;
    default:
        return 0;
    }
}

} // extern "C"
