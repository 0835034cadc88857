// The launcher's mirror beside the least a mirror of the same files must
// do, measured in the same run in alternating rounds, one CPU.
//
// The anchor ("floor") makes the same round trips on bare loopback sockets
// with the same bytes each way: the listing call and, per chunk, a request
// of a read header and a reply of the header and the chunk's data (the peer
// holds the files in memory, as the development server does); the run then
// lists again, as the mirror does to see whether the server changed
// meanwhile. Its file system calls are those of a minimal mirror that
// replaces files atomically: each folder made and opened once, one stat of
// each listed target, per file a temporary file opened in its folder, the
// data written from the receive buffer, fsync, futimens, close and rename,
// and each folder synced once after its last file.
//
// Data sets: 2000 files of 4 KiB in 20 folders, and one 64 MiB file; the
// server sends raw outputs. The session runs without encryption, as the raw
// loop does; the scratch folders lie in TMPDIR (use /dev/shm to leave the
// disk out).
//
// Counters: mirror_ms and floor_ms (mean per round), ratio = mirror / floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "mirror_session.h"
#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/xtrun_module.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "launcher/ui/script_ui.h"
#include "launcher/update_engine.h"
#include "launcher/xtrun_records.h"
#include "one_cpu.h"
#include "platform/ui.h"
#include "raw_pair.h"
#include "support/dev_server_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zvk::launcher::kChunkBytes;
using zvk::launcher::kFileInfoSize;
using zvk::launcher::kReadReplySize;
using zvk::launcher::kReadRequestSize;

constexpr std::int64_t kTime = 1'700'000'000;

std::vector<std::uint8_t> content(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> b(n);
    std::uint32_t x = 2463534242u + seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<std::uint8_t>(x);
    }
    return b;
}

using Session = zvk::bench::MirrorSession;

struct File {
    std::string folder, name; // folder "" for the root
    std::vector<std::uint8_t> bytes;
};

// The floor's peer: answers the listing with a reply of the listing's size
// and each read request with the header and the next chunk of the file the
// request names (by index, in the request's first bytes).
struct FloorPeer {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client, peer;
    std::thread thread;
    const std::vector<File>& files;
    std::size_t listingBytes;

    FloorPeer(const std::vector<File>& f) : files(f), listingBytes(40 + f.size() * kFileInfoSize)
    {
        zvk::bench::connectLoopback(listener, client, peer);
        thread = std::thread([this] { serve(); });
    }
    ~FloorPeer()
    {
        client.shutdown();
        peer.shutdown();
        thread.join();
    }
    void serve()
    {
        std::vector<std::uint8_t> request(kReadRequestSize), reply(std::max(kReadReplySize, listingBytes));
        while (peer.recvAll(request.data(), request.size())) {
            std::uint32_t index = 0, offset = 0;
            std::memcpy(&index, request.data(), 4);
            std::memcpy(&offset, request.data() + 4, 4);
            if (index == UINT32_MAX) { // the listing
                if (!peer.sendAll(reply.data(), listingBytes))
                    return;
                continue;
            }
            const auto& bytes = files[index].bytes;
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::size_t>(kChunkBytes, bytes.size() - offset));
            std::memcpy(reply.data(), &count, 4);
            std::memcpy(reply.data() + kReadRequestSize, bytes.data() + offset, count);
            if (!peer.sendAll(reply.data(), kReadReplySize))
                return;
        }
    }
};

struct Mirror {
    Session& session = Session::get();
    zvk::launcher::ScriptUi ui;
    fs::path root, target, floorTarget;
    std::vector<File> files;

    Mirror(bool big)
    {
        session.module = std::make_unique<zvk::dev::XtRunModule>(*session.rpc);
        root = session.env->directory() / (big ? "floor-big" : "floor-many");
        target = root / "target";
        floorTarget = root / "floor";
        if (big) {
            files.push_back({"", "big.bin", content(64u << 20, 1)});
        } else {
            for (unsigned i = 0; i < 2000; ++i) {
                std::string folder = "d", name = "f";
                folder += std::to_string(i / 100);
                name += std::to_string(i);
                name += ".bin";
                files.push_back({std::move(folder), std::move(name), content(4096, i)});
            }
        }
        for (const File& f : files) {
            std::string wire = f.folder;
            if (!wire.empty())
                wire += '\\';
            wire += f.name;
            session.module->setFile("DEV", wire, f.bytes, kTime);
        }
    }
    ~Mirror() { fs::remove_all(root); }

