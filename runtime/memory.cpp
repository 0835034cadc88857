// Tagged memory and the numbered lock table.
//
// Every library allocates through here so that a block allocated by one
// library can be released by another. The tag names the allocating place
// (module x 100000 + line); it is accepted and not stored.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/lock.h"
#include "platform/system.h"
#include "zkrm32.h"

extern "C" {

ZVK_EXPORT void* rm_getMem(uint32_t size, void* /*pool*/, int mode, const void* source, int32_t /*tag*/)
{
    switch (mode) {
    case RM_MEM_PLAIN:
        return std::malloc(size ? size : 1);
    case RM_MEM_ZERO:
        return std::calloc(1, size ? size : 1);
    case RM_MEM_STRDUP: {
        if (!source)
            return nullptr;
        const std::size_t n = std::strlen(static_cast<const char*>(source)) + 1;
        void* p = std::malloc(n);
        if (p)
            std::memcpy(p, source, n);
        return p;
    }
    case RM_MEM_COPY: {
        if (!source && size)
            return nullptr;
        void* p = std::malloc(size ? size : 1);
        if (p && size)
            std::memcpy(p, source, size);
        return p;
    }
    default:
        return nullptr;
    }
}

ZVK_EXPORT void* rm_extendMem(void* block, uint32_t size, void* /*pool*/, int mode, uint32_t grow, int32_t /*tag*/)
{
    void* p = std::realloc(block, size ? size : 1);
    if (!p)
        return nullptr; // the old block stays valid
    if (mode != 0 && grow != 0) {
        const uint32_t n = grow < size ? grow : size;
        std::memset(static_cast<char*>(p) + (size - n), 0, n);
    }
    return p;
}

ZVK_EXPORT void rm_freeMemory(const void* block, void* /*pool*/) { std::free(const_cast<void*>(block)); }

ZVK_EXPORT void rm_zFreeMemory(void* slot, void* /*pool*/)
{
    if (!slot)
        return;
    void** p = static_cast<void**>(slot);
    std::free(*p);
    *p = nullptr;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The lock table: 64 slots, slot 0 is the process-wide lock and guards the
// table. Entering, leaving and deleting take no table lock; the slots are
// atomic so that a lookup never reads a half-written pointer.
//
// Lock order of the whole stack. A thread holding a lock takes only locks
// further down this list (re-entering one it holds is allowed):
//   1. lock 0, the global lock: this table, the RPC layer's use count and
//      call-lock table, the lazy creation of the libraries' numbered locks;
//   2. a session's call lock (RPC layer), held across the session's
//      exchange with the server, so around the network layer's calls;
//   3. the upper libraries' numbered table locks: "sessHashSem" (RPC
//      sessions), "dd_sem" (descriptor cache) before "dictSem" (dictionary
//      registry) before the registry's reader lock;
//   4. the network layer's own locks (netlayer/core.cpp): its start lock,
//      then the transports' start locks; its connection-list guard (a mutex
//      of its own, SessLock; no slot of this table is entered for it); the
//      TCP/IP cache guard with "infoSem" inside it. "sessSem" and "infoSem"
//      are slots of this table that only the network layer creates: "sessSem"
//      is only kept taken, never entered; "infoSem" is always innermost,
//      nothing taken inside;
//   5. leaves, taken under any of the above with nothing taken inside: the
//      INI cache and local environment mutexes of this library.
// rm_syncCreate enters lock 0, so it is called with no lock held but lock 0
// itself: a lock is never created while any other lock is held.
// The libraries above take these locks through runtime/numbered_lock.h
// (its lazily made lock keeps to this rule).

namespace {

using zvk::platform::CriticalSection;

struct LockTable {
    std::atomic<CriticalSection*> slots[RM_MAX_LOCKS] = {};
    // Guards the search for an empty slot once slot 0 has been deleted, so
    // that rm_syncCreate never enters a lock that is gone.
    std::mutex spare;

    LockTable() { slots[0].store(new CriticalSection, std::memory_order_release); }
    ~LockTable()
    {
        for (auto& s : slots)
            delete s.exchange(nullptr);
    }

    CriticalSection* at(int16_t id) const
    {
        // An id above 63, taken as unsigned, covers every negative id too,
        // so a caller that kept a failed create's status runs unlocked.
        if (static_cast<uint16_t>(id) >= RM_MAX_LOCKS)
            return nullptr;
        return slots[id].load(std::memory_order_acquire);
    }
};

// Created when the library is loaded, destroyed when it is unloaded.
LockTable g_locks;

} // namespace

extern "C" {

ZVK_EXPORT int16_t rm_syncCreate(const char* /*name*/, int16_t, int16_t)
{
    std::unique_lock<CriticalSection> global;
    std::unique_lock<std::mutex> spare;
    if (CriticalSection* slot0 = g_locks.at(0))
        global = std::unique_lock(*slot0);
    else
        spare = std::unique_lock(g_locks.spare);
    for (int16_t id = 1; id < RM_MAX_LOCKS; ++id) {
        if (g_locks.slots[id].load(std::memory_order_relaxed))
            continue;
        auto* cs = new (std::nothrow) CriticalSection;
        if (!cs)
            return S_NOMEMORY;
        g_locks.slots[id].store(cs, std::memory_order_release);
        return id;
    }
    return S_INSUFFNETRES;
}

ZVK_EXPORT void rm_syncEnterExcl(int16_t id)
{
    if (CriticalSection* cs = g_locks.at(id))
        cs->enter();
}

ZVK_EXPORT void rm_syncExitExcl(int16_t id)
{
    if (CriticalSection* cs = g_locks.at(id))
        cs->exit();
}

ZVK_EXPORT void rm_syncDelete(int16_t id)
{
    if (static_cast<uint16_t>(id) >= RM_MAX_LOCKS)
        return;
    delete g_locks.slots[id].exchange(nullptr, std::memory_order_acq_rel);
}

ZVK_EXPORT void rm_sleep(uint32_t ms) { zvk::platform::sleepMs(ms); }

ZVK_EXPORT int rm_GetComputerName(char* buffer, uint32_t* size)
{
    if (!buffer || !size)
        return 0;
    const std::string name = zvk::platform::computerName();
    if (name.empty())
        return 0;
    if (*size < name.size() + 1) {
        *size = static_cast<uint32_t>(name.size() + 1);
        return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<uint32_t>(name.size());
    return 1;
}

} // extern "C"
