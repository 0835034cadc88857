// A login and logout cycle through the development server on loopback
// (connect, handshake, login request, logout request, close), beside a raw
// TCP connect, one 64-byte exchange with an echo peer and close, measured
// in the same run. The ratio is the result: what the session protocol costs
// over the bare round trips of the transport.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "one_cpu.h"
#include "devserver/contract.h"
#include "devserver/devserver.h"
#include "platform/tcp_stream.h"
#include "zkadm32.h"

namespace {

// The development server with the contract, behind a connect.ini in a
// scratch directory named by CONNPATH.
struct Server {
    zvk::dev::DevServer server{[] {
        zvk::dev::ServerOptions options;
        options.keepRecords = false; // a timing run keeps no record of frames
        return options;
    }()};
    zvk::dev::RpcServer contract{server};
    std::filesystem::path dir;

    Server()
    {
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "login_bench: %s\n", error.c_str());
            std::exit(1);
        }
        dir = std::filesystem::temp_directory_path() / ("zvk_login_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "connect.ini") << "[devsrv]\nhost=127.0.0.1\nport=" << server.port()
                                           << "\nProtocol=TCP/IP\nEncryption=1\n";
        ::setenv("CONNPATH", dir.c_str(), 1);
    }
    ~Server()
    {
        server.stop();
        std::filesystem::remove_all(dir);
    }
};

// A loopback peer that echoes 64 bytes per connection.
struct Echo {
    zvk::platform::TcpListener listener;
    std::atomic<bool> stop{false};
    std::thread thread;

    Echo()
    {
        std::string error;
        if (!listener.listen("127.0.0.1", 0, &error)) {
            std::fprintf(stderr, "login_bench: %s\n", error.c_str());
            std::exit(1);
        }
        thread = std::thread([this] {
            while (!stop) {
                zvk::platform::TcpSocket peer = listener.accept(50);
                char buffer[64];
                if (peer.valid() && peer.recvAll(buffer, sizeof buffer))
                    peer.sendAll(buffer, sizeof buffer);
            }
        });
    }
    ~Echo()
    {
        stop = true;
        thread.join();
    }
};

void BM_LoginLogout(benchmark::State& state)
{
    static Server server;
    for (auto _ : state) {
        uint16_t session = 0;
        if (s_login("devsrv", "demo", "demo", "login_bench", &session) != 0 || s_logout(session) != 0) {
            state.SkipWithError("login or logout failed");
            break;
        }
    }
}

void BM_RawTcpExchange(benchmark::State& state)
{
    static Echo echo;
    char buffer[64] = {};
    for (auto _ : state) {
        zvk::platform::TcpSocket socket = zvk::platform::tcpConnect("127.0.0.1", echo.listener.port());
        socket.setNoDelay();
        if (!socket.sendAll(buffer, sizeof buffer) || !socket.recvAll(buffer, sizeof buffer)) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
}

BENCHMARK(BM_LoginLogout)->UseRealTime();
BENCHMARK(BM_RawTcpExchange)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
