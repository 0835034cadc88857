// The session-number table of the data-manipulation client: one entry per
// session number in use, holding the session's error callback and the
// dictionary-descriptor caches of its databases. Guarded by the numbered
// lock "dd_sem", created on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/numbered_lock.h"
#include "zkrdm32.h"

namespace zvk::rdm {

// A db handle: session in the high half, database in the low half; -1 when
// either half is 0.
constexpr std::int32_t makeDbHandle(std::uint16_t session, std::uint16_t database)
{
    if (session == 0 || database == 0)
        return DB_HANDLE_NONE;
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(session) << 16) | database);
}
constexpr std::uint16_t sessionOf(std::int32_t dbHandle)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(dbHandle) >> 16);
}

// Holds "dd_sem" (created on first use under lock 0) for its lifetime. The
// lock may be entered again by the thread that holds it.
class DdLock {
public:
    DdLock();

private:
    runtime::LazyNumberedLock::Guard guard_;
};

struct ErrorHook {
    DB_ERRCALLBACK callback;
    intptr_t user;
};
// The session's error callback, looked up under "dd_sem"; nothing when the
// session has no entry or no callback.
std::optional<ErrorHook> errorHook(std::uint16_t session);

// A cached descriptor, never changed once cached: the cache and every
// request being built from it hold it by reference count, so closing the
// database or the session frees it only when the last holder lets go.
struct SharedDescriptor {
    std::unique_ptr<PL_ITEM[]> items; // stable address, handed out by d_getDD
    std::uint16_t count = 0;
    std::int32_t size = 0; // bytes of the data, without tail padding
    // For a group (count > 1): pl_calcStruct of the items, computed once
    // when cached: its status and the size with tail padding.
    int16_t packedStatus = S_OKAY;
    std::uint32_t packed = 0;
    // Where the last member ends in that layout: the record's bytes that
    // carry values (see packedExtent).
    std::uint32_t extent = 0;
};
using DescriptorRef = std::shared_ptr<const SharedDescriptor>;

// One cached descriptor as handed out: the cache owns `items`.
struct CachedDescriptor {
    const PL_ITEM* items;
    std::uint16_t count;
    std::int32_t size;
};
// Looks the descriptor of (kind, id) up in the cache of the db handle.
std::optional<CachedDescriptor> findDescriptor(std::int32_t dbHandle, int kind, std::int32_t id);
// The same, taking a reference under "dd_sem": the descriptor stays valid
// when another thread closes the database or the session meanwhile.
DescriptorRef shareDescriptor(std::int32_t dbHandle, int kind, std::int32_t id);
// Copies the descriptor into the cache of the db handle, unless one for
// (kind, id) is there already, and hands out the cached one (and, when
// `shared` is not NULL, a reference to it). S_NOMEMORY when the session
// has no entry or memory runs out; S_NOTFOUND for a kind other than record
// type or field.
int16_t insertDescriptor(std::int32_t dbHandle, int kind, std::int32_t id, const PL_ITEM* items, std::uint16_t count,
                         std::int32_t size, CachedDescriptor& out, DescriptorRef* shared = nullptr);

// Enters a database just opened on its session (d_open, d_iopen and their
// UID forms) with an empty cache, so that a read that names no record type
// knows the session's databases. Nothing happens without a session entry.
void databaseOpened(std::int32_t dbHandle);

// What the cache knows of the records of a session's databases: the size of
// the largest record descriptor cached, and the db handles whose record
// descriptors have not all been fetched yet.
struct SessionRecords {
    std::uint32_t largest = 0;
    std::vector<std::int32_t> incomplete;
};
SessionRecords sessionRecords(std::uint16_t session);
// Notes that every record descriptor of the db handle is cached.
void recordsComplete(std::int32_t dbHandle);

// Clean-up after a database is closed: frees the db handle's cache entry,
// then calls the database-close callback under "dd_sem".
void databaseClosed(std::int32_t dbHandle);
// Clean-up after the server closed every database of a session: empties the
// session's entry as dd_open does, then calls the session-close callback
// under "dd_sem".
void sessionDatabasesClosed(std::uint16_t session);

} // namespace zvk::rdm
