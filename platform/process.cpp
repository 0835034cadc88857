/*
 * Starts programs with posix_spawn, and replaces this process through execv while handing it a
 * small payload. spawn serves both startProgram, whose child a detached thread reaps, and
 * runShellScript, which waits for /bin/sh. restartProcess writes the payload into a pipe, marks
 * other descriptors close-on-exec and records "<read fd>:<pid>" in the marker variable, which
 * takeRestartHandoff checks before reading the pipe to its end.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zvk::platform {

namespace {

// The pointers point into the strings of argv, so they are valid only while argv lives unchanged;
// the trailing null ends the list as exec expects.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int spawn(const std::vector<std::string>& argv, const std::string& directory, int& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Without these, the child would inherit ignored signals and the blocked mask of the thread
    // that spawns it.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto args = argvOf(argv);
    pid_t child = -1;
    // posix_spawn, not posix_spawnp: argv[0] is used as a path with no PATH search, and the error
    // comes back as the return value, not through errno.
    const int error = posix_spawn(&child, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    pid = child;
    return error;
}

} // namespace

StartResult startProgram(const std::vector<std::string>& argv)
{
    StartResult result;
    if (argv.empty() || argv[0].empty()) {
        result.code = kErrorFileNotFound;
        return result;
    }
    int pid = -1;
    const int error = spawn(argv, {}, pid);
    if (error != 0) {
        result.code = startErrorCode(error, argv[0]);
        return result;
    }
    result.started = true;
    result.pid = pid;
    // Reaped in the background, so that a long-running launcher leaves no
    // zombie; a launcher that ends first leaves the child to init.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return result;
}

ScriptResult runShellScript(const std::string& script, const std::string& directory)
{
    ScriptResult result;
    int pid = -1;
    // script is the shell's first operand, so it names a file for sh to read, not a command line.
    const int error = spawn({"/bin/sh", script}, directory, pid);
    if (error != 0) {
        result.code = startErrorCode(error, "/bin/sh");
        return result;
    }
    result.started = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void restartProcess(const std::string& program, const std::vector<std::string>& argv, const char* marker,
                    const std::string& handoff)
{
    if (handoff.size() > kMaxHandoff) {
        errno = E2BIG;
        return;
    }
    // The handoff waits in a pipe whose read end survives the exec; the
    // write end is closed before it, so the reader meets the end of data.
    int fds[2] = {-1, -1};
    if (marker && ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    auto closePipe = [&] {
        if (fds[0] >= 0)
            ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    };
    if (marker) {
        std::size_t done = 0;
        // The whole handoff is written before the exec, while nothing reads the pipe yet;
        // kMaxHandoff bounds how much must wait there.
        while (done < handoff.size()) {
            const ssize_t n = ::write(fds[1], handoff.data() + done, handoff.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closePipe();
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        fds[1] = -1;
    }
    // The descriptors are marked rather than closed, so they stay usable if execv fails; the
    // directory's own descriptor is skipped, since closedir closes it.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own) {
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0)
                    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
        ::closedir(dir);
    }
    if (marker) {
        ::fcntl(fds[0], F_SETFD, 0);
        // For example "5:4321": the number of the read end and this process's id, which the exec
        // keeps.
        const std::string value = std::to_string(fds[0]) + ":" + std::to_string(::getpid());
        ::setenv(marker, value.c_str(), 1);
    }
    auto args = argvOf(argv);
    ::execv(program.c_str(), args.data());
    // Reached only when execv fails: the marker and the pipe are undone and errno is restored for
    // the caller, while the other descriptors stay marked close-on-exec.
    const int saved = errno;
    if (marker)
        ::unsetenv(marker);
    closePipe();
    errno = saved;
}

std::optional<std::string> takeRestartHandoff(const char* marker)
{
    const char* raw = marker ? std::getenv(marker) : nullptr;
    if (!raw)
        return std::nullopt;
    const std::string value = raw;
    ::unsetenv(marker);
    int fd = -1;
    long long pid = -1;
    char tail = 0;
    // Exactly two fields: a trailing character makes sscanf return 3 and is refused, as are
    // descriptors 0 to 2 and the id of another process.
    if (std::sscanf(value.c_str(), "%d:%lld%c", &fd, &pid, &tail) != 2 || fd <= 2 || pid != ::getpid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return std::nullopt;
    std::string handoff;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Stops at end of data, at a read error, or before passing kMaxHandoff, and returns what
        // was read until then.
        if (n <= 0 || handoff.size() + static_cast<std::size_t>(n) > kMaxHandoff)
            break;
        handoff.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return handoff;
}

} // namespace zvk::platform
