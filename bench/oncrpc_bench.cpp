// The small call of rpc_bench.cpp (an int 7, a short 3 and the string
// "record" in; a short result and an int 42 out) made through ONC RPC:
// libtirpc's clnttcp_create against an in-process svctcp_create server on
// a loopback port given to the client directly (no portmapper), beside the
// same raw TCP ping-pong of the request bytes that rpc_bench.cpp uses as
// its baseline. ratio = ONC call time / raw time; dividing rpc_bench's
// RpcCallVsRaw ratio by this one gives rpc_call / ONC RPC.
//
// This file needs <rpc/rpc.h>, so it never sees the client's own rpc_call
// (libtirpc exports a function of that name).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rpc/rpc.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "one_cpu.h"
#include "bench/raw_pair.h"
#include "alternate.h"
#include "platform/tcp_stream.h"
#include "rpc/codec/plcodec.h"
#include "zkrm32.h"

namespace {

constexpr rpcprog_t kProgram = 0x20005a56;
constexpr rpcvers_t kVersion = 1;
constexpr rpcproc_t kCall = 1;
constexpr int kBatch = 16;

struct Args {
    int number = 0;
    short small = 0;
    char* text = nullptr;
};

struct Result {
    short result = 0;
    int value = 0;
};

bool_t xdrArgs(XDR* x, Args* a)
{
    return xdr_int(x, &a->number) && xdr_short(x, &a->small) && xdr_string(x, &a->text, 256);
}

bool_t xdrResult(XDR* x, Result* r) { return xdr_short(x, &r->result) && xdr_int(x, &r->value); }

bool_t xdrNothing(XDR*, void*) { return TRUE; }

// The server's procedure: as rpc_bench's handler, the result is the number
// of values received and the output one int.
void dispatch(svc_req* request, SVCXPRT* xprt)
{
    if (request->rq_proc != kCall) {
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdrNothing), nullptr);
        return;
    }
    Args args;
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdrArgs), reinterpret_cast<char*>(&args))) {
        svcerr_decode(xprt);
        return;
    }
    Result result;
    result.result = 3;
    result.value = 42;
    svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdrResult), reinterpret_cast<char*>(&result));
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdrArgs), reinterpret_cast<char*>(&args));
}

// The ONC RPC server: a TCP transport on 127.0.0.1, served by a thread of
// its own until the process ends.
class OncServer {
public:
    OncServer()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || ::listen(fd, 64) != 0)
            return;
        port_ = sa.sin_port;
        xprt_ = svctcp_create(fd, 0, 0);
        // Protocol 0: served here, never registered with a portmapper.
        if (!xprt_ || !svc_register(xprt_, kProgram, kVersion, dispatch, 0))
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~OncServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return thread_.joinable(); }
    std::uint16_t port() const { return port_; } // network byte order

private:
    void serve()
    {
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
            const int n = ::poll(fds.data(), fds.size(), 50);
            if (n > 0)
                svc_getreq_poll(fds.data(), n);
        }
    }

    SVCXPRT* xprt_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

OncServer& oncServer()
{
    static OncServer s;
    return s;
}

// The request of rpc_bench.cpp in the native form: [module 40, function 1,
// 7, 3, "record"].
std::vector<unsigned char> requestBytes()
{
    PL_DATADESC* list = pl_alloc();
    const int16_t module = 40, function = 1, small = 3;
    const int32_t number = 7;
    pl_put(list, PL_SHORT, 0, &module, 0);
    pl_put(list, PL_SHORT, 0, &function, 0);
    pl_put(list, PL_INT, 0, &number, 0);
    pl_put(list, PL_SHORT, 0, &small, 0);
    pl_put(list, PL_STRING, 0, "record", 0);
    void* body = nullptr;
    uint32_t length = 0;
    zvk::wire::pack(list, 0, &body, &length);
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(body), static_cast<unsigned char*>(body) + length);
    rm_freeMemory(body, nullptr);
    pl_free(list);
    return bytes;
}

using zvk::bench::RawPair;

void OncCallVsRaw(benchmark::State& state)
{
    OncServer& server = oncServer();
    if (!server.ok()) {
        state.SkipWithError("ONC RPC server did not start");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = server.port();
    int sock = RPC_ANYSOCK;
    CLIENT* client = clnttcp_create(&address, kProgram, kVersion, &sock, 0, 0);
    if (!client) {
        state.SkipWithError(clnt_spcreateerror("clnttcp_create"));
        return;
    }
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[] = "record";
    RawPair raw(requestBytes());
    const timeval timeout{25, 0};
    zvk::bench::alternate(
        state, kBatch, "onc",
        [&] {
            Args args;
            args.number = 7;
            args.small = 3;
            args.text = text;
            Result result;
            return clnt_call(client, kCall, reinterpret_cast<xdrproc_t>(xdrArgs), reinterpret_cast<char*>(&args),
                             reinterpret_cast<xdrproc_t>(xdrResult), reinterpret_cast<char*>(&result),
                             timeout) == RPC_SUCCESS &&
                   result.value == 42;
        },
        "raw", [&] { return raw.roundTrip(); });
    clnt_destroy(client);
}

} // namespace

BENCHMARK(OncCallVsRaw)->UseRealTime();

BENCHMARK_MAIN();
