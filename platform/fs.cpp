#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <cstdlib>

namespace zvk::platform {

namespace {

// Share modes are kept as open file description locks on two ranges far
// beyond any data: one marks the handles with write access, the other those
// that deny writers. Such a lock belongs to the open file, not to the
// process, so two handles of one process see each other, and it goes when
// the handle is closed. A readable handle marks with a shared lock on the
// range's first byte; a write-only one, which can only hold exclusive locks,
// with an exclusive lock on a free byte after it.
constexpr off_t kWriterMarks = off_t(1) << 62;
constexpr off_t kDenyWriterMarks = kWriterMarks + (off_t(1) << 20);
constexpr off_t kMarkSlots = 4096;

bool lockUnsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

struct flock lockOf(short type, off_t start, off_t length)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fl;
}

// False only when every slot is taken by others.
bool holdMark(int fd, bool readable, off_t base)
{
    if (readable) {
        struct flock fl = lockOf(F_RDLCK, base, 1);
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 || lockUnsupported(errno);
    }
    for (off_t slot = 1; slot < kMarkSlots; ++slot) {
        struct flock fl = lockOf(F_WRLCK, base + slot, 1);
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0 || lockUnsupported(errno))
            return true;
    }
    return false;
}

// True when another open file holds a mark of the range.
bool othersHold(int fd, off_t base)
{
    struct flock fl = lockOf(F_WRLCK, base, kMarkSlots);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Each side marks itself before it looks at the other, so that of two
// conflicting opens racing each other at least one sees the other.
bool takeShare(int fd, int access, Share share)
{
    const bool readable = access != O_WRONLY;
    const bool writes = access != O_RDONLY;
    if (writes && !holdMark(fd, readable, kWriterMarks))
        return false;
    if (share == Share::DenyWrite && !holdMark(fd, readable, kDenyWriterMarks))
        return false;
    if (writes && othersHold(fd, kDenyWriterMarks))
        return false;
    return share != Share::DenyWrite || !othersHold(fd, kWriterMarks);
}

} // namespace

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
    const std::string native = nativePath(path);
    int fd;
    do {
        fd = ::open(native.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (!takeShare(fd, oflags & O_ACCMODE, share)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    // Truncated only once the share modes allow writing: a refused open
    // leaves the file as it was.
    if ((flags & kOpenTruncate) && (oflags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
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
