// Saving and loading one stored account through the registry store
// (ucNamedAccount::Save, then a new ucNamedAccount that loads it) beside an
// anchor that does the same job with the same system calls, in alternating
// batches of the same run:
//   save: stat the folder; open and flock the lock file; open, read (to the
//     end) and close the store; change the account's port in the text; open
//     the folder and read its entries (the writer removes temporaries that
//     killed writers left before it writes); open a temporary file in it
//     (O_EXCL), fchmod, write, fsync, close, rename over the store; fsync
//     and close the folder; close the lock;
//   load: open, read (to the end) and close the store; find the port.
// That is the least a durable update of one value in a file shared with
// other processes costs: the lock keeps writers apart, the store is read
// to keep the other values, the rename leaves readers a whole old or whole
// new file and the folder fsync makes the rename last; the load reads what
// the save left. The anchor works on a store of its own with the same
// bytes; the ratio is the store's parsing, formatting and bookkeeping.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench/anchor_replace.h"
#include "alternate.h"
#include "dbyname/account.h"

namespace {

struct Scratch {
    std::filesystem::path dir;
    std::string store;

    Scratch()
    {
        dir = std::filesystem::temp_directory_path() / ("zvk_dbyname_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        store = (dir / "registry").string();
        ::setenv("ZVK_REGISTRY", store.c_str(), 1);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// Reads the whole file as the store does (16 KiB reads to the end).
bool readWhole(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

// The anchor's save: the store's system calls around the least work (the
// value after "port " replaced in the text).
bool anchorSave(const std::string& folder, const std::string& store, std::uint16_t port)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    const std::string lockPath = store + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    std::string text;
    bool ok = ::flock(lock, LOCK_EX) == 0 && readWhole(store, text);
    const std::size_t at = ok ? text.find("port ") : std::string::npos;
    ok = ok && at != std::string::npos;
    if (ok) {
        const std::size_t end = text.find('\n', at);
        text.replace(at + 5, end == std::string::npos ? std::string::npos : end - at - 5, std::to_string(port));
        ok = zvk::bench::replaceAsTheWriterDoes(folder, store, text, false);
    }
    ::close(lock);
    return ok;
}

// The anchor's load: the port read back.
bool anchorLoad(const std::string& store, std::uint16_t port)
{
    std::string text;
    if (!readWhole(store, text))
        return false;
    const std::size_t at = text.find("port ");
    return at != std::string::npos && std::strtoul(text.c_str() + at + 5, nullptr, 10) == port;
}

void BM_AccountSaveLoadBesideSameSyscalls(benchmark::State& state)
{
    static Scratch scratch;
    ucNamedAccount account("Bench", "Work", "devsrv", "ivan", "secret", 0x7F000001u, 7000, 1);
    account.SetDescription("benchmark account");
    account.SetSavePassword(1);
    account.Save();
    const std::uintmax_t size = std::filesystem::file_size(scratch.store);
    // The anchor's store: the same bytes with a "port N" line of its own.
    const std::string anchorFolder = (scratch.dir / "anchor").string();
    const std::string anchorStore = anchorFolder + "/registry";
    std::filesystem::create_directories(anchorFolder);
    {
        std::string text;
        readWhole(scratch.store, text);
        text += "port 0\n";
        std::ofstream(anchorStore, std::ios::binary) << text;
    }
    std::uint16_t port = 0, anchorPort = 0;

    zvk::bench::alternate(
        state, 8, "save_load",
        [&] {
            account.SetPort(++port);
            account.Save();
            ucNamedAccount loaded("Bench", "Work", nullptr, nullptr, nullptr, true);
            return loaded.GetPort() == port;
        },
        "same_syscalls",
        [&] {
            ++anchorPort;
            return anchorSave(anchorFolder, anchorStore, anchorPort) && anchorLoad(anchorStore, anchorPort);
        });
    state.counters["store_bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_AccountSaveLoadBesideSameSyscalls)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
