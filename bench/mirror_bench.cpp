// The launcher's mirror of a device from the development server's x_tRun
// module (in this process, on loopback) into a scratch folder, beside two
// baselines measured in the same run, in alternating rounds:
//  (a) raw TCP: as many stop-and-wait round trips of a 1080-byte request
//      and a 42 041-byte reply as the mirror makes calls of function 2;
//  (b) a local copy of the same tree (std::filesystem::copy).
// Data sets: one 64 MiB file, and 2000 files of 4 KiB; the server sends raw
// or packed (LZO) outputs.
//
// Counters: mirror_ms, tcp_ms, copy_ms (mean per round), of_tcp = tcp /
// mirror and of_copy = copy / mirror (the mirror's speed as a share of each
// baseline), and rss_growth_MB: how much the process's peak resident size
// grew during the first mirror (the server's copy of the device is made
// before), which must not follow the file size.
//
// The session runs without encryption, as the raw loop does; the scratch
// folders lie in TMPDIR (use /dev/shm to leave the disk out).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/xtrun_module.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "launcher/ui/script_ui.h"
#include "launcher/update_engine.h"
#include "platform/ui.h"
#include "raw_pair.h"
#include "support/dev_server_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> content(std::size_t n, unsigned seed)
{
    // Half repetitive, half scrambled: a little of both for the packer.
    std::vector<std::uint8_t> b(n);
    std::uint32_t x = 2463534242u + seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (i / 4096) % 2 ? static_cast<std::uint8_t>(x) : static_cast<std::uint8_t>(i % 61);
    }
    return b;
}

long peakRssKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One server and one session for the process (the network layer reads
// connect.ini once); each data set gets a module of its own.
struct Session {
    std::unique_ptr<zvk::test::DevServerEnv> env;
    std::unique_ptr<zvk::dev::RpcServer> rpc;
    std::unique_ptr<zvk::dev::ClassicAdmin> admin;
    std::unique_ptr<zvk::dev::XtRunModule> module;
    std::unique_ptr<zvk::launcher::CLogin> login;
    std::unique_ptr<zvk::launcher::CRpcClient> client;

    static Session& get()
    {
        if (!current)
            current = new Session;
        return *current;
    }
    // Ends the session before the process ends, while the libraries' state
    // still stands: unbind, log out, stop the server.
    static void end()
    {
        delete current;
        current = nullptr;
    }
    ~Session()
    {
        client.reset();
        login.reset();
        module.reset();
        admin.reset();
        rpc.reset();
        env.reset();
    }

private:
    static inline Session* current = nullptr;
    Session()
    {
        zvk::platform::ui_script::use();
        zvk::test::DevServerSettings settings;
        settings.encryption = -1;
        env = std::make_unique<zvk::test::DevServerEnv>(settings);
        rpc = std::make_unique<zvk::dev::RpcServer>(env->server());
        admin = std::make_unique<zvk::dev::ClassicAdmin>(*rpc);
        module = std::make_unique<zvk::dev::XtRunModule>(*rpc);
        login = std::make_unique<zvk::launcher::CLogin>(env->alias(), "bench", "bench");
        client = std::make_unique<zvk::launcher::CRpcClient>(*login);
    }
};

struct Mirror {
    Session& session = Session::get();
    zvk::launcher::ScriptUi ui;
    fs::path source, target, copy;
    std::size_t chunks = 0;

    Mirror(bool big, bool packed)
    {
        session.module = std::make_unique<zvk::dev::XtRunModule>(*session.rpc);
        session.module->setPacked(packed);
        const fs::path root = session.env->directory() / (std::string(big ? "big" : "many") + (packed ? "p" : "r"));
        source = root / "source";
        target = root / "target";
        copy = root / "copy";
        auto add = [&](const std::string& relative, std::vector<std::uint8_t> bytes) {
            const fs::path p = source / fs::path(relative).generic_string();
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
            chunks += std::max<std::size_t>(1, (bytes.size() + zvk::launcher::kChunkBytes - 1) / zvk::launcher::kChunkBytes);
            std::string wire = relative;
            for (char& c : wire)
                if (c == '/')
                    c = '\\';
            session.module->setFile("DEV", wire, std::move(bytes), 1'700'000'000);
        };
        if (big) {
            add("big.bin", content(64u << 20, 1));
        } else {
            for (int i = 0; i < 2000; ++i)
                add("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin", content(4096, i));
        }
    }
    ~Mirror() { fs::remove_all(source.parent_path()); }

    bool mirror()
    {
        fs::remove_all(target);
        fs::create_directories(target);
        zvk::launcher::UpdateSettings s;
        s.targetFolder = target.string() + "/";
        s.device = "DEV";
        s.subFolders = true;
        s.noSelfUpdate = true;
        s.noInstallScript = true;
        zvk::launcher::UpdateEngine engine(s, *session.client, ui);
        ui.calls.clear();
        return engine.RunUpdate() == zvk::launcher::UpdateEngine::Outcome::Done;
    }

    bool localCopy()
    {
        fs::remove_all(copy);
        std::error_code ec;
        fs::copy(source, copy, fs::copy_options::recursive, ec);
        return !ec;
    }
};

void run(benchmark::State& state, bool big, bool packed)
{
    Mirror m(big, packed);
    // The raw peer answers each request with a reply-sized message.
    std::vector<unsigned char> request(1080, 'q'), reply(42041, 'r');
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client, peer;
    zvk::bench::connectLoopback(listener, client, peer);
    std::thread replier([&] {
        std::vector<unsigned char> in(1080);
        while (peer.recvAll(in.data(), in.size()) && peer.sendAll(reply.data(), reply.size())) {
        }
    });
    auto rawRounds = [&] {
        std::vector<unsigned char> in(reply.size());
        for (std::size_t i = 0; i < m.chunks; ++i)
            if (!client.sendAll(request.data(), request.size()) || !client.recvAll(in.data(), in.size()))
                return false;
        return true;
    };

    const long before = peakRssKb();
    bool first = true;
    double growth = 0;
    Clock::duration mirrorTime{0}, tcpTime{0}, copyTime{0};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!m.mirror()) {
            state.SkipWithError("mirror failed");
            break;
        }
        auto t1 = Clock::now();
        if (first) {
            growth = static_cast<double>(peakRssKb() - before) / 1024.0;
            first = false;
        }
        if (!rawRounds()) {
            state.SkipWithError("raw rounds failed");
            break;
        }
        auto t2 = Clock::now();
        if (!m.localCopy()) {
            state.SkipWithError("local copy failed");
            break;
        }
        auto t3 = Clock::now();
        mirrorTime += t1 - t0;
        tcpTime += t2 - t1;
        copyTime += t3 - t2;
        ++rounds;
    }
    client.shutdown();
    peer.shutdown();
    replier.join();
    if (rounds == 0)
        return;
    auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds); };
    state.counters["mirror_ms"] = ms(mirrorTime);
    state.counters["tcp_ms"] = ms(tcpTime);
    state.counters["copy_ms"] = ms(copyTime);
    state.counters["of_tcp"] = ms(tcpTime) / ms(mirrorTime);
    state.counters["of_copy"] = ms(copyTime) / ms(mirrorTime);
    state.counters["rss_growth_MB"] = growth;
    state.counters["calls"] = static_cast<double>(m.chunks);
}

void BM_Mirror64MiBRaw(benchmark::State& s) { run(s, true, false); }
void BM_Mirror64MiBPacked(benchmark::State& s) { run(s, true, true); }
void BM_Mirror2000x4KiBRaw(benchmark::State& s) { run(s, false, false); }
void BM_Mirror2000x4KiBPacked(benchmark::State& s) { run(s, false, true); }

BENCHMARK(BM_Mirror64MiBRaw)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror64MiBPacked)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror2000x4KiBRaw)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror2000x4KiBPacked)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    Session::end();
    benchmark::Shutdown();
    return 0;
}
