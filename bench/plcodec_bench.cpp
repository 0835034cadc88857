// The parameter-list wire codec: packing a typical 10-item request list and
// unpacking the body into a new list, beside a baseline that only copies the
// same body bytes out and back with memcpy. Both run in one benchmark in
// alternating batches; the "ratio" counter (codec time / memcpy time) is the
// result: what turning a list into bytes and back costs over moving them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/codec/plcodec.h"
#include "zkrm32.h"

namespace {

// {char[10], long, record address, double}: 32 bytes.
const PL_ITEM kRecord[] = {
    {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {10, PL_CHAR, PL_FLAG_ARRAY}, {1, PL_LONG, 0},
    {1, PL_DBADDR, 0},                   {1, PL_DOUBLE, 0},            {0, PL_STRUCT, PL_FLAG_GROUP_END},
};

struct Request {
    PL_DATADESC* list = pl_alloc();
    alignas(8) unsigned char record[32] = {};
    int32_t keys[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char block[64] = {};

    Request()
    {
        std::memcpy(record, "customer", 9);
        const int16_t module = 7, function = 81, recordType = 5;
        const uint16_t session = 12;
        const int32_t id = 10005;
        const double amount = 1234.5;
        const DB_ADDR addr{3, 0, 42};
        for (int i = 0; i < 64; ++i)
            block[i] = static_cast<unsigned char>(i);
        pl_put(list, PL_SHORT, 0, &module, 0);
        pl_put(list, PL_SHORT, 0, &function, 0);
        pl_put(list, PL_STRING, 0, "_qvrdm", 0);
        pl_put(list, PL_USHORT, 0, &session, 0);
        pl_put(list, PL_SHORT, 0, &recordType, 0);
        pl_put(list, PL_LONG, 0, &id, 0);
        pl_put(list, PL_DOUBLE, 0, &amount, 0);
        pl_put(list, PL_DBADDR, 0, &addr, 0);
        pl_putStruct(list, kRecord, 0, record, 1);
        pl_put(list, PL_INT, PL_FLAG_ARRAY, keys, 8);
        pl_put(list, PL_BLOCK, 0, block, 64);
    }
    ~Request() { pl_free(list); }
};

// One pack and one unpack into a new list, as a request and its reply go.
uint32_t codecOnce(PL_DATADESC* request, uint16_t systemType)
{
    void* body = nullptr;
    uint32_t length = 0;
    if (zvk::wire::pack(request, systemType, &body, &length) != 0)
        std::abort();
    PL_DATADESC* reply = pl_alloc();
    if (zvk::wire::unpack(reply, body, length, systemType) != 0)
        std::abort();
    pl_free(reply); // releases the body (native) or the decoded block (XDR)
    return length;
}

// The baseline: the same number of bytes into a fresh block and back out.
uint32_t memcpyOnce(const unsigned char* payload, uint32_t length, unsigned char* out)
{
    auto* body = static_cast<unsigned char*>(rm_getMem(length, nullptr, RM_MEM_PLAIN, nullptr, 0));
    std::memcpy(body, payload, length);
    benchmark::ClobberMemory();
    std::memcpy(out, body, length);
    rm_freeMemory(body, nullptr);
    return length;
}

void codecVsMemcpy(benchmark::State& state, uint16_t systemType)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 256;
    Request request;
    void* sample = nullptr;
    uint32_t length = 0;
    if (zvk::wire::pack(request.list, systemType, &sample, &length) != 0)
        std::abort();
    std::vector<unsigned char> payload(static_cast<unsigned char*>(sample), static_cast<unsigned char*>(sample) + length);
    std::vector<unsigned char> out(length);
    rm_freeMemory(sample, nullptr);

    std::chrono::nanoseconds codecTime{0}, copyTime{0};
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
            benchmark::DoNotOptimize(codecOnce(request.list, systemType));
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k)
            benchmark::DoNotOptimize(memcpyOnce(payload.data(), length, out.data()));
        const auto t2 = Clock::now();
        codecTime += t1 - t0;
        copyTime += t2 - t1;
        rounds += kBatch;
    }
    const double codecNs = static_cast<double>(codecTime.count()) / static_cast<double>(rounds);
    const double copyNs = static_cast<double>(copyTime.count()) / static_cast<double>(rounds);
    state.counters["body_bytes"] = length;
    state.counters["codec_ns"] = codecNs;
    state.counters["memcpy_ns"] = copyNs;
    state.counters["ratio"] = copyNs > 0 ? codecNs / copyNs : 0;
}

void BM_NativeVsMemcpy(benchmark::State& state) { codecVsMemcpy(state, 0); }
BENCHMARK(BM_NativeVsMemcpy);

void BM_XdrVsMemcpy(benchmark::State& state) { codecVsMemcpy(state, 0x10); }
BENCHMARK(BM_XdrVsMemcpy);

} // namespace

BENCHMARK_MAIN();
