#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zvk::platform {

std::string nativePath(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

int fileOpen(std::string_view path, unsigned flags, Share share)
{
    int oflags = O_CLOEXEC;
    if (flags & kOpenReadWrite)
        oflags |= O_RDWR;
    else if (flags & kOpenWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & kOpenCreate)
        oflags |= O_CREAT;
    if (flags & kOpenTruncate)
        oflags |= O_TRUNC;
    const std::string native = nativePath(path);
    int fd;
    do {
        fd = ::open(native.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // "Deny writers" has no mandatory form here; an advisory shared lock is
    // the closest, and cooperating writers that lock honour it.
    if (share == Share::DenyWrite && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if ((flags & kOpenAppendPos) && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int fileClose(int handle) { return ::close(handle); }

std::int64_t fileRead(int handle, void* buffer, std::size_t count)
{
    ssize_t n;
    do {
        n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t fileWrite(int handle, const void* buffer, std::size_t count)
{
    const char* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? static_cast<std::int64_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t fileSeek(int handle, std::int64_t offset) { return ::lseek(handle, offset, SEEK_SET); }
std::int64_t fileTell(int handle) { return ::lseek(handle, 0, SEEK_CUR); }

int fileRemove(std::string_view path) { return ::unlink(nativePath(path).c_str()); }

int fileRename(std::string_view oldPath, std::string_view newPath)
{
    return ::rename(nativePath(oldPath).c_str(), nativePath(newPath).c_str());
}

bool fileExists(std::string_view path)
{
    struct stat st;
    return ::stat(nativePath(path).c_str(), &st) == 0;
}

bool sameFile(std::string_view a, std::string_view b)
{
    struct stat sa, sb;
    if (::stat(nativePath(a).c_str(), &sa) != 0 || ::stat(nativePath(b).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int fileSync(int handle) { return ::fsync(handle); }

int fileCreateTemp(std::string_view directory, std::string_view prefix, std::string* path)
{
    std::string name = nativePath(directory);
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += prefix;
    name += "XXXXXX";
    int fd;
    do {
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && path)
        *path = name;
    return fd;
}

void copyPermissions(std::string_view fromPath, int toHandle)
{
    struct stat st;
    if (::stat(nativePath(fromPath).c_str(), &st) == 0)
        (void)::fchmod(toHandle, st.st_mode & 07777);
}

bool lastErrorWasAccessDenied() { return errno == EACCES || errno == EPERM || errno == EROFS; }

std::string programPath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // A link that fills the buffer may have been cut: no path rather than
    // a wrong one (readlink does not say).
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string programDirectory()
{
    std::string p = programPath();
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string windowsDirectory() { return "/etc"; }

std::string currentDirectory()
{
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return ".";
    return buf;
}

} // namespace zvk::platform
