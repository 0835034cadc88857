#include "rpc/layer.h"

#include <array>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/lock.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace zvk::rpc {

namespace {

constexpr std::size_t kBuckets = 101;

struct LayerState {
    int useCount = 0;
    bool started = false;
    std::int16_t sessHashSem = -1;
    // Raised under "sessHashSem" at every change of the table (tableChanges).
    std::atomic<std::uint64_t> changes{0};
    // Session table: buckets keyed by session number mod 101, newest first.
    std::array<std::vector<Record*>, kBuckets> buckets;
};

// Never destroyed: the records of sessions still open when the process
// ends stay reachable, so a leak check at exit does not report them.
LayerState& state()
{
    static LayerState* s = new LayerState();
    return *s;
}

class TableLock : public runtime::NumberedLockGuard {
public:
    TableLock() : NumberedLockGuard(state().sessHashSem) {}
};

} // namespace

int16_t startLayer()
{
    GlobalLock guard;
    LayerState& s = state();
    if (s.useCount <= 0) {
        if (const int16_t rc = n_init(); rc != S_OKAY)
            return rc; // the count stays as it was, so the next call tries again
        const int16_t id = rm_syncCreate("sessHashSem", 1, 0);
        if (id < 0) {
            n_term();
            return id;
        }
        s.sessHashSem = id;
        s.started = true;
        s.useCount = 0;
    }
    ++s.useCount;
    return S_OKAY;
}

void stopLayer()
{
    GlobalLock guard;
    stopLayerLocked();
}

void stopLayerLocked()
{
    LayerState& s = state();
    if (--s.useCount > 0)
        return;
    s.useCount = 0;
    if (!s.started)
        return;
    rm_syncDelete(s.sessHashSem);
    s.sessHashSem = -1;
    n_term();
    s.started = false;
}

namespace {

Record* findLocked(std::uint16_t session)
{
    for (Record* r : state().buckets[session % kBuckets])
        if (r->session == session && r->state != State::Unusable)
            return r;
    return nullptr;
}

} // namespace

bool pinSession(std::uint16_t session)
{
    // Lock 0 keeps the layer (and "sessHashSem") from stopping meanwhile.
    GlobalLock guard;
    return pinLocked(session);
}

bool pinLocked(std::uint16_t session)
{
    Sighting sighting;
    return pinLocked(session, sighting);
}

bool pinLocked(std::uint16_t session, Sighting& sighting)
{
    LayerState& s = state();
    if (!s.started)
        return false;
    {
        TableLock lock;
        Record* found = findLocked(session);
        if (!found)
            return false;
        sighting = {found, s.changes.load(std::memory_order_relaxed)};
    }
    ++s.useCount;
    return true;
}

std::uint64_t tableChanges() { return state().changes.load(std::memory_order_acquire); }

Record* findSession(std::uint16_t session)
{
    TableLock lock;
    return findLocked(session);
}

bool enterSession(Record* record, std::uint16_t session, unsigned waitMs)
{
    // A live record with the same number may still be on its way out (its
    // logout running on another thread); wait for it, but not forever.
    for (unsigned waited = 0;; ++waited) {
        {
            TableLock lock;
            auto& bucket = state().buckets[session % kBuckets];
            bool busy = false;
            for (Record* r : bucket)
                busy = busy || (r->session == session && r->state != State::Unusable);
            if (!busy) {
                record->session = session;
                bucket.insert(bucket.begin(), record);
                record->inTable = true;
                state().changes.fetch_add(1, std::memory_order_release);
                return true;
            }
        }
        if (waited >= waitMs)
            return false;
        rm_sleep(1);
    }
}

void removeSession(Record* record)
{
    if (!record->inTable)
        return;
    TableLock lock;
    auto& bucket = state().buckets[record->session % kBuckets];
    std::erase(bucket, record);
    record->inTable = false;
    state().changes.fetch_add(1, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Call locks. An entry lives while some call of its session runs or waits;
// the last user removes it.

struct CallLock::Entry {
    platform::CriticalSection lock;
    int users = 0;
};

namespace {

using CallLockTable = std::unordered_map<std::uint16_t, std::unique_ptr<CallLock::Entry>>;

// Under lock 0: the entries of the sessions with a call running or waiting,
// and of up to kIdle sessions without one, so that the next call of a busy
// session finds its entry where it was; beyond that an entry goes when its
// last user leaves, and a few of those (table node and entry together) are
// kept as spares, so that a call on an idle session allocates nothing.
struct CallLocks {
    static constexpr std::size_t kIdle = 64;
    static constexpr std::size_t kSpares = 8;
    CallLockTable table;
    std::vector<CallLockTable::node_type> spares;
};

CallLocks& callLocks()
{
    static CallLocks locks;
    return locks;
}

} // namespace

CallLock::CallLock(std::uint16_t session) : session_(session)
{
    {
        GlobalLock guard;
        if (!join())
            return;
    }
    entry_->lock.enter();
}

CallLock::CallLock(std::uint16_t session, PinTag) : session_(session)
{
    {
        GlobalLock guard;
        if (!pinLocked(session, sighting_))
            return;
        pinned_ = true;
        if (!join())
            return;
    }
    entry_->lock.enter();
}

// Under lock 0: becomes a user of the session's entry, made (or taken from
// the spares) when it has none.
bool CallLock::join()
{
    CallLocks& locks = callLocks();
    auto found = locks.table.find(session_);
    if (found == locks.table.end()) {
        try {
            if (locks.spares.empty()) {
                found = locks.table.emplace(session_, std::make_unique<Entry>()).first;
            } else {
                CallLockTable::node_type node = std::move(locks.spares.back());
                locks.spares.pop_back();
                node.key() = session_;
                found = locks.table.insert(std::move(node)).position;
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    entry_ = found->second.get();
    ++entry_->users;
    return true;
}

CallLock::~CallLock()
{
    if (entry_)
        entry_->lock.exit();
    if (!entry_ && !pinned_ && stops_ == 0)
        return;
    GlobalLock guard;
    if (entry_ && --entry_->users == 0 && callLocks().table.size() > CallLocks::kIdle) {
        CallLocks& locks = callLocks();
        CallLockTable::node_type node = locks.table.extract(session_);
        if (locks.spares.size() < CallLocks::kSpares) {
            try {
                locks.spares.push_back(std::move(node));
            } catch (const std::bad_alloc&) {
                // the node is released here
            }
        }
    }
    // The use counts this call gave back: its pin and any it was handed.
    for (int n = stops_ + (pinned_ ? 1 : 0); n > 0; --n)
        stopLayerLocked();
}

} // namespace zvk::rpc
