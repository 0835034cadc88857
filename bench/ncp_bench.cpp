// n_trans round trips against the development server, beside a raw TCP
// ping-pong of the same bytes between two sockets of this process (the
// physical limit of the machine). Both run in alternating batches in one
// benchmark (see alternate.h); Ntrans/<size>/<level> reports ntrans_us,
// raw_us and ratio = n_trans time / raw time. Throughput relative to raw
// is 1 / ratio.
//
// On a shared or virtual machine a ping-pong's time depends on where the
// scheduler puts its two threads (a wake-up across virtual processors can
// cost tens of microseconds, for either side at random). For stable ratios
// run the benchmark on one processor, e.g. `taskset -c 3 bin/<benchmark>`;
// best_ratio (the fastest batches) is the figure least disturbed otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// One connected pair with an echo thread on the far end. A message is a
// 4-byte length and the body, written with one send in each direction: the
// least a round trip of these bytes can cost.
struct RawEcho {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client;
    zvk::platform::TcpSocket server;
    std::thread thread;
    std::vector<char> out, in;

    explicit RawEcho(uint32_t size) : out(4 + size, 'x'), in(4 + size)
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
    ~RawEcho()
    {
        client.shutdown();
        server.shutdown();
        thread.join();
    }
    bool roundTrip()
    {
        return client.sendAll(out.data(), out.size()) && client.recvAll(in.data(), in.size());
    }
};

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

// Enough round trips per batch that a batch lasts well above the clock's
// resolution, few enough that the two alternate often.
int batchFor(uint32_t size) { return static_cast<int>(std::clamp<uint32_t>((1u << 20) / (size + 1), 2, 16)); }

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
    RawEcho raw(size);
    std::vector<char> out(size, 'x');
    zvk::bench::alternate(
        state, batchFor(size), "ntrans",
        [&] {
            void* reply = nullptr;
            uint32_t replyLength = 0;
            if (n_trans(out.data(), size, &reply, &replyLength, conn) != 0 || replyLength != size)
                return false;
            rm_freeMemory(reply, nullptr);
            return true;
        },
        "raw", [&] { return raw.roundTrip(); },
        // The server records every frame for tests; keep that record short.
        [&] { env.server().clearRecords(); });
    n_logout(conn);
    n_term();
}

} // namespace

BENCHMARK(Ntrans)->ArgsProduct({{16, 1024, 64 << 10, 1 << 20}, {0, 1}})->UseRealTime();

BENCHMARK_MAIN();
