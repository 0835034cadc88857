// The parameter-list wire codec: packing a typical 10-item request list and
// unpacking the body into a new list, beside a baseline that only copies the
// same body bytes out and back with memcpy. Both run in one benchmark in
// alternating batches; the "ratio" counter (codec time / memcpy time) is the
// result: what turning a list into bytes and back costs over moving them.
//
// The second half sets the codec beside libtirpc's own xdr_* routines
// encoding and decoding the same values (see "Beside libtirpc" below).
#include <benchmark/benchmark.h>

#include <rpc/xdr.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "alternate.h"
#include "rpc/codec/plcodec.h"
#include "zkrm32.h"

namespace {

// {char[10], long, record address, double}: 32 bytes.
const PL_ITEM kRecord[] = {
    {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
    {10, PL_CHAR, PL_FLAG_ARRAY},
    {1, PL_LONG, 0},
    {1, PL_DBADDR, 0},
    {1, PL_DOUBLE, 0},
    {0, PL_STRUCT, PL_FLAG_GROUP_END},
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
    std::vector<unsigned char> payload(static_cast<unsigned char*>(sample),
                                       static_cast<unsigned char*>(sample) + length);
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

// ---------------------------------------------------------------------
// Beside libtirpc: three workloads, each packed and unpacked by the codec
// (native form and XDR form) and, alternating with it, the same values
// sized, encoded and decoded by libtirpc's xdr_* routines into a buffer of
// their own. ratio = codec time / libtirpc time.

// {char[10], long, record address, double} as it lies in memory.
struct Record {
    char name[10];
    int32_t id;
    DB_ADDR addr;
    double amount;
};
static_assert(sizeof(Record) == 32 && offsetof(Record, id) == 12 && offsetof(Record, addr) == 16 &&
                  offsetof(Record, amount) == 24,
              "Record matches kRecord");

bool_t xdrRecord(XDR* x, Record* r)
{
    // A long travels as eight bytes (sign word, value); a record address as
    // the file number and the slot as one word, as the codec sends them.
    int32_t sign = r->id < 0 ? -1 : 0;
    u_short file = static_cast<u_short>(r->addr.file);
    u_int slot = static_cast<u_int>(r->addr.slotHigh) << 16 | r->addr.slotLow;
    if (!xdr_opaque(x, r->name, sizeof r->name) || !xdr_int(x, &sign) || !xdr_int(x, &r->id) ||
        !xdr_u_short(x, &file) || !xdr_u_int(x, &slot) || !xdr_double(x, &r->amount))
        return FALSE;
    r->addr.file = static_cast<int16_t>(file);
    r->addr.slotHigh = static_cast<uint16_t>(slot >> 16);
    r->addr.slotLow = static_cast<uint16_t>(slot);
    return TRUE;
}

// The values of one workload, in a form both sides can read and write.
struct Values {
    // Mixed list: ten kinds of item, repeated.
    int16_t shorts[10] = {};
    int32_t ints[10] = {};
    double doubles[10] = {};
    float floats[10] = {};
    uint16_t ushorts[10] = {};
    char chars[10] = {};
    char texts[10][24] = {};
    int32_t intArrays[10][8] = {};
    unsigned char blocks[10][32] = {};
    DB_ADDR addrs[10] = {};
    // One large block.
    std::vector<unsigned char> big;
    // Many structures.
    std::vector<Record> records;
};

enum class Workload { Mixed100, Block1MiB, Structs10k };

void fill(Values& v, Workload w)
{
    for (int i = 0; i < 10; ++i) {
        v.shorts[i] = static_cast<int16_t>(i * 7);
        v.ints[i] = 100000 + i;
        v.doubles[i] = i * 1.5;
        v.floats[i] = static_cast<float>(i) / 4;
        v.ushorts[i] = static_cast<uint16_t>(60000 + i);
        v.chars[i] = static_cast<char>('a' + i);
        std::snprintf(v.texts[i], sizeof v.texts[i], "item number %d", i);
        for (int k = 0; k < 8; ++k)
            v.intArrays[i][k] = i * 8 + k;
        std::memset(v.blocks[i], i, sizeof v.blocks[i]);
        v.addrs[i] = DB_ADDR{static_cast<int16_t>(i), 1, static_cast<uint16_t>(i * 3)};
    }
    if (w == Workload::Block1MiB) {
        v.big.resize(1u << 20);
        for (std::size_t i = 0; i < v.big.size(); ++i)
            v.big[i] = static_cast<unsigned char>(i * 31);
    }
    if (w == Workload::Structs10k) {
        v.records.resize(10000);
        for (std::size_t i = 0; i < v.records.size(); ++i) {
            Record& r = v.records[i];
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.name, sizeof r.name, "rec%05u", static_cast<unsigned>(i % 100000));
            r.id = static_cast<int32_t>(i) - 5000;
            r.addr = DB_ADDR{2, static_cast<uint16_t>(i >> 16), static_cast<uint16_t>(i)};
            r.amount = static_cast<double>(i) / 3;
        }
    }
}

// The workload as a parameter list (values referenced, not copied).
PL_DATADESC* buildList(Values& v, Workload w)
{
    PL_DATADESC* list = pl_alloc();
    switch (w) {
    case Workload::Mixed100:
        for (int round = 0; round < 10; ++round)
            for (int i = 0; i < 10; ++i) {
                switch (round) {
                case 0:
                    pl_put(list, PL_SHORT, 0, &v.shorts[i], 0);
                    break;
                case 1:
                    pl_put(list, PL_INT, 0, &v.ints[i], 0);
                    break;
                case 2:
                    pl_put(list, PL_DOUBLE, 0, &v.doubles[i], 0);
                    break;
                case 3:
                    pl_put(list, PL_FLOAT, 0, &v.floats[i], 0);
                    break;
                case 4:
                    pl_put(list, PL_USHORT, 0, &v.ushorts[i], 0);
                    break;
                case 5:
                    pl_put(list, PL_CHAR, 0, &v.chars[i], 0);
                    break;
                case 6:
                    pl_put(list, PL_STRING, 0, v.texts[i], 0);
                    break;
                case 7:
                    pl_put(list, PL_INT, PL_FLAG_ARRAY, v.intArrays[i], 8);
                    break;
                case 8:
                    pl_put(list, PL_BLOCK, 0, v.blocks[i], sizeof v.blocks[i]);
                    break;
                default:
                    pl_put(list, PL_DBADDR, 0, &v.addrs[i], 0);
                    break;
                }
            }
        break;
    case Workload::Block1MiB:
        pl_put(list, PL_BLOCK, 0, v.big.data(), static_cast<uint32_t>(v.big.size()));
        break;
    case Workload::Structs10k:
        pl_putStruct(list, kRecord, 0, v.records.data(), static_cast<uint32_t>(v.records.size()));
        break;
    }
    return list;
}

// The same values through libtirpc, in the same order. Decoding writes
// back into `v` (strings, arrays and blocks into their own storage).
bool_t xdrValues(XDR* x, Values& v, Workload w)
{
    switch (w) {
    case Workload::Mixed100:
        for (int round = 0; round < 10; ++round)
            for (int i = 0; i < 10; ++i) {
                bool_t ok = FALSE;
                switch (round) {
                case 0:
                    ok = xdr_short(x, &v.shorts[i]);
                    break;
                case 1:
                    ok = xdr_int(x, &v.ints[i]);
                    break;
                case 2:
                    ok = xdr_double(x, &v.doubles[i]);
                    break;
                case 3:
                    ok = xdr_float(x, &v.floats[i]);
                    break;
                case 4:
                    ok = xdr_u_short(x, &v.ushorts[i]);
                    break;
                case 5:
                    ok = xdr_char(x, &v.chars[i]);
                    break;
                case 6: {
                    char* p = v.texts[i];
                    ok = xdr_string(x, &p, sizeof v.texts[i] - 1);
                    break;
                }
                case 7: {
                    char* p = reinterpret_cast<char*>(v.intArrays[i]);
                    u_int n = 8;
                    ok = xdr_array(x, &p, &n, 8, sizeof(int32_t), reinterpret_cast<xdrproc_t>(xdr_int));
                    break;
                }
                case 8: {
                    char* p = reinterpret_cast<char*>(v.blocks[i]);
                    u_int n = sizeof v.blocks[i];
                    ok = xdr_bytes(x, &p, &n, sizeof v.blocks[i]);
                    break;
                }
                default: {
                    u_short file = static_cast<u_short>(v.addrs[i].file);
                    u_int slot = static_cast<u_int>(v.addrs[i].slotHigh) << 16 | v.addrs[i].slotLow;
                    ok = xdr_u_short(x, &file) && xdr_u_int(x, &slot);
                    break;
                }
                }
                if (!ok)
                    return FALSE;
            }
        return TRUE;
    case Workload::Block1MiB: {
        char* p = reinterpret_cast<char*>(v.big.data());
        u_int n = static_cast<u_int>(v.big.size());
        return xdr_bytes(x, &p, &n, n);
    }
    case Workload::Structs10k: {
        u_int n = static_cast<u_int>(v.records.size());
        return xdr_u_int(x, &n) && n == v.records.size() &&
               xdr_vector(x, reinterpret_cast<char*>(v.records.data()), n, sizeof(Record),
                          reinterpret_cast<xdrproc_t>(xdrRecord));
    }
    }
    return FALSE;
}

struct XdrArgs {
    Values* values;
    Workload workload;
};

bool_t xdrArgs(XDR* x, XdrArgs* a) { return xdrValues(x, *a->values, a->workload); }

// Size pass, encoding into a new buffer, decoding it back.
bool tirpcOnce(Values& v, Workload w, Values& decoded)
{
    XdrArgs args{&v, w};
    const unsigned long size = xdr_sizeof(reinterpret_cast<xdrproc_t>(xdrArgs), &args);
    std::unique_ptr<char[]> buffer(new char[size]);
    XDR x;
    xdrmem_create(&x, buffer.get(), static_cast<u_int>(size), XDR_ENCODE);
    if (!xdrArgs(&x, &args))
        return false;
    xdrmem_create(&x, buffer.get(), static_cast<u_int>(size), XDR_DECODE);
    XdrArgs out{&decoded, w};
    return xdrArgs(&x, &out);
}

bool codecWorkloadOnce(PL_DATADESC* list, uint16_t systemType)
{
    void* body = nullptr;
    uint32_t length = 0;
    if (zvk::wire::pack(list, systemType, &body, &length) != 0)
        return false;
    PL_DATADESC* reply = pl_alloc();
    const bool ok = zvk::wire::unpack(reply, body, length, systemType) == 0;
    pl_free(reply);
    return ok;
}

void codecVsTirpc(benchmark::State& state, Workload w, uint16_t systemType)
{
    auto values = std::make_unique<Values>();
    auto decoded = std::make_unique<Values>();
    fill(*values, w);
    fill(*decoded, w);
    PL_DATADESC* list = buildList(*values, w);
    const int batch = w == Workload::Mixed100 ? 64 : 2;
    zvk::bench::alternate(
        state, batch, "codec", [&] { return codecWorkloadOnce(list, systemType); }, "tirpc",
        [&] { return tirpcOnce(*values, w, *decoded); });
    pl_free(list);
}

void Mixed100(benchmark::State& state) { codecVsTirpc(state, Workload::Mixed100, state.range(0) ? 0x10 : 0); }
void Block1MiB(benchmark::State& state) { codecVsTirpc(state, Workload::Block1MiB, state.range(0) ? 0x10 : 0); }
void Structs10k(benchmark::State& state) { codecVsTirpc(state, Workload::Structs10k, state.range(0) ? 0x10 : 0); }

// Argument: 0 native form, 1 XDR form.
BENCHMARK(Mixed100)->Arg(0)->Arg(1);
BENCHMARK(Block1MiB)->Arg(0)->Arg(1);
BENCHMARK(Structs10k)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
