// rpc_call round trips against the development server, beside n_trans of
// the same request bytes on a bare connection and a raw TCP ping-pong of
// those bytes between two sockets of this process. Each benchmark runs a
// subject and its baseline in alternating batches (see alternate.h) and
// reports ratio = subject time / baseline time:
//   RpcCallVsRaw     the RPC and network layers' overhead together;
//   NtransVsRaw      the network layer's;
//   RpcCallVsNtrans  the RPC layer's (list building, codec, session table);
//   RpcCallVsRawFrames  rpc_call against raw frames with the same syscalls:
//                    a client on a socket of its own, connected to the same
//                    server and past the same handshake, sends each request
//                    (the bytes rpc_call packs) as one frame in one vectored
//                    send and reads the reply frame with one recv. It is the
//                    job rpc_call does on the wire, system call for system
//                    call, with the same server work on the far end; what is
//                    left in the ratio is the client libraries' own work.
//   RpcCallVsRaw/threads:8  8 threads on 8 sessions, each beside a raw pair
//                    of its own (cpu_ratio mixes all threads there).
// oncrpc_bench.cpp measures an ONC RPC call of the same values against the
// same raw baseline; rpc_call / ONC = the two ratios divided.
//
// On a shared or virtual machine a ping-pong's time depends on where the
// scheduler puts its two threads (a wake-up across virtual processors can
// cost tens of microseconds, for either side at random), so the benchmark
// pins itself to one processor (one_cpu.h); best_ratio (the fastest
// batches) is the figure least disturbed by other processes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "one_cpu.h"
#include "alternate.h"
#include "bench/raw_pair.h"
#include "devserver/contract.h"
#include "netlayer/frame.h"
#include "platform/tcp_stream.h"
#include "runtime/plformat.h"
#include "rpc/codec/plcodec.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kModule = 40;
constexpr int kBatch = 16;

struct Server {
    zvk::test::DevServerEnv env{[] {
        zvk::test::DevServerSettings s;
        s.encryption = 0;
        return s;
    }()};
    zvk::dev::RpcServer rpc{env.server()};
    Server()
    {
        rpc.on(kModule, 1, [](const zvk::dev::Call& c, zvk::dev::Reply& r) {
            r.result = static_cast<int16_t>(c.values.size());
            r.addInt(42);
        });
    }
};

Server& server()
{
    static Server s;
    return s;
}

// A small request: [module, function, int, short, string].
std::vector<unsigned char> requestBytes()
{
    PL_DATADESC* list = pl_alloc();
    int16_t module = kModule, function = 1;
    pl_put(list, PL_SHORT, 0, &module, 0);
    pl_put(list, PL_SHORT, 0, &function, 0);
    zvk::plPrintf(list, "%d%hd%s", 7, 3, "record");
    void* body = nullptr;
    uint32_t length = 0;
    zvk::wire::pack(list, 0, &body, &length);
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(body), static_cast<unsigned char*>(body) + length);
    rm_freeMemory(body, nullptr);
    pl_free(list);
    return bytes;
}

