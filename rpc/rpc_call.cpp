// rpc_call: the one door through which every request reaches the server.
#include <memory>

#include "runtime/owned.h"
#include "rpc/codec/plcodec.h"
#include "rpc/layer.h"
#include "zkncp32.h"
#include "zkrm32.h"
#include "zkrpc32.h"

namespace zvk::rpc {

namespace {

using ListPtr = PlListPtr;
using BlockPtr = RmBlockPtr;

// Reads the item at the cursor as a 16-bit number and moves past it.
// pl_get copies a scalar but hands out a pointer for anything else, so only
// a single short with a value may be read into a short: S_PARMEND when the
// list has no more items, S_RPCPARMMISMATCH for any other item.
int16_t nextShort(PL_DATADESC* list, int16_t* value)
{
    int type = PL_NOTYPE, flags = 0;
    pl_peek(list, &type, nullptr, &flags, nullptr);
    if (type == PL_NOTYPE)
        return S_PARMEND;
    if ((type != PL_SHORT && type != PL_USHORT) || (flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)))
        return S_RPCPARMMISMATCH;
    return pl_get(list, value);
}

// Reads the first value of a reply list as a 16-bit number without moving
// past it for good. False when there is none or it is not an integer.
bool peekFirstNumber(PL_DATADESC* list, uint16_t* value)
{
    int type = 0, flags = 0;
    uint32_t size = 0;
    pl_seek(list, 0, 0);
    if (pl_peek(list, &type, nullptr, &flags, &size) != S_OKAY || (flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)))
        return false;
    unsigned char bytes[8] = {};
    switch (type) {
    case PL_SHORT:
    case PL_USHORT:
    case PL_INT:
    case PL_UINT:
    case PL_LONG:
    case PL_ULONG:
        break;
    default:
        return false;
    }
    if (pl_get(list, bytes) != S_OKAY)
        return false;
    pl_seek(list, 0, 0);
    uint16_t low;
    static_assert(sizeof low == 2);
    __builtin_memcpy(&low, bytes, 2); // little-endian: the low half comes first
    *value = low;
    return true;
}

// One exchange on an open record: [module, function, inputs] out,
// [status, result, outputs] back.
int16_t exchange(Record& record, int16_t module, int16_t function, ListPtr in, ListPtr* reply, int16_t* result)
{
    // Module and function go in front of the inputs, packed straight from
    // here rather than put into the list first.
    PL_DATADESC none{};
    const int16_t head[2] = {module, function};
    void* request = nullptr;
    uint32_t requestLength = 0;
    if (int16_t rc = wire::pack(in ? in.get() : &none, record.remoteSysType, &request, &requestLength, head, 2);
        rc != S_OKAY)
        return rc;
    in.reset();
    BlockPtr requestBlock(request);

    void* body = nullptr;
    uint32_t bodyLength = 0;
    const int16_t sent = n_trans(request, requestLength, &body, &bodyLength, record.connection);
    requestBlock.reset();
    if (sent != S_OKAY) {
        record.state = State::Lost;
        if (!connectionSurvives(sent))
            record.connection = nullptr; // the network layer has released it
        return sent;
    }
    BlockPtr bodyBlock(body);

    ListPtr out(pl_alloc());
    if (!out)
        return S_NOMEMORY;
    // Status and result, when they are plain 16-bit numbers as they should
    // be, are read straight from the body and never enter the list.
    int16_t replyHead[2] = {};
    bool headTaken = false;
    if (int16_t rc = wire::unpack(out.get(), body, bodyLength, record.remoteSysType, replyHead, 2, &headTaken);
        rc != S_OKAY)
        return rc;
    bodyBlock.release(); // the list owns it now (or has released it)

    if (headTaken) {
        if (replyHead[0] != S_OKAY)
            return replyHead[0];
        *result = replyHead[1];
        *reply = std::move(out);
        return S_OKAY;
    }
    // Otherwise the items are read one by one, for the status each case
    // calls for.
    pl_seek(out.get(), 0, 0);
    int16_t status = 0;
    if (int16_t rc = nextShort(out.get(), &status); rc != S_OKAY)
        return rc;
    if (status != S_OKAY)
        return status;
    int16_t functionResult = 0;
    if (int16_t rc = nextShort(out.get(), &functionResult); rc != S_OKAY)
        return rc;
    *result = functionResult;
    pl_seek(out.get(), 0, 0);
    pl_del(out.get());
    pl_del(out.get());
    pl_seek(out.get(), 0, 0);
    *reply = std::move(out);
    return S_OKAY;
}

