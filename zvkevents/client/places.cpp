#include "zvkevents/client/places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "evlink9/translation.h"
#include "platform/fs.h"

namespace evlink {

namespace {

std::string pfNative(const std::string& path) { return zvk::platform::nativePath(path); }

std::mutex g_lock;
std::string g_program;
std::string g_current;

} // namespace

std::string ProgramDirectory()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_program.empty())
            return g_program;
    }
    return zvk::platform::programDirectory();
}

std::string CurrentDirectory()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_current.empty())
            return g_current;
    }
    return zvk::platform::currentDirectory();
}

void SetProgramDirectory(std::string directory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_program = std::move(directory);
}

void SetCurrentDirectory(std::string directory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_current = std::move(directory);
}

std::string DefaultBufferPath() { return ProgramDirectory() + "/Message/BufferMesage.xml"; }

std::string UserTempDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string dir = (base && *base) ? base : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    dir += "zvk-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // Somebody else's folder, or one that others may write, is not used.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077))
        return {};
    return dir + "/";
}

std::string UserStateDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/zvk/";
    const char* home = std::getenv("HOME");
    if (!home || *home != '/')
        return {};
    return std::string(home) + "/.local/state/zvk/";
}

bool EnsureWritableDirectory(const std::string& directory)
{
    if (directory.empty())
        return false;
    std::string path = pfNative(directory);
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    std::string probe = path;
    if (probe.back() != '/')
        probe += '/';
    probe += ".zvk-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

} // namespace evlink

std::string CTranslationCache::DefaultPath() { return evlink::CurrentDirectory() + "/TLang.xml"; }
