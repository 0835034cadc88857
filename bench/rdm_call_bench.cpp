// The marshaller's input side: building and packing a record request
// ("%hd%t%lz": record type, a dictionary-described record whose descriptor
// is cached, the db handle) as `call` does before it sends, beside a
// hand-written packer of the same native bytes. The ratio of the two is the
// result: what the general machinery costs over the bare minimum.
//
// The two run in alternating batches inside one benchmark (see alternate.h),
// so that both see the same load; ratio = call / hand. For a figure free of
// the machine's load, count instructions instead: viaCall and byHand are
// kept out of line, e.g.
//   valgrind --tool=callgrind --toggle-collect='*viaCall*' bin/rdm_call_bench
//   ...and the same with '*byHand*', then divide the two totals.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alternate.h"
#include "datamanip/marshal.h"
#include "datamanip/sessions.h"
#include "rpc/codec/plcodec.h"
#include "zkrdm32.h"

namespace {

constexpr int16_t kModule = 7;
constexpr int16_t kFunction = 81;
constexpr int16_t kRecordType = 5;
constexpr int32_t kRecordId = 10005;

// {char[10], long, record address, double}: 32 bytes, no tail padding.
const PL_ITEM kRecord[] = {
    {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
    {10, PL_CHAR, PL_FLAG_ARRAY},
    {0, PL_LONG, 0},
    {0, PL_DBADDR, 0},
    {0, PL_DOUBLE, 0},
    {0, PL_STRUCT, PL_FLAG_GROUP_END},
};
constexpr uint32_t kRecordSize = 32;
constexpr int kBatch = 256;

struct Record {
    char name[10];
    int32_t number;
    DB_ADDR address;
    double amount;
};
static_assert(sizeof(Record) == kRecordSize && offsetof(Record, amount) == 24);

struct Fixture {
    int32_t db = -1;
    Record record{};

    Fixture()
    {
        const uint16_t session = dd_nextSess(1);
        db = zvk::rdm::makeDbHandle(session, 1);
        zvk::rdm::CachedDescriptor cached{};
        if (zvk::rdm::insertDescriptor(db, DD_KIND_RECORD, kRecordId, kRecord, 6, kRecordSize, cached) != 0)
            std::abort();
        std::memcpy(record.name, "abcdefghi", 10);
        record.number = 42;
        d_encode_dba(3, 74565, &record.address);
        record.amount = 2.5;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// What `call` and rpc_call do to a request before it is sent: the values
// of the directives into a list, then the native packing with the module
// and function in front (rpc_call packs them without putting them into the
// list).
uint32_t buildAndPack(void*& body, const char* input, ...)
{
    PL_DATADESC* list = pl_alloc();
    va_list args;
    va_start(args, input);
    zvk::rdm::RequestBuilder builder(list, &args);
    const int16_t status = builder.build(input);
    va_end(args);
    if (status != 0)
        std::abort();
    const int16_t head[2] = {kModule, kFunction};
    uint32_t length = 0;
    if (zvk::wire::pack(list, 0, &body, &length, head, 2) != 0)
        std::abort();
    pl_free(list);
    return length;
}

__attribute__((noinline)) uint32_t viaCall(void*& body)
{
    Fixture& f = fixture();
    return buildAndPack(body, "%hd%t%lz", int(kRecordType), int(DD_KIND_RECORD), int(kRecordId),
                        static_cast<void*>(&f.record), int(f.db), int(f.db));
}

class Out {
public:
    explicit Out(unsigned char* p) : p_(p) {}
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void put(const void* v, size_t n)
    {
        std::memcpy(p_ + n_, v, n);
        n_ += n;
    }
    void align(size_t a)
    {
        while (n_ % a)
            p_[n_++] = 0;
    }
    size_t size() const { return n_; }

private:
    unsigned char* p_;
    size_t n_ = 0;
};

// The same bytes written by hand: item words, the structure's descriptors,
// the values, the end word.
__attribute__((noinline)) uint32_t byHand(void*& body)
{
    Fixture& f = fixture();
    auto* p = static_cast<unsigned char*>(rm_getMem(128, nullptr, RM_MEM_PLAIN, nullptr, 0));
    Out out(p);
    out.u16(PL_SHORT);
    out.u16(static_cast<uint16_t>(kModule));
    out.u16(PL_SHORT);
    out.u16(static_cast<uint16_t>(kFunction));
    out.u16(PL_SHORT);
    out.u16(static_cast<uint16_t>(kRecordType));
    out.u16(PL_STRUCT | PL_FLAG_GROUP_BEGIN << 8);
    out.u32(kRecordSize);
    out.u16(6);
    for (const PL_ITEM& d : kRecord) {
        out.u16(static_cast<uint16_t>(d.type | d.flags << 8));
        if (d.flags & PL_FLAG_ARRAY)
            out.u32(d.count);
    }
    out.align(8);
    out.put(&f.record, kRecordSize);
    out.u16(PL_ULONG);
    out.u32(static_cast<uint32_t>(f.db));
    out.u16(0);
    body = p;
    return static_cast<uint32_t>(out.size());
}

bool packAndFree(uint32_t (*packer)(void*&))
{
    void* body = nullptr;
    benchmark::DoNotOptimize(packer(body));
    rm_freeMemory(body, nullptr);
    return true;
}

void CallVsHand(benchmark::State& state)
{
    zvk::bench::alternate(
        state, kBatch, "call", [] { return packAndFree(viaCall); }, "hand", [] { return packAndFree(byHand); });
}

BENCHMARK(CallVsHand);

} // namespace

// Both ways must give the same bytes, or the comparison means nothing.
int main(int argc, char** argv)
{
    void* a = nullptr;
    void* b = nullptr;
    const uint32_t na = viaCall(a);
    const uint32_t nb = byHand(b);
    if (na != nb || std::memcmp(a, b, na) != 0) {
        std::fprintf(stderr, "rdm_call_bench: the two packers disagree (%u and %u bytes)\n", na, nb);
        return 1;
    }
    rm_freeMemory(a, nullptr);
    rm_freeMemory(b, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
