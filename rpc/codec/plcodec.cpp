// Entry points of the parameter-list codec: choose the form, keep the
// ownership rules in one place.
#include "rpc/codec/plcodec.h"

#include <cstring>
#include <vector>

#include "rpc/codec/layout.h"

namespace zvk::wire {

using namespace detail;

namespace {

// The item records of one pack or unpack live in a vector of the thread's
// own, kept between calls so that a small call allocates none. A nested use
// (none today) gets a vector of its own; a vector grown past kKeep items is
// released afterwards, so a huge list does not pin its memory.
template <class Item>
class Scratch {
public:
    Scratch() : borrowed_(!slot().inUse)
    {
        if (borrowed_)
            slot().inUse = true;
    }
    ~Scratch()
    {
        if (!borrowed_)
            return;
        std::vector<Item>& v = slot().items;
        if (v.capacity() > kKeep)
            std::vector<Item>().swap(v);
        else
            v.clear();
        slot().inUse = false;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::vector<Item>& items() { return borrowed_ ? slot().items : own_; }

private:
    static constexpr std::size_t kKeep = 64;
    struct Slot {
        std::vector<Item> items;
        bool inUse = false;
    };
    static Slot& slot()
    {
        // Initial-exec: one load off the thread pointer instead of a call
        // into the dynamic loader at every pack and unpack.
        __attribute__((tls_model("initial-exec"))) thread_local Slot s;
        return s;
    }
    bool borrowed_;
    std::vector<Item> own_;
};

} // namespace

int16_t pack(PL_DATADESC* list, uint16_t systemType, void** body, uint32_t* length)
{
    return pack(list, systemType, body, length, nullptr, 0);
}

int16_t pack(PL_DATADESC* list, uint16_t systemType, void** body, uint32_t* length, const int16_t* head,
             uint32_t headCount)
{
    if (!list || !body || !length || (!head && headCount))
        return kNullArgument;
    const bool native = isNative(systemType);
    if (native) {
        if (const int16_t rc = packNativeFlat(list, head, headCount, body, length); rc != kNotFlat)
            return rc;
    }
    Scratch<PackItem> scratch;
    std::vector<PackItem>& items = scratch.items();
    for (uint32_t i = 0; i < headCount; ++i) {
        PackItem it;
        it.type = PL_SHORT;
        it.value = reinterpret_cast<const unsigned char*>(head + i);
        items.push_back(std::move(it));
    }
    if (const int16_t rc = preparePack(list, items, !native))
        return rc;
    return native ? packNative(items, body, length) : packXdr(items, systemType, body, length);
}

namespace {

// Whether the first `count` items are plain 16-bit numbers; if so their
// values go to `head` (and the caller leaves them out of the list).
bool takeHead(const std::vector<Pending>& items, int16_t* head, uint32_t count)
{
    if (count == 0 || items.size() < count)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const Pending& it = items[i];
        if ((it.type != PL_SHORT && it.type != PL_USHORT) || !it.scalar ||
            (it.flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)))
            return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        __builtin_memcpy(&head[i], items[i].bytes, sizeof head[i]);
    return true;
}

} // namespace

int16_t unpack(PL_DATADESC* list, void* body, uint32_t length, uint16_t systemType)
{
    bool taken = false;
    return unpack(list, body, length, systemType, nullptr, 0, &taken);
}

int16_t unpack(PL_DATADESC* list, void* body, uint32_t length, uint16_t systemType, int16_t* head, uint32_t headCount,
               bool* headTaken)
{
    *headTaken = false;
    if (!list || (!body && length != 0) || (!head && headCount))
        return kNullArgument;
    if (list->first || list->owned)
        return kBadDescriptor;
    if (isNative(systemType)) {
        if (const int16_t rc =
                unpackNativeFlat(list, static_cast<const unsigned char*>(body), length, head, headCount, headTaken);
            rc != kNotFlat) {
            if (rc == kOk)
                list->owned = body;
            return rc;
        }
    }
    Scratch<Pending> scratch;
    std::vector<Pending>& items = scratch.items();
    if (isNative(systemType)) {
        if (const int16_t rc = unpackNative(static_cast<const unsigned char*>(body), length, items))
            return rc;
        const bool taken = takeHead(items, head, headCount);
        if (const int16_t rc = emit(list, items, nullptr, taken ? headCount : 0))
            return rc;
        list->owned = body;
        *headTaken = taken;
        return kOk;
    }

    std::vector<unsigned char> decoded;
    if (const int16_t rc = unpackXdr(static_cast<unsigned char*>(body), length, items, decoded))
        return rc;
    const bool taken = takeHead(items, head, headCount);
    // Even a value of no bytes needs a pointer, or the list would take it
    // for an item without a value.
    bool referenced = false;
    for (const Pending& it : items)
        referenced = referenced || it.inBlock;
    unsigned char* block = nullptr;
    if (referenced) {
        block = static_cast<unsigned char*>(rm_getMem(static_cast<uint32_t>(decoded.size()), nullptr, RM_MEM_PLAIN,
                                                      nullptr, RM_TAG(RM_MOD_RPC_XDR, __LINE__)));
        if (!block)
            return kNoMemory;
        if (!decoded.empty())
            std::memcpy(block, decoded.data(), decoded.size());
    }
    if (const int16_t rc = emit(list, items, block, taken ? headCount : 0)) {
        rm_freeMemory(block, nullptr);
        return rc;
    }
    list->owned = block;
    rm_freeMemory(body, nullptr);
    *headTaken = taken;
    return kOk;
}

} // namespace zvk::wire
