// The mirror makes only the file system calls a file needs: the folders of
// the target are opened (and cleared of stale temporary files) once per run,
// each target is looked at once, and each file costs one temporary file,
// its writes, one sync, its mode and time, a close and a rename.
//
// The calls are counted by wrappers of the C library's functions in this
// executable (the launcher's code reaches them through the C library's
// names), on the test's own thread only: the development server's threads
// in this process are not counted.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <map>
#include <string>

#include "update_fixture.h"

namespace {

enum Counted { kOpenAt, kStatAt, kFcntl, kUmask, kFdOpenDir, kMkdirAt, kGetPid, kFsync, kRenameAt, kCountedEnd };

std::atomic<bool> g_counting{false};
thread_local bool t_counted = false; // the thread that counts
std::atomic<unsigned> g_counts[kCountedEnd];

void count(Counted what)
{
    if (t_counted && g_counting.load(std::memory_order_relaxed))
        g_counts[what].fetch_add(1, std::memory_order_relaxed);
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    count(kOpenAt);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    count(kOpenAt);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dirfd, path, flags, mode);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    count(kStatAt);
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    count(kStatAt);
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return real(dirfd, path, st, flags);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const long arg = va_arg(ap, long);
    va_end(ap);
    count(kFcntl);
    static const auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const long arg = va_arg(ap, long);
    va_end(ap);
    count(kFcntl);
    static const auto real = next<int (*)(int, int, ...)>("fcntl64");
    return real(fd, cmd, arg);
}

mode_t umask(mode_t mask)
{
    count(kUmask);
    static const auto real = next<mode_t (*)(mode_t)>("umask");
    return real(mask);
}

DIR* fdopendir(int fd)
{
    count(kFdOpenDir);
    static const auto real = next<DIR* (*)(int)>("fdopendir");
    return real(fd);
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    count(kMkdirAt);
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(dirfd, path, mode);
}

pid_t getpid()
{
    count(kGetPid);
    static const auto real = next<pid_t (*)()>("getpid");
    return real();
}

int fsync(int fd)
{
    count(kFsync);
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath)
{
    count(kRenameAt);
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(olddir, oldpath, newdir, newpath);
}

} // extern "C"

namespace zvk::test {
namespace {

using Outcome = launcher::UpdateEngine::Outcome;
constexpr std::int64_t kTime = 1'600'000'000;

class MirrorCalls : public LauncherSession {};

TEST_P(MirrorCalls, EachFileCostsOnlyTheCallsItNeeds)
{
    constexpr int kFolders = 4, kPerFolder = 10, kFiles = kFolders * kPerFolder;
    for (int i = 0; i < kFiles; ++i)
        module_->setFile("DEMO", "d" + std::to_string(i % kFolders) + "\\f" + std::to_string(i) + ".bin",
                         pattern(100 + i, i), kTime);
    // Half the folders exist already, one of them with a file that is
    // replaced (it keeps its mode) and many unrelated entries.
    for (int d = 0; d < kFolders / 2; ++d)
        fs::create_directories(target_ / ("d" + std::to_string(d)));
    writeBytes(target_ / "d0" / "f0.bin", "old");
    ::chmod((target_ / "d0" / "f0.bin").c_str(), 0640);
    for (int i = 0; i < 200; ++i)
        writeBytes(target_ / "d1" / ("other" + std::to_string(i)), "");
    connect();
    auto s = settings();
    s.subFolders = true;

    for (auto& c : g_counts)
        c = 0;
    t_counted = true;
    g_counting = true;
    const Outcome outcome = run(s);
    g_counting = false;
    t_counted = false;
    ASSERT_EQ(outcome, Outcome::Done);

    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(readBytes(target_ / ("d" + std::to_string(i % kFolders)) / ("f" + std::to_string(i) + ".bin")),
                  pattern(100 + i, i))
            << i;
    struct stat st {};
    ASSERT_EQ(::stat((target_ / "d0" / "f0.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, kTime);

    // Per file: one temporary file, one sync, one rename; two looks at the
    // target (one per listing: the run lists once more after copying). Per
    // folder: a few opens, one scan for stale files, one sync, one mkdir of
    // a missing one. Per run: a handful (the target folder, the own folder).
    const unsigned perRun = 8;
    EXPECT_LE(g_counts[kOpenAt].load(), kFiles + 3 * kFolders + perRun);
    EXPECT_LE(g_counts[kStatAt].load(), 2 * kFiles + 2 * kFolders + perRun);
    EXPECT_LE(g_counts[kFcntl].load(), 3 * kFolders + perRun);
    EXPECT_LE(g_counts[kUmask].load(), 2u);
    EXPECT_LE(g_counts[kFdOpenDir].load(), kFolders + 2u);
    EXPECT_LE(g_counts[kMkdirAt].load(), kFolders / 2u);
    EXPECT_LE(g_counts[kGetPid].load(), 2u);
    EXPECT_LE(g_counts[kFsync].load(), kFiles + kFolders + 1u);
    EXPECT_EQ(g_counts[kRenameAt].load(), static_cast<unsigned>(kFiles));
    std::map<std::string, unsigned> shown{{"openat", g_counts[kOpenAt]},       {"fstatat", g_counts[kStatAt]},
                                          {"fcntl", g_counts[kFcntl]},         {"umask", g_counts[kUmask]},
                                          {"fdopendir", g_counts[kFdOpenDir]}, {"mkdirat", g_counts[kMkdirAt]},
                                          {"getpid", g_counts[kGetPid]},       {"fsync", g_counts[kFsync]}};
    for (const auto& [name, n] : shown)
        std::cout << name << " " << n << " for " << kFiles << " files\n";
}

INSTANTIATE_TEST_SUITE_P(Forms, MirrorCalls, ::testing::Values(kNative), formName);

} // namespace
} // namespace zvk::test
