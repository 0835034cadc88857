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
    LayerState& s = state();
    if (!s.started)
        return false;
    {
        TableLock lock;
        if (!findLocked(session))
            return false;
    }
    ++s.useCount;
    return true;
}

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
}

// ---------------------------------------------------------------------------
// Call locks. An entry lives while some call of its session runs or waits;
// the last user removes it.

struct CallLock::Entry {
    platform::CriticalSection lock;
    int users = 0;
};

namespace {
std::unordered_map<std::uint16_t, std::unique_ptr<CallLock::Entry>>& callLocks()
{
    static std::unordered_map<std::uint16_t, std::unique_ptr<CallLock::Entry>> table;
    return table;
}
} // namespace

CallLock::CallLock(std::uint16_t session) : session_(session)
{
    {
        GlobalLock guard;
        try {
            auto& slot = callLocks()[session];
            if (!slot)
                slot = std::make_unique<Entry>();
            entry_ = slot.get();
            ++entry_->users;
        } catch (const std::bad_alloc&) {
            entry_ = nullptr;
            return;
        }
    }
    entry_->lock.enter();
}

CallLock::~CallLock()
{
    if (!entry_)
        return;
    entry_->lock.exit();
    GlobalLock guard;
    if (--entry_->users == 0)
        callLocks().erase(session_);
}

} // namespace zvk::rpc
