// Internal state of the RPC layer: the use count that starts and stops the
// network layer, the session table and the per-session call locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/numbered_lock.h"
#include "zkrpc32.h"

namespace zvk::rpc {

// Session record states.
enum class State : std::uint32_t {
    Unusable = 0, // never handed to a call
    Lost = 1,     // the connection broke: calls fail with -2009 until the session ends
    Open = 2,
};

// One record per connection opened by a call with flag 1.
struct Record {
    void* connection = nullptr; // owned while not NULL: closed when the session ends
    // Changed by the call that holds the session's call lock, read by
    // look-ups of other threads under "sessHashSem" only.
    std::atomic<State> state{State::Unusable};
    std::uint16_t remoteSysType = 0; // 0: native wire form, else XDR
    std::uint16_t session = 0;
    std::int16_t qvrdm = -1;  // cached module number of "_qvrdm"
    std::int16_t qvuapi = -1; // cached module number of "_qvuapi"
    bool inTable = false;
};

// Lock slot 0 of the runtime: guards the use count and the call-lock table.
// It comes first in the lock order, so it is never taken while a call lock
// is held, and it is never held while a server is awaited.
using GlobalLock = runtime::GlobalLockGuard;

// Use count of the layer: the first start brings up the network layer, the
// last stop takes it down. Both take lock 0: never call them with a call
// lock held.
int16_t startLayer();
void stopLayer();
void stopLayerLocked(); // the same, for a caller that holds lock 0

// Takes one use count for a call on a session found in the table (a live
// record with this number), so that the layer and "sessHashSem" stay while
// the call waits for and holds its call lock; false when the layer is not
// started or no such record exists. Released with stopLayer once the call
// lock is left.
bool pinSession(std::uint16_t session);
bool pinLocked(std::uint16_t session); // the same, for a caller that holds lock 0

// The session table's change count: raised under "sessHashSem" whenever a
// record enters or leaves the table. A record found while the count read
// `seen` is still in the table as long as the count still reads `seen`.
struct Sighting {
    Record* record = nullptr;
    std::uint64_t seen = 0;
};
// pinLocked, noting the record it found.
bool pinLocked(std::uint16_t session, Sighting& sighting);
std::uint64_t tableChanges();

// Session table (guarded by "sessHashSem" inside). The caller keeps the
// layer started (a pin, or the use count of a record it opened); none of
// these takes lock 0.
Record* findSession(std::uint16_t session); // a record whose state is not Unusable
bool enterSession(Record* record, std::uint16_t session, unsigned waitMs);
void removeSession(Record* record); // no-op when it never entered

// The call lock of a session number: held for a whole call, re-entrant, and
// released with its last user, so any number of sessions over the process's
// life keeps every call serialised without using a slot of the lock table.
//
// A call on a session of the table pins it and takes its call lock in one
// hold of lock 0 (the PinTag constructor), and gives back its use counts
// when it leaves the lock, in one hold again: the pin, and those handed to
// giveBackOnExit (a session it closed).
class CallLock {
public:
    struct PinTag {};
    static constexpr PinTag pin{};

    explicit CallLock(std::uint16_t session);
    // pinSession and then the lock; pinned() says whether the pin was had
    // (false: no such session, and no lock either).
    CallLock(std::uint16_t session, PinTag);
    ~CallLock();
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;
    bool held() const { return entry_ != nullptr; }
    bool pinned() const { return pinned_; }
    // The session's record (a live one, as findSession finds it), for a
    // pinned call that holds the lock. A record leaves the table only by a
    // call holding its session's lock, so when the table has not changed
    // since the pin, the record the pin found is still the one.
    Record* record() const
    {
        if (sighting_.record && tableChanges() == sighting_.seen)
            return sighting_.record;
        return findSession(session_);
    }
    void giveBackOnExit() { ++stops_; }

    struct Entry;

private:
    bool join();

    Entry* entry_ = nullptr;
    Sighting sighting_;
    std::uint16_t session_;
    bool pinned_ = false;
    int stops_ = 0;
};

// Errors of n_trans that it returns before touching the connection, or
// after an encryption failure that leaves the connection open (and busy).
// Every other failure of an exchange has already closed and released the
// connection inside the network layer.
inline bool connectionSurvives(int16_t status)
{
    return status == S_NCPENCERROR || status == S_NCPINVSTATE || status == S_INVSESSID || status == S_SESSINUSE;
}

// How long a login waits for a live record with the confirmed number to go.
inline constexpr unsigned kEnterWaitMs = 5000;

} // namespace zvk::rpc
