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
// It pins itself to one processor for stable ratios (one_cpu.h).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "one_cpu.h"
#include "alternate.h"
#include "raw_echo.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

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

void Transport(benchmark::State& state)
{
    const char* aliases[] = {"tcp", "pipes", "local"};
    zvk::bench::NtransSession session(state, sharedServer(), aliases[state.range(0)]);
    if (!session.ok())
        return;
    const uint32_t size = static_cast<uint32_t>(state.range(1));
    const std::vector<char> out(size, 'x');
    const bool overUnix = state.range(2) == 0;
    zvk::bench::RawEcho raw(size, overUnix ? zvk::bench::RawEcho::Kind::Unix : zvk::bench::RawEcho::Kind::Tcp);
    zvk::bench::alternate(
        state, zvk::bench::batchFor(size), "ntrans", [&] { return session.roundTrip(out); },
        overUnix ? "raw_unix" : "raw_tcp", [&] { return raw.roundTrip(); });
}

} // namespace

BENCHMARK(Transport)->ArgsProduct({{0, 1, 2}, {16, 1 << 20}, {0, 1}})->UseRealTime();

BENCHMARK_MAIN();
