// Server ping and the lists of configured servers and transports: they work
// without a session, straight on the network layer.
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "rpc/layer.h"
#include "zkncp32.h"
#include "zkrm32.h"
#include "zkrpc32.h"

using namespace zvk::rpc;

namespace {

constexpr uint32_t kMinRandomSize = 5;
constexpr uint32_t kMaxRandomSize = 200000;

int16_t report(RPC_PING_CALLBACK callback, void* user, int16_t error, uint32_t trip, uint32_t sent, uint32_t received)
{
    return callback ? callback(error, trip, sent, received, user) : 1;
}

// One trip: a packet whose first four bytes are 0 and whose other bytes hold
// the low byte of its size must come back unchanged.
int16_t trip(void*& connection, uint32_t size, std::vector<unsigned char>& packet, uint32_t* received)
{
    packet.assign(size, static_cast<unsigned char>(size));
    std::memset(packet.data(), 0, 4);
    void* reply = nullptr;
    uint32_t replyLength = 0;
    *received = 0;
    const int16_t rc = n_trans(packet.data(), size, &reply, &replyLength, connection);
    if (rc != S_OKAY) {
        if (!connectionSurvives(rc))
            connection = nullptr; // the network layer closed it
        return rc;
    }
    *received = replyLength;
    const bool same = replyLength == size && std::memcmp(reply, packet.data(), size) == 0;
    rm_freeMemory(reply, nullptr);
    return same ? S_OKAY : S_NINTERR;
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t rpc_ping(const char* alias, uint32_t count, uint32_t size, RPC_PING_CALLBACK callback, void* user)
{
    if (size != 0 && size < 4)
        return S_INVPARM;
    if (int16_t rc = startLayer(); rc != S_OKAY)
        return rc;
    void* connection = nullptr;
    if (int16_t rc = n_login(alias, &connection); rc != S_OKAY) {
        stopLayer();
        report(callback, user, rc, 0, 0, 0);
        return rc;
    }

    std::mt19937 random(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<uint32_t> randomSize(kMinRandomSize, kMaxRandomSize);
    std::vector<unsigned char> packet;
    int16_t error = S_OKAY;
    for (uint32_t n = 1; n <= count; ++n) {
        const uint32_t tripSize = size ? size : randomSize(random);
        uint32_t received = 0;
        error = trip(connection, tripSize, packet, &received);
        if (report(callback, user, error, n, tripSize, received) == 0 || error != S_OKAY || !connection)
            break;
    }
    if (connection)
        n_logout(connection);
    stopLayer();
    return error;
}

} // extern "C"

namespace {

// Both lists: start the network layer unless it runs already, ask how many
// there are, fill what fits. Lock 0 is held throughout, as around the use
// count: otherwise a first session starting meanwhile would find the layer
// started by the list (and fail with -2000), or lose it to the list's n_term.
template <typename Record, typename CountFn, typename DataFn>
int16_t showList(Record* records, uint32_t* count, std::size_t stride, CountFn countFn, DataFn dataFn)
{
    if (!count)
        return S_INVNULL;
    GlobalLock guard;
    const int16_t init = n_init();
    if (init != S_OKAY && init != S_NCPINVSTATE)
        return init;
    const bool startedHere = init == S_OKAY;
    auto finish = [&](int16_t rc) {
        if (startedHere)
            n_term();
        return rc;
    };

    uint32_t available = 0;
    if (int16_t rc = countFn(&available); rc != S_OKAY)
        return finish(rc);
    if (*count == 0) {
        *count = available;
        return finish(S_MORE_DATA);
    }
    if (!records)
        return finish(S_INVNULL);
    const uint32_t wanted = *count < available ? *count : available;
    auto* base = reinterpret_cast<unsigned char*>(records);
    for (uint32_t i = 0; i < wanted; ++i)
        if (int16_t rc = dataFn(i, reinterpret_cast<Record*>(base + i * stride)); rc != S_OKAY)
            return finish(rc);
    *count = wanted;
    return finish(wanted < available ? S_MORE_DATA : S_OKAY);
}

// Runs `fn` on the connection of a live session under its call lock, with
// the layer pinned until the lock is left (lock 0 before the call lock).
template <typename Fn>
int16_t onConnection(uint16_t session, Fn fn)
{
    if (!pinSession(session))
        return S_NOLOGIN;
    int16_t rc = S_NOLOGIN;
    {
        CallLock lock(session);
        Record* record = findSession(session);
        if (!lock.held())
            rc = S_NOMEMORY;
        else if (record && record->connection)
            rc = fn(record->connection);
        else if (record)
            rc = S_SESDISCON; // lost, its connection already released: as every call of it
    }
    stopLayer();
    return rc;
}

int16_t countAliases(uint32_t* n) { return n_getNumAliases(n); }
int16_t countTransports(uint32_t* n) { return n_getNumTransports(n); }

} // namespace

extern "C" {

ZVK_EXPORT int16_t rpc_showServers(ALIAS_INFO* records, uint32_t* count)
{
    return showList(records, count, ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES), countAliases, n_getAliasData);
}

ZVK_EXPORT int16_t rpc_showTransports(TRANSPORT_INFO* records, uint32_t* count)
{
    return showList(records, count, sizeof(TRANSPORT_INFO), countTransports, n_getTransportData);
}

ZVK_EXPORT int16_t rpc_setTimeout(uint16_t value, uint16_t session)
{
    return onConnection(session, [value](void* connection) { return n_setTimeout(connection, value); });
}

ZVK_EXPORT int16_t rpc_getTimeout(uint16_t* value, uint16_t session)
{
    return onConnection(session, [value](void* connection) { return n_getTimeout(connection, value); });
}

} // extern "C"
