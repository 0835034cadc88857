// Building and reading a 20-item parameter list with pl_printf, against a
// baseline of the same values pushed into a std::vector of a small variant
// record and read back, measured in the same run. BM_PlistVsVector reports
// the ratio (list time / vector time) as its "ratio" counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/plformat.h"
#include "zkrm32.h"

namespace {

// Four rounds of int, unsigned, double, string, short: 20 items.
constexpr const char* kFormat = "%d%u%f%s%hd %d%u%f%s%hd %d%u%f%s%hd %d%u%f%s%hd";
const char kName[] = "account";

double readList(PL_DATADESC* l)
{
    double sum = 0;
    pl_seek(l, 0, 0);
    int type = 0;
    while (pl_peek(l, &type, nullptr, nullptr, nullptr) == 0 && type != PL_NOTYPE) {
        union {
            int32_t i;
            uint32_t u;
            int16_t s;
            double d;
            const char* p;
        } v{};
        pl_get(l, &v);
        switch (type) {
        case PL_INT:
            sum += v.i;
            break;
        case PL_UINT:
            sum += v.u;
            break;
        case PL_SHORT:
            sum += v.s;
            break;
        case PL_DOUBLE:
            sum += v.d;
            break;
        default:
            sum += static_cast<double>(v.p[0]);
            break;
        }
    }
    return sum;
}

double plistOnce(int seed)
{
    PL_DATADESC* l = pl_alloc();
    pl_printf(l, kFormat, seed, 1u, 2.5, kName, 3, seed + 1, 4u, 5.5, kName, 6, seed + 2, 7u, 8.5, kName, 9, seed + 3,
              10u, 11.5, kName, 12);
    const double sum = readList(l);
    pl_free(l);
    return sum;
}

double plistTypedOnce(int seed)
{
    PL_DATADESC* l = pl_alloc();
    zvk::plPrintf(l, kFormat, seed, 1u, 2.5, kName, int16_t(3), seed + 1, 4u, 5.5, kName, int16_t(6), seed + 2, 7u, 8.5,
                  kName, int16_t(9), seed + 3, 10u, 11.5, kName, int16_t(12));
    const double sum = readList(l);
    pl_free(l);
    return sum;
}

// The baseline: the same values in a vector of a small tagged record.
struct Value {
    int type;
    uint32_t length;
    union {
        int32_t i;
        uint32_t u;
        int16_t s;
        double d;
        const void* p;
    };
};

double vectorOnce(int seed)
{
    std::vector<Value> v;
    auto push = [&v](int type, auto fill) {
        Value x{};
        x.type = type;
        fill(x);
        v.push_back(x);
    };
    for (int r = 0; r < 4; ++r) {
        push(PL_INT, [&](Value& x) { x.i = seed + r; });
        push(PL_UINT, [&](Value& x) { x.u = 1u + 3u * r; });
        push(PL_DOUBLE, [&](Value& x) { x.d = 2.5 + 3 * r; });
        push(PL_STRING, [&](Value& x) {
            x.p = kName;
            x.length = static_cast<uint32_t>(std::strlen(kName) + 1);
        });
        push(PL_SHORT, [&](Value& x) { x.s = static_cast<int16_t>(3 + 3 * r); });
    }
    double sum = 0;
    for (const Value& x : v) {
        switch (x.type) {
        case PL_INT:
            sum += x.i;
            break;
        case PL_UINT:
            sum += x.u;
            break;
        case PL_SHORT:
            sum += x.s;
            break;
        case PL_DOUBLE:
            sum += x.d;
            break;
        default:
            sum += static_cast<const char*>(x.p)[0];
            break;
        }
    }
    return sum;
}

void BM_PlPrintf(benchmark::State& state)
{
    int seed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plistOnce(++seed));
}
BENCHMARK(BM_PlPrintf);

void BM_PlPrintfTyped(benchmark::State& state)
{
    int seed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plistTypedOnce(++seed));
}
BENCHMARK(BM_PlPrintfTyped);

void BM_VectorBaseline(benchmark::State& state)
{
    int seed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vectorOnce(++seed));
}
BENCHMARK(BM_VectorBaseline);

// Both in one run, alternating batches, so that the ratio is not skewed by
// the machine's state drifting between two separate benchmarks.
void BM_PlistVsVector(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 256;
    std::chrono::nanoseconds listTime{0}, vectorTime{0};
    int seed = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
            benchmark::DoNotOptimize(plistOnce(++seed));
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
            benchmark::DoNotOptimize(vectorOnce(++seed));
        const auto t2 = Clock::now();
        listTime += t1 - t0;
        vectorTime += t2 - t1;
        rounds += kBatch;
    }
    const double listNs = static_cast<double>(listTime.count()) / static_cast<double>(rounds);
    const double vectorNs = static_cast<double>(vectorTime.count()) / static_cast<double>(rounds);
    state.counters["plist_ns"] = listNs;
    state.counters["vector_ns"] = vectorNs;
    state.counters["ratio"] = vectorNs > 0 ? listNs / vectorNs : 0;
}
BENCHMARK(BM_PlistVsVector);

} // namespace

BENCHMARK_MAIN();
