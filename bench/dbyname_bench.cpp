// Saving and loading one stored account through the registry store (one
// locked transaction per Save: temporary file, flush, rename, directory
// flush; one snapshot read per Load), beside one durable atomic rewrite of a
// file of the same size in the same directory (temporary file, flush,
// rename), measured in alternating batches of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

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

// Writes `size` bytes to a temporary file beside `target`, flushes it and
// renames it over the target.
bool atomicRewrite(const std::string& target, const std::string& bytes)
{
    const std::string temp = target + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

void BM_AccountSaveLoadBesideAtomicRewrite(benchmark::State& state)
{
    static Scratch scratch;
    ucNamedAccount account("Bench", "Work", "devsrv", "ivan", "secret", 0x7F000001u, 7000, 1);
    account.SetDescription("benchmark account");
    account.SetSavePassword(1);
    account.Save();
    const std::uintmax_t size = std::filesystem::file_size(scratch.store);
    const std::string bytes(size, 'x');
    const std::string plain = (scratch.dir / "plain").string();
    std::uint16_t port = 0;

    zvk::bench::alternate(
        state, 8, "save_load",
        [&] {
            account.SetPort(++port);
            account.Save();
            ucNamedAccount loaded("Bench", "Work", nullptr, nullptr, nullptr, true);
            return loaded.GetPort() == port;
        },
        "atomic_rewrite", [&] { return atomicRewrite(plain, bytes); });
    state.counters["store_bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_AccountSaveLoadBesideAtomicRewrite)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