// A call of module 0 made for the caller while it holds its call lock (the
// look-ups and releases of module numbers): the same request that a nested
// rpc_call with flags 0 on the session would send, on the record that the
// caller holds, without taking lock 0 again or finding the record anew.
int16_t systemCall(Record& record, uint16_t session, int16_t function, const char* format, const char* name,
                   int16_t number, ListPtr* reply, int16_t* result)
{
    ListPtr in(pl_alloc());
    if (!in)
        return S_NOMEMORY;
    int16_t rc = name ? pl_printf(in.get(), format, name, static_cast<unsigned>(session))
                      : pl_printf(in.get(), format, static_cast<int>(number), static_cast<unsigned>(session));
    if (rc != S_OKAY)
        return rc;
    if (record.state == State::Lost)
        return S_SESDISCON;
    ListPtr discard;
    return exchange(record, RPC_MODULE_SYSTEM, function, std::move(in), reply ? reply : &discard, result);
}

// Resolves a module name on the server: function 2 asks whether it can be
// used, function 4 gives its number.
int16_t lookUpModule(Record& record, uint16_t session, const char* name, int16_t* cache)
{
    int16_t result = 0;
    int16_t rc = systemCall(record, session, 2, "%s%hu", name, 0, nullptr, &result);
    if (rc != S_OKAY)
        return rc;
    if (result != S_OKAY)
        return result;
    ListPtr reply;
    rc = systemCall(record, session, 4, "%s%hu", name, 0, &reply, &result);
    if (rc != S_OKAY)
        return rc;
    int16_t number = -1;
    if (int16_t got = nextShort(reply.get(), &number); got != S_OKAY)
        return got;
    if (result != S_OKAY)
        return result;
    *cache = number;
    return S_OKAY;
}

void releaseModule(Record& record, uint16_t session, int16_t number)
{
    int16_t result = 0;
    if (systemCall(record, session, 5, "%hd%hu", nullptr, number, nullptr, &result) == S_OKAY)
        systemCall(record, session, 3, "%hd%hu", nullptr, number, nullptr, &result);
}

// Ends a session: closes the connection it still owns, takes the record out
// of the table and releases it; the use count it held is given back when
// the call leaves its call lock (lock 0, which guards the count, comes
// before the call lock in the lock order).
void closeSession(std::unique_ptr<Record> record, CallLock& lock)
{
    if (record->connection)
        n_logout(record->connection);
    record->connection = nullptr;
    removeSession(record.get());
    record.reset();
    lock.giveBackOnExit();
}

