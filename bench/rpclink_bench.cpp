// Unpacking a 1 MiB packed output value through RPC_Call's output path (the
// form byte, LZO1X unpacking bounded by the stated length, SetBuffer into an
// RPC_Param), beside a bare lzo1x_decompress_safe of the same packed bytes
// into a ready buffer, and beside a memcpy of the unpacked bytes. Each pair
// runs in alternating batches in one benchmark (see alternate.h); "ratio" is
// the result: output path / bare LZO (aim: within 1.2), and output path /
// memcpy.
#include <benchmark/benchmark.h>

#include <lzo/lzo1x.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alternate.h"
#include "devserver/em_outputs.h"
#include "rpclink/deliver.h"
#include "rpclink9.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

// Text-like data: words drawn from a small vocabulary, so that it packs
// about as well as the files and listings modules send.
std::vector<std::uint8_t> sampleData()
{
    static const char* const kWords[] = {"record", "field",  "table",  "value",    "index", "server",
                                         "module", "client", "update", "launcher", "  ",    "\r\n",
                                         "0001",   "7342",   "Orders", "name=",    "size=", "date=2026-12-12"};
    std::mt19937 rng(17);
    std::vector<std::uint8_t> out;
    out.reserve(kSize + 32);
    while (out.size() < kSize) {
        const std::string w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(static_cast<std::uint8_t>(' ' + rng() % 3));
    }
    out.resize(kSize);
    return out;
}

struct Fixture {
    std::vector<std::uint8_t> data = sampleData();
    std::vector<std::uint8_t> value = zvk::dev::packedOutput(data);
    std::vector<std::uint8_t> target = std::vector<std::uint8_t>(kSize);
    RPC_Param<char> param{static_cast<std::uint32_t>(kSize)};
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool outputPath()
{
    Fixture& f = fixture();
    return zvk::rpclink::deliverOutput(f.param, f.value.data(), static_cast<std::uint32_t>(f.value.size())) == 0;
}

bool bareLzo()
{
    Fixture& f = fixture();
    lzo_uint n = kSize;
    const int rc = lzo1x_decompress_safe(f.value.data() + 9, f.value.size() - 9, f.target.data(), &n, nullptr);
    benchmark::DoNotOptimize(f.target.data());
    return rc == LZO_E_OK && n == kSize;
}

bool plainCopy()
{
    Fixture& f = fixture();
    std::memcpy(f.target.data(), f.data.data(), kSize);
    benchmark::DoNotOptimize(f.target.data());
    benchmark::ClobberMemory();
    return true;
}

void OutputPathVsBareLzo(benchmark::State& state)
{
    if (lzo_init() != LZO_E_OK || !outputPath() ||
        std::memcmp(fixture().param.GetBuffer(), fixture().data.data(), kSize) != 0) {
        state.SkipWithError("unpacking failed");
        return;
    }
    state.counters["packed_bytes"] = static_cast<double>(fixture().value.size());
    zvk::bench::alternate(state, 4, "output_path", outputPath, "bare_lzo", bareLzo);
}

void OutputPathVsMemcpy(benchmark::State& state)
{
    zvk::bench::alternate(state, 4, "output_path", outputPath, "memcpy", plainCopy);
}

void BareLzoVsMemcpy(benchmark::State& state)
{
    zvk::bench::alternate(state, 4, "bare_lzo", bareLzo, "memcpy", plainCopy);
}

} // namespace

BENCHMARK(OutputPathVsBareLzo)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(OutputPathVsMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BareLzoVsMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
