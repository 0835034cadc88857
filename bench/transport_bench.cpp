// n_trans over each transport of the network layer (TCP/IP, named pipes,
// shared memory) against the development server, beside a raw ping-pong of
// the same bytes over a Unix-domain stream socket and over loopback TCP,
// measured in alternating batches in the same run (see alternate.h).
// Transport/<transport>/<size>/<baseline>: transport 0 TCP/IP, 1 named
// pipes, 2 shared memory; baseline 0 raw Unix socket, 1 raw TCP. ratio =
// n_trans time / raw time. Bodies go unenciphered, so that the transport is
// what is measured. Small bodies give the round trip of a call, 1 MiB
// bodies the throughput (its ratio's inverse is the relative throughput).
//
// Run it on one processor for stable ratios, e.g.
//   taskset -c 3 bin/transport_bench
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alternate.h"
#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

bool writeAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool readAll(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A 4-byte length and the body, each way in one write: the least a round
// trip of these bytes costs on the socket kind.
struct RawUnixEcho {
    int fds[2] = {-1, -1};
    std::thread thread;
    std::vector<char> out, in;

    explicit RawUnixEcho(uint32_t size) : out(4 + size, 'x'), in(4 + size)
    {
        std::memcpy(out.data(), &size, 4);
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        thread = std::thread([this] {
            std::vector<char> buf;
            for (;;) {
                uint32_t n = 0;
                if (!readAll(fds[1], reinterpret_cast<char*>(&n), 4))
                    return;
                buf.resize(4 + n);
                std::memcpy(buf.data(), &n, 4);
                if (!readAll(fds[1], buf.data() + 4, n) || !writeAll(fds[1], buf.data(), buf.size()))
                    return;
            }
        });
    }
    ~RawUnixEcho()
    {
        ::shutdown(fds[0], SHUT_RDWR);
        thread.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool roundTrip() { return writeAll(fds[0], out.data(), out.size()) && readAll(fds[0], in.data(), in.size()); }
};

struct RawTcpEcho {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client, server;
    std::thread thread;
    std::vector<char> out, in;

    explicit RawTcpEcho(uint32_t size) : out(4 + size, 'x'), in(4 + size)
    {
        std::memcpy(out.data(), &size, 4);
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
                buf.resize(4 + n);
                std::memcpy(buf.data(), &n, 4);
                if (!server.recvAll(buf.data() + 4, n) || !server.sendAll(buf.data(), buf.size()))
                    return;
            }
        });
    }
    ~RawTcpEcho()
    {
        client.shutdown();
        server.shutdown();
        thread.join();
    }
    bool roundTrip() { return client.sendAll(out.data(), out.size()) && client.recvAll(in.data(), in.size()); }
};

// One server for the whole run, on all three transports, with an alias for
// each: "pipes", "local" and "tcp".
zvk::test::DevServerEnv& sharedServer()
{
    static zvk::test::DevServerEnv env([] {
        zvk::test::DevServerSettings settings;
        settings.alias = "pipes";
        settings.transport = zvk::test::Transport::Pipes;
        settings.encryption = 0;
        settings.server.shmName = "zvkbench" + std::to_string(::getpid());
        settings.server.keepRecords = false;
        return settings;
    }());
    static const bool aliases = [] {
        zvk::test::DevServerSettings settings;
        settings.alias = "pipes";
        settings.transport = zvk::test::Transport::Pipes;
        settings.encryption = 0;
        settings.extraSections = "[local]\nProtocol=Local\nName=" + env.server().options().shmName +
                                 "\nEncryption=0\n[tcp]\nhost=127.0.0.1\nport=" + std::to_string(env.port()) +
                                 "\nProtocol=TCP/IP\nEncryption=0\n";
        return env.writeConnectIni(settings);
    }();
    (void)aliases;
    return env;
}

int batchFor(uint32_t size) { return static_cast<int>(std::clamp<uint32_t>((1u << 20) / (size + 1), 2, 16)); }

void Transport(benchmark::State& state)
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
    const char* aliases[] = {"tcp", "pipes", "local"};
    void* conn = nullptr;
    if (int rc = n_login(aliases[state.range(0)], &conn); rc != 0) {
        n_term();
        state.SkipWithError(("n_login failed: " + std::to_string(rc)).c_str());
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(1));
    std::vector<char> out(size, 'x');
    auto ntrans = [&] {
        void* reply = nullptr;
        uint32_t replyLength = 0;
        if (n_trans(out.data(), size, &reply, &replyLength, conn) != 0 || replyLength != size)
            return false;
        rm_freeMemory(reply, nullptr);
        return true;
    };
    if (state.range(2) == 0) {
        RawUnixEcho raw(size);
        zvk::bench::alternate(state, batchFor(size), "ntrans", ntrans, "raw_unix", [&] { return raw.roundTrip(); });
    } else {
        RawTcpEcho raw(size);
        zvk::bench::alternate(state, batchFor(size), "ntrans", ntrans, "raw_tcp", [&] { return raw.roundTrip(); });
    }
    n_logout(conn);
    n_term();
}

} // namespace

BENCHMARK(Transport)->ArgsProduct({{0, 1, 2}, {16, 1 << 20}, {0, 1}})->UseRealTime();

BENCHMARK_MAIN();
