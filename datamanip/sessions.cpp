/*
 * Keeps a process-wide table of session numbers, spread over 127 buckets, where each session node
 * holds its error callback and, per database, caches of record and field descriptors. Every
 * function that reads or changes the table holds DdLock for its whole body. dd_nextSess makes a
 * node, databaseOpened and insertDescriptor add database entries found through the session half of
 * the db handle, and databaseClosed, sessionDatabasesClosed, dd_open and dd_close empty or drop
 * them. The close callbacks set by d_freeDictFcns are then called, still under the lock.
 */
#include "datamanip/sessions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "datamanip/descriptor.h"
#include "runtime/numbered_lock.h"
#include "zkrm32.h"

namespace zvk::rdm {

namespace {

// A session goes to bucket number % 127: sessions 5 and 132 share bucket 5 and are told apart by
// their stored number.
constexpr std::size_t kBuckets = 127;

struct CacheItem {
    std::int32_t id = 0;
    DescriptorRef descriptor;

    CachedDescriptor view() const { return {descriptor->items.get(), descriptor->count, descriptor->size}; }
};

// A released entry stays in its session's vector with handle -1, so entryFor can hand the slot to
// the next database instead of growing the vector.
struct DbEntry {
    std::int32_t dbHandle = DB_HANDLE_NONE; // -1 marks a free entry
    std::vector<CacheItem> records;
    std::vector<CacheItem> fields;
    bool recordsComplete = false; // every record type's descriptor is in `records`

    void release()
    {
        dbHandle = DB_HANDLE_NONE;
        recordsComplete = false;
        records.clear();
        records.shrink_to_fit();
        fields.clear();
        fields.shrink_to_fit();
    }
};

// DbEntry pointers into `databases` stay valid only while the lock is held and no entry is
// appended, since emplace_back may move the vector's storage.
struct SessionNode {
    std::uint16_t number = 0;
    DB_ERRCALLBACK callback = nullptr;
    intptr_t user = 0;
    std::vector<DbEntry> databases;

    void reset()
    {
        databases.clear();
        databases.shrink_to_fit();
        callback = nullptr;
        user = 0;
    }
};

struct Table {
    std::array<std::vector<std::unique_ptr<SessionNode>>, kBuckets> buckets;
    DB_CLOSECALLBACK databaseClose = nullptr;
    DB_SESSCLOSECALLBACK sessionClose = nullptr;

    std::vector<std::unique_ptr<SessionNode>>& bucketOf(std::uint16_t number) { return buckets[number % kBuckets]; }

    SessionNode* find(std::uint16_t number)
    {
        for (auto& node : bucketOf(number))
            if (node->number == number)
                return node.get();
        return nullptr;
    }

    // The node is moved out before the erase, so the caller owns it and decides when it is
    // destroyed.
    std::unique_ptr<SessionNode> unlink(std::uint16_t number)
    {
        auto& bucket = bucketOf(number);
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
            if ((*it)->number == number) {
                std::unique_ptr<SessionNode> node = std::move(*it);
                bucket.erase(it);
                return node;
            }
        }
        return nullptr;
    }

    // The session comes from the handle's high half: handle 0x00030002 looks in session 3. Handle
    // -1 maps to session 0xFFFF, which dd_nextSess never makes, so it finds nothing.
    DbEntry* entryOf(std::int32_t dbHandle)
    {
        SessionNode* node = find(sessionOf(dbHandle));
        if (!node)
            return nullptr;
        for (auto& entry : node->databases)
            if (entry.dbHandle == dbHandle)
                return &entry;
        return nullptr;
    }
};

// Never destroyed: sessions still open when the process ends stay
// reachable, so a leak check at exit does not report them.
Table& table()
{
    static Table* t = new Table();
    return *t;
}

runtime::LazyNumberedLock g_ddSem("dd_sem");

// Any kind other than record or field gives null, which callers turn into no result or S_NOTFOUND.
std::vector<CacheItem>* itemsOf(DbEntry& entry, int kind)
{
    if (kind == DD_KIND_RECORD)
        return &entry.records;
    if (kind == DD_KIND_FIELD)
        return &entry.fields;
    return nullptr;
}

} // namespace

