// The dictionary client and a record operation, each beside its baseline
// measured in the same benchmark:
//  - Accessors: c_* accessors on cached dictionaries of 50 open databases,
//    beside the same values read straight from an array of rows;
//  - RecRead: d_recread round trips through the development server, beside
//    rpc_call of the same request list on the same session.
// Subject and baseline run in alternating batches so that both see the same
// load; the counters give each one's mean time per call and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "one_cpu.h"
#include "datamanip/sessions.h"
#include "devserver/dictmodel.h"
#include "devserver/rdmscript.h"
#include "support/dev_server_env.h"
#include "zkdict32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int kDatabases = 50;

struct Server {
    zvk::test::DevServerEnv env{[] {
        zvk::test::DevServerSettings s;
        s.encryption = 0;
        return s;
    }()};
    zvk::dev::RpcServer rpc{env.server()};
    zvk::dev::DictionarySchema schema;
    zvk::dev::DictionaryModel model;
    zvk::dev::RdmScript script{rpc};
    uint16_t session = 0;
    std::vector<int32_t> databases;

    Server()
    {
        model.name = "bench";
        model.files = {{"a.dat", 'd', 10, 64, 1024, 0}};
        model.records = {{"first", 0, {{"name", PL_CHAR, 20}, {"id", PL_LONG}}},
                         {"second", 0, {{"when", PL_DOUBLE}, {"count", PL_SHORT}}}};
        model.install(rpc, schema);
        schema.install(rpc);
        script.set(73, {0, {zvk::dev::Out::block(std::vector<uint8_t>(24, 7))}});

        session = dd_nextSess(1);
        PL_DATADESC* in = pl_alloc();
        const int16_t proposed = static_cast<int16_t>(session);
        pl_put(in, PL_STRING, 0, "user", 0);
        pl_put(in, PL_STRING, 0, "password", 0);
        pl_put(in, PL_SHORT, 0, &proposed, 0);
        RPC_DATA_ login{env.alias().c_str(), proposed, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, RPC_MODULE_SYSTEM, 0};
        int16_t result = 0;
        rpc_call(&login, in, nullptr, &result);
        for (uint16_t n = 1; n <= kDatabases; ++n)
            databases.push_back(zvk::rdm::makeDbHandle(session, n));
    }
};

Server& server()
{
    static Server s;
    return s;
}

// Runs `batch` calls of each side per iteration and reports both means and
// their ratio.
template <class Subject, class Baseline>
void alternate(benchmark::State& state, int batch, Subject&& subject, Baseline&& baseline)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration subjectTime{0}, baselineTime{0};
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            if (!subject(i)) {
                state.SkipWithError("subject failed");
                return;
            }
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i)
            if (!baseline(i)) {
                state.SkipWithError("baseline failed");
                return;
            }
        const auto t2 = Clock::now();
        subjectTime += t1 - t0;
        baselineTime += t2 - t1;
        calls += batch;
    }
    const double s = std::chrono::duration<double, std::nano>(subjectTime).count() / double(calls);
    const double b = std::chrono::duration<double, std::nano>(baselineTime).count() / double(calls);
    state.counters["subject_ns"] = s;
    state.counters["baseline_ns"] = b;
    state.counters["ratio"] = b > 0 ? s / b : 0;
}

void Accessors(benchmark::State& state)
{
    Server& srv = server();
    // Warm every database's rows, and keep the same rows as a plain array.
    std::vector<DICT_RT> rows;
    std::vector<DICT_FD> fields;
    for (int32_t db : srv.databases) {
        for (int16_t r = 0; r < 2; ++r)
            if (c_rec_len(r, db) < 0 || c_rt_fdtot(r, db) < 0)
                state.SkipWithError("download failed");
        for (int16_t f = 0; f < 4; ++f)
            if (c_field_offset(f, db) < 0)
                state.SkipWithError("download failed");
    }
    for (int r = 0; r < 2; ++r)
        rows.push_back(srv.model.rt(r));
    for (int f = 0; f < 4; ++f)
        fields.push_back(srv.model.fd(f));
    int64_t sink = 0;
    alternate(
        state, 1000,
        [&](int i) {
            const int32_t db = srv.databases[static_cast<size_t>(i % kDatabases)];
            sink += c_rec_len(static_cast<int16_t>(i & 1), db) + c_field_offset(static_cast<int16_t>(i & 3), db);
            return true;
        },
        [&](int i) {
            const DICT_RT& rt = rows[static_cast<size_t>(i & 1)];
            const DICT_FD& fd = fields[static_cast<size_t>(i & 3)];
            sink += (rt.len - rt.data) + (fd.ptr - rows[static_cast<size_t>(fd.rec)].data);
            benchmark::DoNotOptimize(sink);
            return true;
        });
    benchmark::DoNotOptimize(sink);
}

void RecRead(benchmark::State& state)
{
    Server& srv = server();
    const int32_t db = srv.databases[0];
    unsigned char buffer[64];
    alternate(
        state, 50, [&](int) { return d_recread(10000, buffer, db) == S_OKAY; },
        [&](int) {
            PL_DATADESC* in = pl_alloc();
            const int16_t rec = 10000;
            const uint32_t handle = static_cast<uint32_t>(db);
            pl_put(in, PL_SHORT, 0, &rec, 0);
            pl_put(in, PL_ULONG, 0, &handle, 0);
            RPC_DATA_ call{nullptr, static_cast<int16_t>(srv.session), 0, RPC_MODULE_QVRDM, 73};
            int16_t result = 0;
            PL_DATADESC* out = nullptr;
            const int16_t status = rpc_call(&call, in, &out, &result);
            const void* data = nullptr;
            if (out)
                pl_get(out, &data);
            pl_free(out);
            return status == S_OKAY && data != nullptr;
        });
}

} // namespace

BENCHMARK(Accessors)->UseRealTime();
BENCHMARK(RecRead)->UseRealTime();
BENCHMARK_MAIN();
