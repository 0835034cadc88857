// zkof32: values of extension-module calls described by the library's own
// external type codes, converted to and from the runtime's list types, moved
// into em_call, read back with their descriptions, and collected into bind
// lists member by member.
#include "zkof32.h"

#include <cstdarg>
#include <cstring>

#include "zkadm32.h"

namespace {

// External type (index) to list type; 0 where there is none.
constexpr int kListType[DPL_MAX_TYPE + 1] = {
    PL_NOTYPE, PL_CHAR,  PL_DOUBLE, PL_FLOAT,  PL_INT,    PL_LONG,   PL_SHORT, PL_BLOCK,   PL_UCHAR,
    PL_UINT,   PL_ULONG, PL_USHORT, PL_STRUCT, PL_STRUCT, PL_STRING, PL_WCHAR, PL_WSTRING, PL_DBADDR,
};

// List type (index) to external type. The eight- and sixteen-byte types
// have no external code and are reported as type 0.
constexpr uint16_t kExternalType[PL_MAX_TYPE + 1] = {
    0,           DPL_CHAR,  DPL_UCHAR,        DPL_WCHAR, DPL_SHORT,  DPL_USHORT, DPL_INT,
    DPL_UINT,    DPL_LONG,  DPL_ULONG,        DPL_FLOAT, DPL_DOUBLE, DPL_DBADDR, DPL_STRING,
    DPL_WSTRING, DPL_BLOCK, DPL_STRUCT_BEGIN, 0,         0,          0,
};

// Tag passed to every rm_getMem call in this file.
constexpr int32_t kNoTag = 0;

// Masks the code with DPL_TYPE_MASK; listType and listFlags read the type from this and the flag
// bits from the whole code.
unsigned externalType(uint16_t code) { return code & DPL_TYPE_MASK; }

int listType(uint16_t code)
{
    const unsigned type = externalType(code);
    // Codes above DPL_MAX_TYPE give PL_NOTYPE instead of indexing past kListType.
    return type <= DPL_MAX_TYPE ? kListType[type] : PL_NOTYPE;
}

int listFlags(uint16_t code)
{
    int flags = 0;
    if (code & DPL_ARRAY)
        flags |= PL_FLAG_ARRAY;
    if (code & DPL_TAKE)
        flags |= PL_FLAG_TAKE;
    if (code & DPL_NOVALUE)
        flags |= PL_FLAG_NOVALUE;
    // The struct markers are type codes on the external side but flags on the list side.
    if (externalType(code) == DPL_STRUCT_BEGIN)
        flags |= PL_FLAG_GROUP_BEGIN;
    else if (externalType(code) == DPL_STRUCT_END)
        flags |= PL_FLAG_GROUP_END;
    return flags;
}

// One descriptor of a struct description; only the flags a descriptor
// carries (array, group begin and end) are kept.
PL_ITEM listItem(uint16_t code, uint32_t count)
{
    const int keep = PL_FLAG_ARRAY | PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END;
    return PL_ITEM{count, static_cast<uint32_t>(listType(code)), static_cast<uint16_t>(listFlags(code) & keep)};
}

uint16_t externalCode(int type, int flags)
{
    uint16_t code = 0;
    if (type >= 0 && type <= PL_MAX_TYPE)
        code = kExternalType[type];
    // kExternalType maps PL_STRUCT to DPL_STRUCT_BEGIN, so a struct entry without the group-begin
    // flag is reported as DPL_STRUCT_END instead. PL_FLAG_TAKE is not carried back.
    if (type == PL_STRUCT && !(flags & PL_FLAG_GROUP_BEGIN))
        code = DPL_STRUCT_END;
    if (flags & PL_FLAG_ARRAY)
        code |= DPL_ARRAY;
    if (flags & PL_FLAG_NOVALUE)
        code |= DPL_NOVALUE;
    return code;
}

// The description handed out by rpc_getParm and rpc_peekNextParm.
DPLDATAITEM g_item;

// Describes the value at the cursor; false at the end of the list.
bool describeNext(PL_DATADESC* list, int& type, int& flags, uint32_t& size)
{
    if (!list || !list->cursor)
        return false;
    pl_peek(list, &type, nullptr, &flags, &size);
    // Each call overwrites g_item, so a pointer handed out earlier then describes the newest
    // value.
    g_item.type = externalCode(type, flags);
    g_item.size = size;
    return true;
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t ZKAPI rpc_emCall(int16_t module, int16_t function, PL_DATADESC* request, PL_DATADESC** reply,
                                    int16_t* result, uint16_t session)
{
    // If pl_alloc fails, the request is left untouched.
    PL_DATADESC* moved = pl_alloc();
    if (!moved)
        return S_NOMEMORY;
    // The items are moved, not copied: the request's first, last and cursor are cleared, so the
    // caller's list is empty and the items are reachable only through moved. A null request sends
    // an empty list.
    if (request) {
        moved->first = request->first;
        moved->last = request->last;
        moved->cursor = request->cursor;
        request->first = request->last = request->cursor = nullptr;
    }
    return em_call(module, function, moved, reply, result, session);
}

ZVK_EXPORT int16_t ZKAPI rpc_putParm(PL_DATADESC* list, uint16_t code, const void* data, uint32_t count)
{
    // The external code supplies both the list type and the flags, including DPL_TAKE as
    // PL_FLAG_TAKE.
    return pl_put(list, listType(code), listFlags(code), data, count);
}

ZVK_EXPORT int16_t ZKAPI rpc_putStructParmEx(PL_DATADESC* list, const DPLDATAITEM* items, const void* data,
                                             int handOver)
{
    if (!items)
        return S_INVNULL;
    // A description that does not open with a group is a single value described by items[0] alone.
    if (externalType(items[0].type) != DPL_STRUCT_BEGIN)
        return rpc_putParm(list, items[0].type, data, items[0].size);

    // The description runs up to the entry marked last; one that never
    // ends is cut at the longest group a list can hold.
    int depth = 0;
    uint32_t n = 0;
    // Example: BEGIN, INT, CHAR, END|LAST gives depth 1, 1, 1, 0 and breaks at n = 3, so count is
    // 4.
    for (;; ++n) {
        if (n >= PL_MAX_DESCRIPTORS)
            return S_RPCINVDATAITEM;
        const unsigned type = externalType(items[n].type);
        // Type 0 and types above DPL_MAX_TYPE are refused before any memory is taken.
        if (type == 0 || type > DPL_MAX_TYPE)
            return S_RPCINVDATATYPE;
        if (type == DPL_STRUCT_BEGIN)
            ++depth;
        else if (type == DPL_STRUCT_END)
            --depth;
        if (items[n].type & DPL_LAST)
            break;
    }
    if (depth != 0)
        return S_RPCINVDATAITEM;
    const uint32_t count = n + 1;
    // The converted copy exists only for the pl_putStruct call and is freed whatever status that
    // call returns.
    auto* converted = static_cast<PL_ITEM*>(
        rm_getMem(count * static_cast<uint32_t>(sizeof(PL_ITEM)), nullptr, RM_MEM_PLAIN, nullptr, kNoTag));
    if (!converted)
        return S_NOMEMORY;
    for (uint32_t i = 0; i < count; ++i)
        converted[i] = listItem(items[i].type, items[i].size);
    // items[0].size is the count of the outer group.
    const int16_t status = pl_putStruct(list, converted, handOver ? PL_FLAG_TAKE : 0, data, items[0].size);
    rm_freeMemory(converted, nullptr);
    return status;
}

ZVK_EXPORT int16_t ZKAPI rpc_getParm(PL_DATADESC* list, void* destination, DPLDATAITEM** item)
{
    int type = 0;
    int flags = 0;
    uint32_t size = 0;
    // At the end of the list, *item is left as it was.
    if (!describeNext(list, type, flags, size))
        return S_RPCENDOFPARMS;
    if (item)
        *item = &g_item;
    return pl_get(list, destination);
}

ZVK_EXPORT int16_t ZKAPI rpc_peekNextParm(PL_DATADESC* list, DPLDATAITEM** item, uint16_t* code, int* isArray,
                                          uint32_t* count, uint32_t* size)
{
    int type = 0;
    int flags = 0;
    uint32_t bytes = 0;
    if (!describeNext(list, type, flags, bytes))
        return S_RPCENDOFPARMS;
    const bool array = (flags & PL_FLAG_ARRAY) != 0;
    if (item)
        *item = &g_item;
    if (code)
        *code = g_item.type;
    if (isArray)
        *isArray = array ? 1 : 0;
    // A value that is not an array counts as 1.
    if (count)
        *count = array ? bytes : 1;
    if (size)
        *size = bytes;
    return S_OKAY;
}

ZVK_EXPORT int16_t ZKAPI rpc_getNumParms(PL_DATADESC* list, int* count)
{
    // A null count is ignored, and the call always reports S_OKAY.
    if (count)
        *count = pl_count(list);
    return S_OKAY;
}

ZVK_EXPORT int16_t ZKCDECL _rpc_PutParms(PL_DATADESC* list, int /*unused*/, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The second argument is ignored; format and arguments go to pl_printfV unchanged.
    const int16_t status = pl_printfV(list, format, args);
    va_end(args);
    return status;
}

ZVK_EXPORT RPCBINDLIST* ZKAPI rpc_allocBindList(void)
{
    // Zeroed memory starts the bind list with no items, depth 0 and itemCount 0.
    auto* bind = static_cast<RPCBINDLIST*>(rm_getMem(sizeof(RPCBINDLIST), nullptr, RM_MEM_ZERO, nullptr, kNoTag));
    if (!bind)
        return nullptr;
    bind->bind = pl_allocBind();
    // Frees the wrapper when the inner bind list cannot be made, so a failure leaks nothing.
    if (!bind->bind) {
        rm_freeMemory(bind, nullptr);
        return nullptr;
    }
    return bind;
}

ZVK_EXPORT int16_t ZKAPI rpc_bindParm(RPCBINDLIST* bind, uint16_t code, void* destination, uint16_t count)
{
    if (!bind)
        return S_INVNULL;
    const unsigned type = externalType(code);
    // Outside a group, a value that does not open one is bound at once.
    if (bind->depth <= 0 && type != DPL_STRUCT_BEGIN)
        return pl_bind(bind->bind, listType(code), listFlags(code), destination, count);

    // itemCount is 16-bit, so a description stops growing at UINT16_MAX entries.
    if (bind->itemCount == UINT16_MAX)
        return S_RPCINVDATAITEM;
    // The item array grows by one entry per call through copy and free. Example: itemCount 3
    // allocates 4 entries.
    const uint32_t bytes = (bind->itemCount + 1u) * static_cast<uint32_t>(sizeof(PL_ITEM));
    auto* grown = static_cast<PL_ITEM*>(rm_getMem(bytes, nullptr, RM_MEM_PLAIN, nullptr, kNoTag));
    if (!grown)
        return S_NOMEMORY;
    if (bind->items) {
        std::memcpy(grown, bind->items, bind->itemCount * sizeof(PL_ITEM));
        rm_freeMemory(bind->items, nullptr);
    }
    bind->items = grown;
    bind->items[bind->itemCount++] = listItem(code, count);

    if (type == DPL_STRUCT_BEGIN) {
        // Only the outermost begin records the destination, count and flags of the whole group;
        // nested begins only add descriptors.
        if (bind->depth++ == 0) {
            bind->destination = destination;
            bind->count = count;
            bind->flags = listFlags(code) & ~(PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END);
        }
        return S_OKAY;
    }
    // The end that closes the outermost group binds the collected description. itemCount is then
    // reset while the buffer is kept, so the next group's first call replaces it.
    if (type == DPL_STRUCT_END && --bind->depth == 0) {
        const int16_t status = pl_bindStruct(bind->bind, bind->items, bind->flags, bind->destination, bind->count);
        bind->itemCount = 0;
        return status;
    }
    return S_OKAY;
}

ZVK_EXPORT void ZKAPI rpc_freeBindList(RPCBINDLIST* bind)
{
    if (!bind)
        return;
    // Frees the collected items before the inner bind list and the wrapper.
    rm_freeMemory(bind->items, nullptr);
    pl_freeBind(bind->bind);
    rm_freeMemory(bind, nullptr);
}

} // extern "C"