uint16_t login(uint16_t proposed)
{
    PL_DATADESC* in = pl_alloc();
    zvk::plPrintf(in, "%s%s%hu", "user", "secret", static_cast<unsigned>(proposed));
    RPC_DATA_ call{server().env.alias().c_str(), static_cast<int16_t>(proposed), RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
    int16_t result = 0;
    rpc_call(&call, in, nullptr, &result);
    return static_cast<uint16_t>(call.session);
}

void logout(uint16_t session)
{
    RPC_DATA_ call{nullptr, static_cast<int16_t>(session), RPC_FLAG_CLOSE, 0, 1};
    int16_t result = 0;
    rpc_call(&call, nullptr, nullptr, &result);
}

// One call of module 40, function 1 with [7, 3, "record"].
bool smallCall(uint16_t session)
{
    PL_DATADESC* in = pl_alloc();
    zvk::plPrintf(in, "%d%hd%s", 7, 3, "record");
    RPC_DATA_ call{nullptr, static_cast<int16_t>(session), 0, kModule, 1};
    int16_t result = 0;
    PL_DATADESC* out = nullptr;
    const bool ok = rpc_call(&call, in, &out, &result) == S_OKAY;
    pl_free(out);
    return ok;
}

using zvk::bench::RawPair;

// A bare connection of the network layer (n_init is done by a session).
struct BareConnection {
    void* conn = nullptr;
    BareConnection() { n_login(server().env.alias().c_str(), &conn); }
    ~BareConnection()
    {
        if (conn)
            n_logout(conn);
    }
    bool roundTrip(const std::vector<unsigned char>& request)
    {
        void* reply = nullptr;
        uint32_t length = 0;
        if (n_trans(request.data(), static_cast<uint32_t>(request.size()), &reply, &length, conn) != S_OKAY)
            return false;
        rm_freeMemory(reply, nullptr);
        return true;
    }
};

// Raw frames to the same server: the handshake at level 0, then each call
// as one frame sent with one vectored send (header and body, not joined)
// and its reply read with one recv (a second only when the reply comes in
// pieces, which the counter `split_replies` shows).
struct RawFrames {
    zvk::platform::TcpSocket socket;
    std::vector<unsigned char> request;
    unsigned char header[zvk::ncp::kFrameHeaderSize];
    std::vector<unsigned char> in = std::vector<unsigned char>(64 * 1024);
    std::int64_t splitReplies = 0;

    explicit RawFrames(std::vector<unsigned char> body)
        : socket(zvk::platform::tcpConnect("127.0.0.1", server().env.port())), request(std::move(body))
    {
        socket.setNoDelay();
        zvk::ncp::encodeFrameHeader(header, static_cast<std::uint32_t>(request.size()), zvk::ncp::FrameKind::Data,
                                    zvk::ncp::LengthOrder::Big);
        const std::vector<std::uint8_t> hello = zvk::ncp::encodeHandshake(zvk::ncp::Handshake{});
        std::uint8_t h[zvk::ncp::kFrameHeaderSize];
        zvk::ncp::encodeFrameHeader(h, static_cast<std::uint32_t>(hello.size()), zvk::ncp::FrameKind::Handshake,
                                    zvk::ncp::LengthOrder::Big);
        if (!socket.sendAll(h, sizeof h, hello.data(), hello.size()) || !readFrame())
            socket.close();
    }
    ~RawFrames()
    {
        std::uint8_t h[zvk::ncp::kFrameHeaderSize];
        zvk::ncp::encodeFrameHeader(h, 0, zvk::ncp::FrameKind::Logout, zvk::ncp::LengthOrder::Big);
        socket.sendAll(h, sizeof h);
    }
    // One whole frame into `in`: one recv when it arrives whole.
    bool readFrame()
    {
        std::int64_t got = socket.recvSome(in.data(), in.size());
        if (got < static_cast<std::int64_t>(zvk::ncp::kFrameHeaderSize)) {
            if (got <= 0 ||
                !socket.recvAll(in.data() + got, zvk::ncp::kFrameHeaderSize - static_cast<std::size_t>(got)))
                return false;
            got = zvk::ncp::kFrameHeaderSize;
        }
        const auto fh =
            zvk::ncp::decodeFrameHeader({in.data(), zvk::ncp::kFrameHeaderSize}, zvk::ncp::LengthOrder::Big);
        if (!fh || fh->length > in.size() - zvk::ncp::kFrameHeaderSize)
            return false;
        const std::size_t whole = zvk::ncp::kFrameHeaderSize + fh->length;
        if (static_cast<std::size_t>(got) < whole) {
            ++splitReplies;
            return socket.recvAll(in.data() + got, whole - static_cast<std::size_t>(got));
        }
        return static_cast<std::size_t>(got) == whole;
    }
    bool roundTrip() { return socket.sendAll(header, sizeof header, request.data(), request.size()) && readFrame(); }
};

std::atomic<uint16_t> g_nextSession{1};

// The server records every frame and request for tests; keep that short.
void clearRecords()
{
    server().rpc.clearRecords();
    server().env.server().clearRecords();
}

void RpcCallVsRaw(benchmark::State& state)
{
    const uint16_t session = login(g_nextSession++);
    RawPair raw(requestBytes());
    zvk::bench::alternate(
        state, kBatch, "rpc_call", [&] { return smallCall(session); }, "raw", [&] { return raw.roundTrip(); },
        [&] {
            if (state.thread_index() == 0)
                clearRecords();
        });
    logout(session);
}

void NtransVsRaw(benchmark::State& state)
{
    const uint16_t session = login(g_nextSession++); // keeps the network layer started
    const std::vector<unsigned char> request = requestBytes();
    BareConnection bare;
    RawPair raw(request);
    if (!bare.conn)
        state.SkipWithError("n_login failed");
    else
        zvk::bench::alternate(
            state, kBatch, "ntrans", [&] { return bare.roundTrip(request); }, "raw", [&] { return raw.roundTrip(); },
            clearRecords);
    logout(session);
}

void RpcCallVsNtrans(benchmark::State& state)
{
    const uint16_t session = login(g_nextSession++);
    const std::vector<unsigned char> request = requestBytes();
    BareConnection bare;
    if (!bare.conn)
        state.SkipWithError("n_login failed");
    else
        zvk::bench::alternate(
            state, kBatch, "rpc_call", [&] { return smallCall(session); }, "ntrans",
            [&] { return bare.roundTrip(request); }, clearRecords);
    logout(session);
}

void RpcCallVsRawFrames(benchmark::State& state)
{
    const uint16_t session = login(g_nextSession++);
    RawFrames raw(requestBytes());
    if (!raw.socket.valid())
        state.SkipWithError("raw handshake failed");
    else
        zvk::bench::alternate(
            state, kBatch, "rpc_call", [&] { return smallCall(session); }, "raw_frames",
            [&] { return raw.roundTrip(); }, clearRecords);
    state.counters["split_replies"] = static_cast<double>(raw.splitReplies);
    logout(session);
}

} // namespace

BENCHMARK(RpcCallVsRaw)->UseRealTime();
BENCHMARK(NtransVsRaw)->UseRealTime();
BENCHMARK(RpcCallVsNtrans)->UseRealTime();
BENCHMARK(RpcCallVsRawFrames)->UseRealTime();
BENCHMARK(RpcCallVsRaw)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
