#include "devserver/container_module.h"

#include <limits>
#include <vector>

#include "rpcem/orvikrpc.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kInternalError = -1069; // S_INTERNALERR
constexpr std::int16_t kDefaultStatus = -5001; // S_RPCINTERR

// A 32-bit value narrowed to a status or result; out of range values are
// the test's mistake and answered as an internal error.
std::int16_t narrow(std::int32_t v)
{
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        return kInternalError;
    return static_cast<std::int16_t>(v);
}

// The next value when it is a long (tag 7, one element), else nothing.
bool takeLong(CRpcContainer& c, std::int32_t& v)
{
    if (c.empty())
        return false;
    std::int32_t tag = 0, size = 0, count = 0;
    c.PeekFront(tag, size, count);
    if (tag != 7 || size != 4 || count != 1)
        return false;
    c.Get(v);
    return true;
}

// The next value when it is a raw byte block of element size 1.
bool takeBytes(CRpcContainer& c, std::vector<std::uint8_t>& bytes)
{
    if (c.empty())
        return false;
    std::int32_t tag = 0, size = 0, count = 0;
    c.PeekFront(tag, size, count);
    if (tag != kRpcTagBytes || size != 1)
        return false;
    const auto data = c.front().Data();
    bytes.assign(data.begin(), data.end());
    c.pop_front();
    return true;
}

std::int16_t putChars(PL_DATADESC* list, const std::vector<std::uint8_t>& bytes)
{
    // A null pointer would send an item without a value; an empty array is
    // sent from a real (unread) byte.
    static const std::uint8_t none = 0;
    return pl_put(list, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, bytes.empty() ? &none : bytes.data(),
                  static_cast<std::uint32_t>(bytes.size()));
}

// Reads the request; a request that does not load is answered with the
// exception and an internal error.
bool receive(CRpcSrv& srv, Reply& reply)
{
    try {
        srv.Recv();
        return true;
    } catch (const CUsrvLiteEx& e) {
        srv.Out().clear();
        e.Save(srv.Out());
        srv.Send();
        reply.result = kInternalError;
        return false;
    }
}

void echo(const Call& call, Reply& reply, bool withResult)
{
    CRpcSrv srv(call.inputs, reply.outputs);
    if (!receive(srv, reply))
        return;
    std::int32_t result = 0;
    if (withResult && !takeLong(srv.In(), result)) {
        reply.result = kInternalError;
        return;
    }
    srv.Out() = srv.In();
    srv.Send();
    reply.result = narrow(result);
}

void empty(const Call& call, Reply& reply)
{
    CRpcSrv srv(call.inputs, nullptr);
    if (!receive(srv, reply))
        return;
    std::int32_t result = 0;
    takeLong(srv.In(), result);
    reply.result = narrow(result);
}

void status(const Call& call, Reply& reply)
{
    CRpcSrv srv(call.inputs, nullptr);
    if (!receive(srv, reply))
        return;
    std::int32_t st = kDefaultStatus;
    takeLong(srv.In(), st);
    reply.status = narrow(st);
    if (reply.status == 0)
        reply.status = kDefaultStatus;
}

void raw(const Call& call, Reply& reply)
{
    CRpcSrv srv(call.inputs, nullptr);
    if (!receive(srv, reply))
        return;
    std::vector<std::uint8_t> header, data;
    if (!takeBytes(srv.In(), header)) {
        reply.result = kInternalError;
        return;
    }
    const bool withData = takeBytes(srv.In(), data);
    std::int32_t result = 0;
    takeLong(srv.In(), result);
    if (putChars(reply.outputs, header) != 0 || (withData && putChars(reply.outputs, data) != 0)) {
        pl_reset(reply.outputs);
        reply.result = kInternalError;
        return;
    }
    reply.result = narrow(result);
}

// Container failures become a reply; nothing else leaves a handler.
template <class F>
FunctionHandler guarded(F f)
{
    return [f](const Call& call, Reply& reply) {
        try {
            f(call, reply);
        } catch (const CUsrvLiteEx&) {
            pl_reset(reply.outputs);
            reply.result = kInternalError;
        }
    };
}

} // namespace

std::int16_t addContainerModule(RpcServer& rpc, const std::string& name)
{
    const std::int16_t number = rpc.addModule(name);
    rpc.on(number, kContainerEcho, guarded([](const Call& c, Reply& r) { echo(c, r, false); }));
    rpc.on(number, kContainerEchoResult, guarded([](const Call& c, Reply& r) { echo(c, r, true); }));
    rpc.on(number, kContainerEmpty, guarded(empty));
    rpc.on(number, kContainerStatus, guarded(status));
    rpc.on(number, kContainerRaw, guarded(raw));
    return number;
}

} // namespace zvk::dev
