// The launcher's mirror of a device from the development server's x_tRun
// module (in this process, on loopback) into a scratch folder, beside an
// anchor that does the same job with the same round trips and the file
// system calls a minimal mirror needs, in alternating rounds:
//   the same requests to the same server: a first mirror (not timed) records
//     the request frames the session sends (the listing, one read per chunk,
//     the program list); the anchor replays them, each as one frame in one vectored
//     send on a bare connection of its own (past the same handshake), and
//     reads each whole reply, so the server does the same work and sends the
//     same bytes, listing included;
//   the same file work: each folder made once per run, then per file one
//     stat of the target, a temporary file opened beside it (O_EXCL), the
//     data of each chunk written from the receive buffer (unpacked first
//     with LZO1X when the server packs its outputs), fsync, futimens, close
//     and rename; the previous round's target is removed first, as the
//     mirror's round does.
// That is the least a mirror that leaves whole, durable files with the
// server's times can do; the ratio mirror / anchor is the launcher's own
// work (listing decoding, per-file bookkeeping, extra system calls, copies).
// A local copy of the same tree (std::filesystem::copy) is timed too.
// Data sets: one 64 MiB file, and 2000 files of 4 KiB; the server sends raw
// or packed (LZO) outputs.
//
// Counters: mirror_ms, anchor_ms, copy_ms (mean per round), ratio = mirror /
// anchor, best_ratio (fastest rounds), of_copy = copy / mirror, and
// rss_growth_MB: how much the process's peak resident size grew during the
// first mirror (the server's copy of the device is made before), which
// must not follow the file size.
//
// The session runs without encryption (Encryption=0 in its alias; without
// the key the network layer enciphers), as the anchor does; the scratch
// folders lie in TMPDIR (use /dev/shm to leave the disk out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/xtrun_module.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "launcher/ui/script_ui.h"
#include "launcher/update_engine.h"
#include "launcher/xtrun_records.h"
#include "netlayer/frame.h"
#include "platform/ui.h"
#include "bench_main.h"
#include "mirror_session.h"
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

using Session = zvk::bench::MirrorSession;

struct Mirror {
    Session& session = Session::get();
    zvk::launcher::ScriptUi ui;
    fs::path source, target, copy, anchorTarget;
    std::size_t chunks = 0;
    bool packed = false;
    struct File {
        std::string relative; // with '/'
        std::size_t size;
    };
    std::vector<File> files;

    Mirror(bool big, bool packedOutputs) : packed(packedOutputs)
    {
        session.module = std::make_unique<zvk::dev::XtRunModule>(*session.rpc);
        session.module->setPacked(packed);
        const fs::path root = session.env->directory() / (std::string(big ? "big" : "many") + (packed ? "p" : "r"));
        source = root / "source";
        target = root / "target";
        copy = root / "copy";
        anchorTarget = root / "anchor";
        auto add = [&](const std::string& relative, std::vector<std::uint8_t> bytes) {
            const fs::path p = source / fs::path(relative).generic_string();
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            chunks +=
                std::max<std::size_t>(1, (bytes.size() + zvk::launcher::kChunkBytes - 1) / zvk::launcher::kChunkBytes);
            files.push_back({relative, bytes.size()});
            std::string wire = relative;
            for (char& c : wire)
                if (c == '/')
                    c = '\\';
            session.module->setFile("DEV", wire, std::move(bytes), 1'700'000'000);
        };
        if (big) {
            add("big.bin", content(64u << 20, 1));
        } else {
            for (int i = 0; i < 2000; ++i) {
                std::string relative = "d";
                relative.append(std::to_string(i / 100)).append("/f").append(std::to_string(i)).append(".bin");
                add(relative, content(4096, static_cast<unsigned>(i)));
            }
        }
    }
    ~Mirror() { fs::remove_all(source.parent_path()); }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    bool mirror() { return session.mirror(target, ui); }

    bool localCopy()
    {
        fs::remove_all(copy);
        std::error_code ec;
        fs::copy(source, copy, fs::copy_options::recursive, ec);
        return !ec;
    }
};

// The anchor: the recorded requests replayed on a bare connection to the
// same server, and the file work of a minimal mirror.
struct Anchor {
    Mirror& m;
    zvk::platform::TcpSocket socket;
    // The listing's request, one per chunk (all of one size), and what the
    // mirror asks after the files (the program list).
    std::vector<std::vector<std::uint8_t>> requests;
    std::size_t lead = 0; // requests before the first chunk's
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> packedChunk, unpacked; // LZO1X-1 of a chunk of the data, and room to unpack it
    std::size_t shortReplies = 0;

