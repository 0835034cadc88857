// Killing a file writer at random moments: the writer runs in a forked
// child, which gets SIGKILL after a random delay; the test then looks at
// what the killed writer left in the folder.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/atomicfile.h"

namespace zvk::test {

// Names in `folder` that are temporary files of the atomic writer.
inline std::vector<std::string> temporariesIn(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (zvk::platform::isTemporaryName(e->d_name))
                found.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return found;
}

// Runs `writer` over and over in a child process and kills the child with
// SIGKILL after a delay drawn from [0, maxDelayUs) microseconds. Returns
// false when the child could not be started or ended by itself.
inline bool killWriterAtRandom(const std::function<void()>& writer, std::mt19937& random, unsigned maxDelayUs)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        for (;;)
            writer();
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, maxDelayUs - 1)(random));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// How many entries of `folder` are not among `expected`.
inline int strayEntries(const std::filesystem::path& folder, const std::set<std::string>& expected)
{
    int stray = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        stray += expected.count(e.path().filename().string()) == 0;
    return stray;
}

} // namespace zvk::test
