// s_fileSend and s_fileRecv of a 64 MiB file through the development server
// on loopback, beside the ceiling of this protocol's shape, a raw TCP
// stop-and-wait loop of 256 KiB chunks between two sockets of this process
// (each chunk answered before the next goes), and `cp` of the same file,
// measured in the same run in alternating rounds.
//
// The stop-and-wait loop reads and writes the same files as the transfer
// does (the shape of this protocol between two files), and the side that
// writes does what the transfer's writer does (the server on upload, the
// client on download): the data goes into a new temporary file beside the
// target, which is synced, renamed over the target, and its folder synced.
// The same loop on bare sockets, without files, is reported beside it.
//
// Counters per direction: <subject>_MBps, stopwait_MBps, sockets_MBps,
// cp_MBps, and the subject's throughput as a share of each: of_stopwait
// (the aim is at least 0.8), of_sockets, of_cp.
//
// The session runs without encryption, as the raw loop does, and the files
// lie in memory (/dev/shm unless TMPDIR says otherwise), so that the figures
// show the protocol and not the disk. For stable
// figures run it on one processor, e.g. `taskset -c 3 bin/filetransfer_bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "raw_pair.h"
#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/file_transfer.h"
#include "platform/fs.h"
#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "zkadm32.h"

namespace {

namespace fs = std::filesystem;
namespace pf = zvk::platform;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::uint32_t kChunk = 256u * 1024;

// A file written as the transfer's writer does: into a temporary file beside
// the target, then fsync, rename over the target, fsync of the folder.
struct Replacement {
    fs::path target, temp;
    int fd = -1;
    explicit Replacement(fs::path path) : target(std::move(path)), temp(target.string() + ".tmp")
    {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0)
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    bool commit()
    {
        bool ok = fd >= 0 && ::fsync(fd) == 0;
        ok = fd >= 0 && ::close(fd) == 0 && ok;
        fd = -1;
        ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
        const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0)
            ::close(folder);
        return ok;
    }
    ~Replacement()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The raw stop-and-wait loop: a request is [direction, size, first] (three
// 32-bit words). Upload (0): the client reads a chunk of its file and sends
// it after the request, the peer writes it to its own file and answers the
// 12 bytes back. Download (1): the peer reads a chunk of its file and sends
// it, the client writes it to its file. A chunk shorter than 256 KiB ends
// the file. With `files` false nothing is read or written: the bare
// sockets, the ceiling of the transport itself.
struct StopAndWait {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client;
    zvk::platform::TcpSocket peer;
    std::thread thread;
    std::vector<char> buffer = std::vector<char>(kChunk, 'r');
    fs::path clientFile, peerUpload, peerDownload;
    bool files;

    StopAndWait(fs::path clientSide, fs::path peerIn, fs::path peerOut, bool withFiles)
        : clientFile(std::move(clientSide)), peerUpload(std::move(peerIn)), peerDownload(std::move(peerOut)),
          files(withFiles)
    {
        zvk::bench::connectLoopback(listener, client, peer);
        thread = std::thread([this] { serve(); });
    }
    ~StopAndWait()
    {
        client.shutdown();
        peer.shutdown();
        thread.join();
    }

    void serve()
    {
        std::vector<char> data(kChunk, 'p');
        std::uint32_t head[3];
        int fd = -1;
        std::unique_ptr<Replacement> upload;
        while (peer.recvAll(head, sizeof head)) {
            std::uint32_t size = head[1];
            if (head[0] == 0) {
                if (files && head[2])
                    upload = std::make_unique<Replacement>(peerUpload);
                if (!peer.recvAll(data.data(), size))
                    break;
                if (files && pf::fileWrite(upload->fd, data.data(), size) != size)
                    break;
                if (files && size < kChunk && !upload->commit())
                    break;
                if (!peer.sendAll(head, sizeof head))
                    break;
                continue;
            } else {
                if (files && head[2])
                    fd = pf::fileOpen(peerDownload.string(), pf::kOpenRead, pf::Share::Compat);
                if (files)
                    size = static_cast<std::uint32_t>(std::max<std::int64_t>(pf::fileRead(fd, data.data(), size), 0));
                head[1] = size;
                if (!peer.sendAll(head, sizeof head) || !peer.sendAll(data.data(), size))
                    break;
            }
            if (files && size < kChunk) {
                pf::fileClose(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            pf::fileClose(fd);
    }

    // One whole file in the given direction.
    bool transfer(std::uint32_t direction)
    {
        int fd = -1;
        std::unique_ptr<Replacement> download;
        if (files && direction == 0) {
            fd = pf::fileOpen(clientFile.string(), pf::kOpenRead, pf::Share::Compat);
        } else if (files) {
            download = std::make_unique<Replacement>(clientFile);
            fd = download->fd;
        }
        bool ok = true;
        for (std::size_t done = 0; ok; done += kChunk) {
            std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, kFileSize - done));
            if (files && direction == 0)
                size = static_cast<std::uint32_t>(std::max<std::int64_t>(pf::fileRead(fd, buffer.data(), kChunk), 0));
            std::uint32_t head[3] = {direction, size, done == 0};
            ok = client.sendAll(head, sizeof head);
            if (ok && direction == 0)
                ok = client.sendAll(buffer.data(), size) && client.recvAll(head, sizeof head);
            else if (ok)
                ok = client.recvAll(head, sizeof head) && client.recvAll(buffer.data(), size = head[1]) &&
                     (!files || pf::fileWrite(fd, buffer.data(), size) == size);
            if (size < kChunk)
                break;
        }
        if (download)
            return ok && download->commit();
        if (fd >= 0)
            pf::fileClose(fd);
        return ok;
    }
};

struct Setup {
    std::unique_ptr<zvk::test::DevServerEnv> env;
    std::unique_ptr<zvk::dev::RpcServer> rpc;
    std::unique_ptr<zvk::dev::ClassicAdmin> admin;
    std::unique_ptr<zvk::dev::FileTransfer> transfer;
    std::uint16_t session = 0;
    fs::path source, received, copy;

    Setup()
    {
        if (fs::is_directory("/dev/shm"))
            ::setenv("TMPDIR", "/dev/shm", 0);
        zvk::test::DevServerSettings settings;
        settings.encryption = 0;
        settings.server.keepRecords = false;
        env = std::make_unique<zvk::test::DevServerEnv>(settings);
        if (!env->ok()) {
            std::fprintf(stderr, "filetransfer_bench: %s\n", env->error().c_str());
            std::exit(1);
        }
        rpc = std::make_unique<zvk::dev::RpcServer>(env->server());
        admin = std::make_unique<zvk::dev::ClassicAdmin>(*rpc);
        fs::create_directories(env->directory() / "server");
        fs::create_directories(env->directory() / "received");
        transfer = std::make_unique<zvk::dev::FileTransfer>(*rpc, env->directory() / "server");
        source = env->directory() / "payload.bin";
        received = env->directory() / "received" / "payload.bin";
        copy = env->directory() / "copy.bin";
        std::vector<char> bytes(kFileSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 2654435761u >> 13);
        std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (s_login(env->alias().c_str(), "bench", "bench", "filetransfer_bench", &session) != S_OKAY) {
            std::fprintf(stderr, "filetransfer_bench: login failed\n");
            std::exit(1);
        }
    }
    ~Setup() { s_logout(session); }
};

// Made on first use and ended in main, before the libraries' own state
// goes at exit.
std::unique_ptr<Setup> theSetup;

Setup& setup()
{
    if (!theSetup)
        theSetup = std::make_unique<Setup>();
    return *theSetup;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One round: the subject, the stop-and-wait loop with the same file reads
// and writes, the loop on bare sockets, cp.
template <class Subject>
void measure(benchmark::State& state, const char* name, std::uint32_t direction, Subject subject)
{
    Setup& s = setup();
    const fs::path dir = s.env->directory();
    // The loop's client reads the source (upload) or writes a file of its
    // own (download); its peer writes a file of its own (upload) or reads
    // the server's copy (download).
    StopAndWait raw(direction == 0 ? s.source : dir / "raw-received.bin", dir / "raw-uploaded.bin",
                    dir / "server" / "payload.bin", true);
    StopAndWait wire({}, {}, {}, false);
    const std::string cp = "cp '" + s.source.string() + "' '" + s.copy.string() + "'";
    Clock::duration subjectTime{0}, rawTime{0}, wireTime{0}, cpTime{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!subject(s)) {
            state.SkipWithError("transfer failed");
            return;
        }
        const auto t1 = Clock::now();
        if (!raw.transfer(direction)) {
            state.SkipWithError("stop-and-wait failed");
            return;
        }
        const auto t2 = Clock::now();
        if (!wire.transfer(direction)) {
            state.SkipWithError("stop-and-wait on bare sockets failed");
            return;
        }
        const auto t3 = Clock::now();
        if (std::system(cp.c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
        const auto t4 = Clock::now();
        subjectTime += t1 - t0;
        rawTime += t2 - t1;
        wireTime += t3 - t2;
        cpTime += t4 - t3;
    }
    const double megabytes = static_cast<double>(kFileSize) / 1e6 * static_cast<double>(state.iterations());
    const double mbps = megabytes / seconds(subjectTime);
    const double rawMbps = megabytes / seconds(rawTime);
    const double wireMbps = megabytes / seconds(wireTime);
    const double cpMbps = megabytes / seconds(cpTime);
    state.counters[std::string(name) + "_MBps"] = mbps;
    state.counters["stopwait_MBps"] = rawMbps;
    state.counters["sockets_MBps"] = wireMbps;
    state.counters["cp_MBps"] = cpMbps;
    state.counters["of_stopwait"] = mbps / rawMbps;
    state.counters["of_sockets"] = mbps / wireMbps;
    state.counters["of_cp"] = mbps / cpMbps;
}

void BM_Upload(benchmark::State& state)
{
    measure(state, "fileSend", 0, [](Setup& s) { return s_fileSend(s.source.c_str(), "", s.session) == S_OKAY; });
}

void BM_Download(benchmark::State& state)
{
    Setup& s = setup();
    if (s_fileSend(s.source.c_str(), "", s.session) != S_OKAY) {
        state.SkipWithError("upload failed");
        return;
    }
    measure(state, "fileRecv", 1, [](Setup& su) { return s_fileRecv(su.received.c_str(), "", su.session) == S_OKAY; });
}

BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!zvk::bench::runBenchmarks(argc, argv))
        return 1;
    benchmark::Shutdown();
    theSetup.reset();
    return 0;
}