DdLock::DdLock() : guard_(g_ddSem) {}

std::optional<ErrorHook> errorHook(std::uint16_t session)
{
    DdLock lock;
    const SessionNode* node = table().find(session);
    if (!node || !node->callback)
        return std::nullopt;
    return ErrorHook{node->callback, node->user};
}

std::optional<CachedDescriptor> findDescriptor(std::int32_t dbHandle, int kind, std::int32_t id)
{
    DdLock lock;
    DbEntry* entry = table().entryOf(dbHandle);
    if (!entry)
        return std::nullopt;
    const std::vector<CacheItem>* items = itemsOf(*entry, kind);
    if (!items)
        return std::nullopt;
    for (const CacheItem& item : *items)
        if (item.id == id)
            return item.view();
    return std::nullopt;
}

DescriptorRef shareDescriptor(std::int32_t dbHandle, int kind, std::int32_t id)
{
    DdLock lock;
    DbEntry* entry = table().entryOf(dbHandle);
    const std::vector<CacheItem>* list = entry ? itemsOf(*entry, kind) : nullptr;
    if (!list)
        return nullptr;
    for (const CacheItem& item : *list)
        if (item.id == id)
            return item.descriptor;
    return nullptr;
}

namespace {

// The db handle's entry, a free one taken or a new one made when it has
// none. Called under "dd_sem"; may throw std::bad_alloc.
DbEntry& entryFor(SessionNode& node, std::int32_t dbHandle)
{
    if (DbEntry* entry = table().entryOf(dbHandle))
        return *entry;
    // A freed slot is reused before a new entry is appended.
    for (auto& candidate : node.databases) {
        if (candidate.dbHandle == DB_HANDLE_NONE) {
            candidate.dbHandle = dbHandle;
            return candidate;
        }
    }
    DbEntry& entry = node.databases.emplace_back();
    entry.dbHandle = dbHandle;
    return entry;
}

} // namespace

void databaseOpened(std::int32_t dbHandle)
{
    if (dbHandle == DB_HANDLE_NONE)
        return;
    DdLock lock;
    SessionNode* node = table().find(sessionOf(dbHandle));
    if (!node)
        return;
    try {
        // The entry is made for its side effect only; the returned reference is not needed.
        entryFor(*node, dbHandle);
    } catch (const std::bad_alloc&) {
        // Without the entry the database is learnt from its first descriptor.
    }
}

SessionRecords sessionRecords(std::uint16_t session)
{
    SessionRecords out;
    DdLock lock;
    const SessionNode* node = table().find(session);
    if (!node)
        return out;
    for (const DbEntry& entry : node->databases) {
        if (entry.dbHandle == DB_HANDLE_NONE)
            continue;
        for (const CacheItem& item : entry.records)
            out.largest = std::max(out.largest, static_cast<std::uint32_t>(std::max(item.descriptor->size, 0)));
        if (!entry.recordsComplete)
            out.incomplete.push_back(entry.dbHandle);
    }
    return out;
}

void recordsComplete(std::int32_t dbHandle)
{
    DdLock lock;
    if (DbEntry* entry = table().entryOf(dbHandle))
        entry->recordsComplete = true;
}