// Steps 2 to 9 of a call, under the session's call lock (taken here, left
// when this returns, together with the use counts the call gives back).
// `opened` is the record of a flag-1 call; without one the session is
// pinned for the call's length, or the call fails with S_NOLOGIN.
int16_t callLocked(RPC_DATA_* call, uint16_t session, std::unique_ptr<Record> opened, ListPtr in, PL_DATADESC** out,
                   int16_t* result, CallLock& lock)
{
    const uint16_t flags = call->flags;
    if (!opened && !lock.pinned())
        return S_NOLOGIN;
    // Without its call lock a call would race others on the connection, so
    // a lock that cannot be had fails the call instead.
    Record* record = opened ? opened.get() : lock.record();
    if (!lock.held() || !record) {
        if (opened)
            closeSession(std::move(opened), lock);
        return lock.held() ? S_NOLOGIN : S_NOMEMORY;
    }

    bool close = (flags & RPC_FLAG_CLOSE) != 0;
    int16_t status = S_OKAY;
    ListPtr reply;

    if (flags & RPC_FLAG_RELEASE) {
        for (int16_t* cache : {&record->qvrdm, &record->qvuapi}) {
            if (*cache != -1)
                releaseModule(*record, session, *cache);
            *cache = -1;
        }
    }

    if (record->state == State::Lost) {
        status = S_SESDISCON;
    } else {
        struct Symbolic {
            int16_t id;
            const char* name;
            int16_t* cache;
        };
        for (const Symbolic& m : {Symbolic{RPC_MODULE_QVRDM, "_qvrdm", &record->qvrdm},
                                  Symbolic{RPC_MODULE_QVUAPI, "_qvuapi", &record->qvuapi}}) {
            if (status != S_OKAY || call->module != m.id)
                continue;
            if (*m.cache == -1)
                status = lookUpModule(*record, session, m.name, m.cache);
            if (status == S_OKAY)
                call->module = *m.cache;
        }
        if (status == S_OKAY)
            status = exchange(*record, call->module, call->function, std::move(in), &reply, result);
    }
    in.reset();

    if (status != S_OKAY && (flags & RPC_FLAG_OPEN))
        close = true; // a failed call that opened the connection takes it down again

    if (flags & RPC_FLAG_LOGIN) {
        uint16_t confirmed = 0;
        if (status != S_OKAY) {
            close = true;
        } else if (peekFirstNumber(reply.get(), &confirmed)) {
            call->session = static_cast<int16_t>(confirmed);
            if (*result != S_OKAY) {
                close = true;
            } else if (opened && !close) {
                // A login that also closes never enters the table: nobody
                // else may reach a record that is about to go.
                if (enterSession(opened.get(), confirmed, kEnterWaitMs)) {
                    // From here on the table owns the record, and a call on
                    // the confirmed number (under another call lock) may
                    // use or end it: this call does not touch it again.
                    opened.release();
                    record = nullptr;
                } else {
                    status = S_SESSINUSE; // an earlier session with that number never went away
                    close = true;
                }
            }
        } else {
            close = true;
        }
        if (close)
            call->flags |= RPC_FLAG_CLOSE;
    }

    if (status != S_OKAY)
        reply.reset();

    if (opened) {
        // A call that opened a connection keeps the record only when it
        // entered the table.
        closeSession(std::move(opened), lock);
    } else if (close && record) {
        // The record of a session found in the table: only a call holding
        // this session's lock removes it, so it is still ours.
        closeSession(std::unique_ptr<Record>(record), lock);
    }

    if (out && status == S_OKAY)
        *out = reply.release();
    return status;
}

} // namespace

} // namespace zvk::rpc

using namespace zvk::rpc;

extern "C" ZVK_EXPORT int16_t rpc_call(RPC_DATA_* call, PL_DATADESC* inList, PL_DATADESC** out, int16_t* result)
{
    ListPtr in(inList);
    if (out)
        *out = nullptr;
    if (!call)
        return S_INVNULL;
    int16_t localResult = 0;
    if (!result)
        result = &localResult;

    const uint16_t session = static_cast<uint16_t>(call->session);
    std::unique_ptr<Record> opened; // the record of a flag-1 call until it is handed on
    if (call->flags & RPC_FLAG_OPEN) {
        if (int16_t rc = startLayer(); rc != S_OKAY)
            return rc;
        void* connection = nullptr;
        if (int16_t rc = n_login(call->alias, &connection); rc != S_OKAY) {
            stopLayer();
            return rc;
        }
        opened.reset(new (std::nothrow) Record);
        if (!opened) {
            n_logout(connection);
            stopLayer();
            return S_NOMEMORY;
        }
        opened->connection = connection;
        opened->session = session;
        n_getRemoteSysType(connection, &opened->remoteSysType);
        opened->state = State::Open;
        CallLock lock(session);
        return callLocked(call, session, std::move(opened), std::move(in), out, result, lock);
    }
    CallLock lock(session, CallLock::pin);
    return callLocked(call, session, nullptr, std::move(in), out, result, lock);
}
