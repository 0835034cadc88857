// A walk by name over 1000 records of the development server's record
// store (ucTable::MoveFirst, then MoveRecord(next) until the end), beside
// the bare walk of the same records (d_recfrst / d_recnext, each followed
// by d_recread) on the same session, native form, loopback. The two run in
// alternating batches (alternate.h); ratio = by name / bare. The walk by
// name asks more of the server per record (the saved currency, the type
// and address checks), so its time ratio is read beside requests_ratio, the
// ratio of requests each walk sends: the first should not pass the second
// by more than a tenth.
//
// For stable figures run it on one processor: `taskset -c 3 bin/table_walk_bench`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alternate.h"
#include "datamanip/sessions.h"
#include "dbyname/table.h"
#include "devserver/dictionary.h"
#include "devserver/recstore.h"
#include "support/dev_server_env.h"
#include "zkrdm32.h"
#include "support/store_model.h"

namespace {

using namespace zvk::test::store;
constexpr int kRecords = 1000;

struct Server {
    zvk::test::DevServerEnv env{[] {
        zvk::test::DevServerSettings s;
        s.encryption = 0;
        s.server.keepRecords = false; // the store counts the requests
        return s;
    }()};
    zvk::dev::RpcServer rpc{env.server()};
    zvk::dev::DictionaryModel model = zvk::test::storeModel();
    zvk::dev::DictionarySchema schema;
    zvk::dev::RecordStore store{model};
    std::uint16_t session = 0;
    std::int32_t db = 0;

    Server()
    {
        model.install(rpc, schema);
        schema.install(rpc);
        store.install(rpc);
        if (!env.ok()) {
            std::fprintf(stderr, "table_walk_bench: %s\n", env.error().c_str());
            std::abort();
        }
        session = zvk::test::loginSecondSession(env);
        if (session == 0) {
            std::fprintf(stderr, "table_walk_bench: no login\n");
            std::abort();
        }
        db = zvk::rdm::makeDbHandle(session, 1);
        std::vector<std::uint8_t> record(static_cast<std::size_t>(model.recordSize(0)));
        for (std::int32_t id = 1; id <= kRecords; ++id) {
            std::memcpy(record.data(), &id, sizeof id);
            if (d_fillnew(kPerson, record.data(), db) != S_OKAY)
                std::abort();
        }
    }
};

Server& server()
{
    static Server s;
    return s;
}

bool byName(ucTable& table)
{
    int n = 0;
    try {
        for (table.MoveFirst(); table.HasRecord(); table.MoveRecord(false))
            ++n;
    } catch (...) {
        return false;
    }
    return n == kRecords;
}

bool bare(std::int32_t db, std::vector<std::uint8_t>& buffer)
{
    int n = 0;
    for (std::int16_t s = d_recfrst(kPerson, db); s == S_OKAY; s = d_recnext(db)) {
        if (d_recread(kPerson, buffer.data(), db) != S_OKAY)
            return false;
        ++n;
    }
    return n == kRecords;
}

// Requests one walk sends.
template <class Walk>
double requestsOf(Walk walk)
{
    const std::uint64_t before = server().store.calls();
    if (!walk())
        std::abort();
    return static_cast<double>(server().store.calls() - before);
}

void WalkByNameVsBare(benchmark::State& state)
{
    Server& s = server();
    ucTable table("PERSON", static_cast<std::int16_t>(s.session), s.db);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(s.model.recordSize(0)));
    const double named = requestsOf([&] { return byName(table); });
    const double plain = requestsOf([&] { return bare(s.db, buffer); });
    zvk::bench::alternate(
        state, 1, "by_name", [&] { return byName(table); }, "bare", [&] { return bare(s.db, buffer); });
    state.counters["requests_ratio"] = named / plain;
}

BENCHMARK(WalkByNameVsBare)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