int16_t insertDescriptor(std::int32_t dbHandle, int kind, std::int32_t id, const PL_ITEM* items, std::uint16_t count,
                         std::int32_t size, CachedDescriptor& out, DescriptorRef* shared)
{
    if (kind != DD_KIND_RECORD && kind != DD_KIND_FIELD)
        return S_NOTFOUND;
    DdLock lock;
    // With no session node there is nowhere to cache, reported as S_NOMEMORY as the header
    // documents.
    SessionNode* node = table().find(sessionOf(dbHandle));
    if (!node)
        return S_NOMEMORY;
    try {
        std::vector<CacheItem>& list = *itemsOf(entryFor(*node, dbHandle), kind);
        for (const CacheItem& item : list) {
            if (item.id == id) { // another thread was first
                out = item.view();
                if (shared)
                    *shared = item.descriptor;
                return S_OKAY;
            }
        }
        auto descriptor = std::make_shared<SharedDescriptor>();
        descriptor->count = count;
        descriptor->size = size;
        // With count 0 this allocates an empty array and copies no bytes.
        descriptor->items.reset(new PL_ITEM[count]);
        std::memcpy(descriptor->items.get(), items, sizeof(PL_ITEM) * count);
        // A single item gets no packed layout: packedStatus stays S_OKAY and packed and extent
        // stay 0.
        if (count > 1) {
            descriptor->packedStatus = pl_calcStruct(descriptor->items.get(), &descriptor->packed, nullptr);
            const std::int64_t extent = packedExtent(descriptor->items.get(), count);
            // A negative extent is stored as 0.
            descriptor->extent = extent < 0 ? 0 : static_cast<std::uint32_t>(extent);
        }
        CacheItem item;
        item.id = id;
        item.descriptor = std::move(descriptor);
        // The view and the shared reference are taken from list.back(), which points at the
        // descriptor now owned by the cache.
        list.push_back(std::move(item));
        out = list.back().view();
        if (shared)
            *shared = list.back().descriptor;
        return S_OKAY;
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }
}

void databaseClosed(std::int32_t dbHandle)
{
    DdLock lock;
    // The callback below runs even when the handle had no entry.
    if (DbEntry* entry = table().entryOf(dbHandle))
        entry->release();
    if (table().databaseClose)
        table().databaseClose(dbHandle);
}

void sessionDatabasesClosed(std::uint16_t session)
{
    DdLock lock;
    if (SessionNode* node = table().find(session))
        node->reset();
    if (table().sessionClose)
        table().sessionClose(session);
}

} // namespace zvk::rdm

using namespace zvk::rdm;

extern "C" {

ZVK_EXPORT uint16_t ZKAPI dd_nextSess(uint16_t start)
{
    DdLock lock;
    Table& t = table();
    // Numbers 1 to 0xFFFE are tried from `start`, with 0 taken as 1, and the first free one is
    // claimed. With 1 and 2 in use, start 0 gives 3. 0xFFFF means no number was free or memory ran
    // out.
    for (uint32_t number = start ? start : 1; number < 0xFFFF; ++number) {
        const auto n = static_cast<uint16_t>(number);
        if (t.find(n))
            continue;
        try {
            auto node = std::make_unique<SessionNode>();
            node->number = n;
            t.bucketOf(n).push_back(std::move(node));
        } catch (const std::bad_alloc&) {
            return 0xFFFF;
        }
        return n;
    }
    return 0xFFFF;
}

// The node and its number stay, but its databases and error callback are dropped.
ZVK_EXPORT void ZKAPI dd_open(uint16_t session)
{
    DdLock lock;
    if (SessionNode* node = table().find(session))
        node->reset();
}

ZVK_EXPORT void ZKAPI dd_close(uint16_t session)
{
    DdLock lock;
    std::unique_ptr<SessionNode> node = table().unlink(session);
    // The node is destroyed under the lock before the session-close callback runs.
    node.reset();
    if (table().sessionClose)
        table().sessionClose(session);
}

ZVK_EXPORT int16_t ZKAPI d_set_dberr(DB_ERRCALLBACK callback, intptr_t user, uint16_t session)
{
    DdLock lock;
    SessionNode* node = table().find(session);
    // Only a session made by dd_nextSess can carry a callback; otherwise S_NOLOGIN.
    if (!node)
        return S_NOLOGIN;
    node->callback = callback;
    node->user = user;
    return S_OKAY;
}

// Either callback may be null, and the close functions then skip that call.
ZVK_EXPORT void ZKAPI d_freeDictFcns(DB_CLOSECALLBACK dbClose, DB_SESSCLOSECALLBACK sessionClose)
{
    DdLock lock;
    table().databaseClose = dbClose;
    table().sessionClose = sessionClose;
}

} // extern "C"
