// rpc_call round trips against the development server, beside n_trans of
// the same request bytes on a bare connection and a raw TCP ping-pong of
// those bytes between two sockets of this process. The ratios
// RpcCall/Ntrans/Raw are the RPC layer's and the network layer's overhead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "devserver/contract.h"
#include "platform/tcp_stream.h"
#include "runtime/plformat.h"
#include "rpc/codec/plcodec.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kModule = 40;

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

void RpcCall(benchmark::State& state)
{
    static std::atomic<uint16_t> next{1};
    const uint16_t session = login(next++);
    for (auto _ : state) {
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%d%hd%s", 7, 3, "record");
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session), 0, kModule, 1};
        int16_t result = 0;
        PL_DATADESC* out = nullptr;
        if (rpc_call(&call, in, &out, &result) != S_OKAY) {
            state.SkipWithError("rpc_call failed");
            break;
        }
        pl_free(out);
    }
    logout(session);
}

void Ntrans(benchmark::State& state)
{
    // A session keeps the network layer started for the bare connection.
    const uint16_t session = login(900);
    const std::vector<unsigned char> request = requestBytes();
    void* conn = nullptr;
    if (n_login(server().env.alias().c_str(), &conn) != S_OKAY) {
        state.SkipWithError("n_login failed");
        return;
    }
    for (auto _ : state) {
        void* reply = nullptr;
        uint32_t length = 0;
        if (n_trans(request.data(), static_cast<uint32_t>(request.size()), &reply, &length, conn) != S_OKAY) {
            state.SkipWithError("n_trans failed");
            break;
        }
        rm_freeMemory(reply, nullptr);
    }
    n_logout(conn);
    logout(session);
}

void Raw(benchmark::State& state)
{
    const std::vector<unsigned char> request = requestBytes();
    zvk::platform::TcpListener listener;
    listener.listen("127.0.0.1", 0, nullptr);
    zvk::platform::TcpSocket client;
    std::thread connector([&] { client = zvk::platform::tcpConnect("127.0.0.1", listener.port()); });
    zvk::platform::TcpSocket peer = listener.accept(5000);
    connector.join();
    client.setNoDelay();
    peer.setNoDelay();
    const uint32_t n = static_cast<uint32_t>(request.size());
    std::thread echo([&] {
        std::vector<unsigned char> buf(n);
        while (peer.recvAll(buf.data(), n) && peer.sendAll(buf.data(), n)) {
        }
    });
    std::vector<unsigned char> in(n);
    for (auto _ : state) {
        client.sendAll(request.data(), n);
        client.recvAll(in.data(), n);
    }
    client.shutdown();
    echo.join();
}

} // namespace

BENCHMARK(Raw)->UseRealTime();
BENCHMARK(Ntrans)->UseRealTime();
BENCHMARK(RpcCall)->UseRealTime();
BENCHMARK(RpcCall)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
