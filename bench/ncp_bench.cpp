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
#include "raw_echo.h"
#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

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
    zvk::bench::RawEcho raw(size);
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
