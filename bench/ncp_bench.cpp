// n_trans round trips against the development server, beside a raw TCP
// ping-pong of the same bytes between two sockets of this process (the
// physical limit of the machine). Compare Raw/<size> with Ntrans/<size>/<level>:
// the ratio of their times is the network layer's overhead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dev_server_env.h"
#include "platform/tcp_stream.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

// One connected pair with an echo thread on the far end: it reads a 4-byte
// length, then that many bytes, and writes them back.
struct RawEcho {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client;
    zvk::platform::TcpSocket server;
    std::thread thread;

    RawEcho()
    {
        listener.listen("127.0.0.1", 0, nullptr);
        std::thread connector([this] { client = zvk::platform::tcpConnect("127.0.0.1", listener.port()); });
        server = listener.accept(5000);
        connector.join();
        client.setNoDelay();
        server.setNoDelay();
        thread = std::thread([this] {
            std::vector<char> buf;
            for (;;) {
                uint32_t n = 0;
                if (!server.recvAll(&n, 4))
                    return;
                buf.resize(n);
                if (!server.recvAll(buf.data(), n) || !server.sendAll(&n, 4) || !server.sendAll(buf.data(), n))
                    return;
            }
        });
    }
    ~RawEcho()
    {
        client.shutdown();
        server.shutdown();
        thread.join();
    }
};

void Raw(benchmark::State& state)
{
    RawEcho echo;
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<char> out(size, 'x'), in(size);
    for (auto _ : state) {
        uint32_t n = size;
        echo.client.sendAll(&n, 4);
        echo.client.sendAll(out.data(), size);
        echo.client.recvAll(&n, 4);
        echo.client.recvAll(in.data(), n);
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

// connect.ini is located once per process, so every run shares one server
// with two aliases: "plain" (no encryption) and "enciphered" (level 1).
zvk::test::DevServerEnv& sharedServer()
{
    static zvk::test::DevServerEnv env([] {
        zvk::test::DevServerSettings settings;
        settings.alias = "enciphered";
        settings.encryption = 1;
        return settings;
    }());
    static const bool plainAlias = [] {
        zvk::test::DevServerSettings settings;
        settings.alias = "enciphered";
        settings.encryption = 1;
        settings.extraSections = "[plain]\nhost=127.0.0.1\nport=" + std::to_string(env.port()) +
                                 "\nProtocol=TCP/IP\nEncryption=0\n";
        return env.writeConnectIni(settings);
    }();
    (void)plainAlias;
    return env;
}

void Ntrans(benchmark::State& state)
{
    zvk::test::DevServerEnv& env = sharedServer();
    if (!env.ok()) {
        state.SkipWithError(env.error().c_str());
        return;
    }
    if (n_init() != 0) {
        state.SkipWithError("n_init failed");
        return;
    }
    void* conn = nullptr;
    if (int rc = n_login(state.range(1) ? "enciphered" : "plain", &conn); rc != 0) {
        n_term();
        state.SkipWithError(("n_login failed: " + std::to_string(rc)).c_str());
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<char> out(size, 'x');
    for (auto _ : state) {
        void* reply = nullptr;
        uint32_t replyLength = 0;
        if (n_trans(out.data(), size, &reply, &replyLength, conn) != 0) {
            state.SkipWithError("n_trans failed");
            break;
        }
        rm_freeMemory(reply, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
    n_logout(conn);
    n_term();
}

} // namespace

BENCHMARK(Raw)->Arg(16)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(Ntrans)->ArgsProduct({{16, 1024, 64 << 10, 1 << 20}, {0, 1}})->UseRealTime();

BENCHMARK_MAIN();