    explicit Anchor(Mirror& mirror, std::vector<std::vector<std::uint8_t>> recorded)
        : m(mirror), socket(zvk::platform::tcpConnect("127.0.0.1", mirror.session.env->port())),
          requests(std::move(recorded)), in(1 << 20), unpacked(zvk::launcher::kChunkBytes)
    {
        socket.setNoDelay();
        const std::vector<std::uint8_t> hello = zvk::ncp::encodeHandshake(zvk::ncp::Handshake{});
        if (!sendFrame(zvk::ncp::FrameKind::Handshake, hello) || readFrame() < 0)
            socket.close();
        // The chunks' requests: the first run of m.chunks requests of one size.
        while (lead + m.chunks <= requests.size() &&
               !std::all_of(requests.begin() + static_cast<std::ptrdiff_t>(lead),
                            requests.begin() + static_cast<std::ptrdiff_t>(lead + m.chunks),
                            [&](const auto& r) { return r.size() == requests[lead].size(); }))
            ++lead;
        if (lead + m.chunks > requests.size())
            socket.close();
        if (m.packed) {
            const std::vector<std::uint8_t> plain = content(zvk::launcher::kChunkBytes, 0);
            std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
            packedChunk.resize(plain.size() + plain.size() / 16 + 64 + 3);
            lzo_uint n = packedChunk.size();
            lzo1x_1_compress(plain.data(), plain.size(), packedChunk.data(), &n, work.data());
            packedChunk.resize(n);
        }
    }
    bool sendFrame(zvk::ncp::FrameKind kind, const std::vector<std::uint8_t>& body)
    {
        std::uint8_t header[zvk::ncp::kFrameHeaderSize];
        zvk::ncp::encodeFrameHeader(header, static_cast<std::uint32_t>(body.size()), kind, zvk::ncp::LengthOrder::Big);
        return socket.sendAll(header, sizeof header, body.data(), body.size());
    }
    // One whole frame into `in`; the body's length, or -1.
    long readFrame()
    {
        constexpr std::size_t h = zvk::ncp::kFrameHeaderSize;
        std::int64_t got = socket.recvSome(in.data(), std::min<std::size_t>(in.size(), 4096));
        if (got <= 0 ||
            (got < static_cast<std::int64_t>(h) && !socket.recvAll(in.data() + got, h - static_cast<std::size_t>(got))))
            return -1;
        got = std::max<std::int64_t>(got, h);
        const auto fh = zvk::ncp::decodeFrameHeader({in.data(), h}, zvk::ncp::LengthOrder::Big);
        if (!fh)
            return -1;
        if (in.size() < h + fh->length)
            in.resize(h + fh->length);
        if (static_cast<std::size_t>(got) < h + fh->length &&
            !socket.recvAll(in.data() + got, h + fh->length - static_cast<std::size_t>(got)))
            return -1;
        return static_cast<long>(fh->length);
    }
    bool roundTrip(std::size_t i, std::size_t atLeast)
    {
        if (!sendFrame(zvk::ncp::FrameKind::Data, requests[i]))
            return false;
        const long n = readFrame();
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < atLeast)
            ++shortReplies;
        return true;
    }

