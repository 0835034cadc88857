// A program started by a test with its standard output and standard error
// on pipes: lines it prints can be read, and the program is killed
// (SIGKILL) and reaped when the object goes, unless the test waited for it.
#pragma once

#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zvk::test {

class SpawnedProgram {
public:
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    SpawnedProgram(const char* path, std::vector<std::string> args)
    {
        int fds[2], errFds[2];
        if (::pipe(fds) != 0)
            return;
        if (::pipe(errFds) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_adddup2(&fa, errFds[1], 2);
        posix_spawn_file_actions_addclose(&fa, errFds[0]);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        ::close(errFds[1]);
        out = fds[0];
        err = errFds[0];
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    ~SpawnedProgram()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
        if (out >= 0)
            ::close(out);
        if (err >= 0)
            ::close(err);
    }
    // The next line of a stream, without its end.
    static std::string line(int fd)
    {
        std::string line;
        char ch;
        while (line.size() < 400 && ::read(fd, &ch, 1) == 1 && ch != '\n')
            line += ch;
        return line;
    }
    std::string firstLine() { return line(out); }
    std::string errorLine() { return line(err); }
    // Everything up to the end of the stream (once the program has ended).
    static std::string rest(int fd)
    {
        std::string all;
        char buf[512];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    int wait()
    {
        int status = 0;
        const pid_t p = pid;
        pid = -1;
        return ::waitpid(p, &status, 0) == p ? status : -1;
    }
};

} // namespace zvk::test
