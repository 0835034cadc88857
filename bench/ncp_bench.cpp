// n_trans round trips against the development server, beside a raw TCP
// ping-pong of the same bytes between two sockets of this process (the
// physical limit of the machine). Both run in alternating batches in one
// benchmark (see alternate.h); Ntrans/<size>/<level> reports ntrans_us,
// raw_us and ratio = n_trans time / raw time. Throughput relative to raw
// is 1 / ratio.
//
// On a shared or virtual machine a ping-pong's time depends on where the
// scheduler puts its two threads (a wake-up across virtual processors can
// cost tens of microseconds, for either side at random), so the benchmark
// pins itself to one processor (one_cpu.h); best_ratio (the fastest
// batches) is the figure least disturbed by other processes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "one_cpu.h"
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
        settings.server.keepRecords = false; // a throughput run, not a test
        return settings;
    }());
    static const bool plainAlias = [] {
        zvk::test::DevServerSettings settings;
        settings.alias = "enciphered";
        settings.encryption = 1;
        settings.extraSections =
            "[plain]\nhost=127.0.0.1\nport=" + std::to_string(env.port()) + "\nProtocol=TCP/IP\nEncryption=0\n";
        return env.writeConnectIni(settings);
    }();
    (void)plainAlias;
    return env;
}

void Ntrans(benchmark::State& state)
{
    zvk::test::DevServerEnv& env = sharedServer();
    zvk::bench::NtransSession session(state, env, state.range(1) ? "enciphered" : "plain");
    if (!session.ok())
        return;
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    zvk::bench::RawEcho raw(size);
    std::vector<char> out(size, 'x');
    zvk::bench::alternate(
        state, zvk::bench::batchFor(size), "ntrans", [&] { return session.roundTrip(out); }, "raw",
        [&] { return raw.roundTrip(); });
}

} // namespace

BENCHMARK(Ntrans)->ArgsProduct({{16, 1024, 64 << 10, 1 << 20}, {0, 1}})->UseRealTime();

BENCHMARK_MAIN();