    bool mirror() { return session.mirror(target, ui); }

    // The least the same mirror needs (see the head comment).
    bool floor(FloorPeer& peer)
    {
        fs::remove_all(floorTarget);
        fs::create_directories(floorTarget);
        std::vector<std::uint8_t> request(kReadRequestSize), reply(std::max(kReadReplySize, peer.listingBytes));
        auto listing = [&] {
            std::uint32_t all = UINT32_MAX;
            std::memcpy(request.data(), &all, 4);
            return peer.client.sendAll(request.data(), request.size()) &&
                   peer.client.recvAll(reply.data(), peer.listingBytes);
        };
        if (!listing())
            return false;
        const int top = ::open(floorTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::map<std::string, int> folders;
        bool ok = top >= 0;
        for (std::uint32_t i = 0; ok && i < files.size(); ++i) {
            const File& f = files[i];
            auto it = folders.find(f.folder);
            if (it == folders.end()) {
                int fd = top;
                if (!f.folder.empty()) {
                    fd = ::openat(top, f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (fd < 0 && ::mkdirat(top, f.folder.c_str(), 0777) == 0)
                        fd = ::openat(top, f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
                it = folders.emplace(f.folder, fd).first;
            }
            const int folder = it->second;
            struct stat st;
            ::fstatat(folder, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW); // the listing's look at the target
            std::string temp = ".";
            temp += f.name;
            temp += ".tmp";
            const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            ok = fd >= 0;
            for (std::uint32_t offset = 0; ok;) {
                std::memcpy(request.data(), &i, 4);
                std::memcpy(request.data() + 4, &offset, 4);
                ok = peer.client.sendAll(request.data(), request.size()) &&
                     peer.client.recvAll(reply.data(), kReadReplySize);
                std::uint32_t count = 0;
                std::memcpy(&count, reply.data(), 4);
                ok = ok && ::write(fd, reply.data() + kReadRequestSize, count) == static_cast<ssize_t>(count);
                offset += count;
                if (offset >= f.bytes.size())
                    break;
            }
            const struct timespec times[2] = {{0, UTIME_OMIT}, {kTime, 0}};
            ok = ok && ::fsync(fd) == 0 && ::futimens(fd, times) == 0;
            ok = ::close(fd) == 0 && ok;
            ok = ok && ::renameat(folder, temp.c_str(), folder, f.name.c_str()) == 0;
        }
        for (auto& [name, fd] : folders) {
            ok = ok && ::fsync(fd) == 0;
            if (fd != top)
                ::close(fd);
        }
        if (top >= 0)
            ::close(top);
        return ok && listing();
    }
};

void run(benchmark::State& state, bool big)
{
    Mirror m(big);
    FloorPeer peer(m.files);
    Clock::duration mirrorTime{0}, floorTime{0};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!m.mirror()) {
            state.SkipWithError("mirror failed");
            break;
        }
        const auto t1 = Clock::now();
        if (!m.floor(peer)) {
            state.SkipWithError("floor failed");
            break;
        }
        const auto t2 = Clock::now();
        mirrorTime += t1 - t0;
        floorTime += t2 - t1;
        ++rounds;
    }
    if (rounds == 0)
        return;
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(rounds);
    };
    state.counters["mirror_ms"] = ms(mirrorTime);
    state.counters["floor_ms"] = ms(floorTime);
    state.counters["ratio"] = ms(mirrorTime) / ms(floorTime);
}

void BM_Mirror2000x4KiB(benchmark::State& s) { run(s, false); }
void BM_Mirror64MiB(benchmark::State& s) { run(s, true); }

BENCHMARK(BM_Mirror2000x4KiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror64MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!zvk::bench::runBenchmarks(argc, argv))
        return 1;
    Session::end();
    benchmark::Shutdown();
    return 0;
}