    bool run()
    {
        if (!socket.valid())
            return false;
        fs::remove_all(m.anchorTarget);
        const std::string root = m.anchorTarget.string() + "/";
        if (::mkdir(root.c_str(), 0777) != 0)
            return false;
        for (std::size_t i = 0; i < lead; ++i)
            if (!roundTrip(i, 0))
                return false;
        std::set<std::string> folders; // made once per run
        for (const auto& f : m.files)
            for (auto slash = f.relative.find('/'); slash != std::string::npos; slash = f.relative.find('/', slash + 1))
                if (folders.insert(f.relative.substr(0, slash)).second &&
                    ::mkdir((root + f.relative.substr(0, slash)).c_str(), 0777) != 0)
                    return false;
        std::size_t next = lead;
        const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        for (const auto& f : m.files) {
            const std::string path = root + f.relative;
            const std::string temp = path.substr(0, path.rfind('/') + 1) + ".anchor-temp";
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0)
                return false;
            const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            bool ok = true;
            std::size_t left = f.size;
            do {
                const std::size_t count = std::min(left, zvk::launcher::kChunkBytes);
                ok = roundTrip(next++, m.packed ? 0 : count);
                const std::uint8_t* data = in.data() + zvk::ncp::kFrameHeaderSize;
                if (ok && m.packed) {
                    lzo_uint n = unpacked.size();
                    ok = lzo1x_decompress_safe(packedChunk.data(), packedChunk.size(), unpacked.data(), &n, nullptr) ==
                         LZO_E_OK;
                    data = unpacked.data();
                }
                ok = ok && ::write(fd, data, count) == static_cast<ssize_t>(count);
                left -= count;
            } while (ok && left > 0);
            ok = ok && ::fsync(fd) == 0 && ::futimens(fd, times) == 0;
            ok = ::close(fd) == 0 && ok;
            if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
                return false;
        }
        for (; next < requests.size(); ++next)
            if (!roundTrip(next, 0))
                return false;
        return true;
    }
};

void run(benchmark::State& state, bool big, bool packed)
{
    Mirror m(big, packed);
    // The first mirror, not timed, records the requests the anchor replays.
    m.session.env->server().clearRecords();
    if (!m.mirror()) {
        state.SkipWithError("mirror failed");
        return;
    }
    std::vector<std::vector<std::uint8_t>> recorded;
    for (const auto& frame : m.session.env->server().received())
        if (frame.kind == static_cast<std::uint8_t>(zvk::ncp::FrameKind::Data))
            recorded.push_back(frame.body);
    m.session.env->server().clearRecords();
    Anchor anchor(m, std::move(recorded));

    const long before = peakRssKb();
    bool first = true;
    double growth = 0;
    Clock::duration mirrorTime{0}, anchorTime{0}, copyTime{0};
    Clock::duration mirrorBest = Clock::duration::max(), anchorBest = Clock::duration::max();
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
        m.session.env->server().clearRecords();
        if (!anchor.run()) {
            state.SkipWithError("anchor failed");
            break;
        }
        auto t2 = Clock::now();
        if (!m.localCopy()) {
            state.SkipWithError("local copy failed");
            break;
        }
        auto t3 = Clock::now();
        m.session.env->server().clearRecords();
        mirrorTime += t1 - t0;
        anchorTime += t2 - t1;
        mirrorBest = std::min<Clock::duration>(mirrorBest, t1 - t0);
        anchorBest = std::min<Clock::duration>(anchorBest, t2 - t1);
        copyTime += t3 - t2;
        ++rounds;
    }
    if (anchor.shortReplies)
        state.SkipWithError("the server sent the anchor short replies");
    if (rounds == 0)
        return;
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
    };
    state.counters["mirror_ms"] = ms(mirrorTime);
    state.counters["anchor_ms"] = ms(anchorTime);
    state.counters["copy_ms"] = ms(copyTime);
    state.counters["ratio"] = ms(mirrorTime) / ms(anchorTime);
    state.counters["best_ratio"] =
        std::chrono::duration<double>(mirrorBest) / std::chrono::duration<double>(anchorBest);
    state.counters["of_copy"] = ms(copyTime) / ms(mirrorTime);
    state.counters["rss_growth_MB"] = growth;
    state.counters["calls"] = static_cast<double>(m.chunks);
    state.counters["requests"] = static_cast<double>(anchor.requests.size());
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
    if (!zvk::bench::runBenchmarks(argc, argv))
        return 1;
    Session::end();
    benchmark::Shutdown();
    return 0;
}
