#include "platform/filereplace.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace zvk::platform {

ReadResult readWholeFile(std::string_view path, std::string& out, std::uint64_t limit)
{
    out.clear();
    const std::string native = nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0) {
        result = ReadResult::Failed;
    } else if (static_cast<std::uint64_t>(st.st_size) >= limit) {
        result = ReadResult::TooLarge;
    } else {
        out.resize(static_cast<std::size_t>(st.st_size));
        const std::int64_t n = fileRead(fd, out.data(), out.size());
        if (n < 0)
            result = ReadResult::Failed;
        else
            out.resize(static_cast<std::size_t>(n));
        // A file that grew meanwhile is read to its end within the limit.
        char more[4096];
        std::int64_t m;
        while (result == ReadResult::Ok && (m = fileRead(fd, more, sizeof more)) > 0) {
            if (out.size() + static_cast<std::size_t>(m) >= limit)
                result = ReadResult::TooLarge;
            else
                out.append(more, static_cast<std::size_t>(m));
        }
    }
    ::close(fd);
    if (result != ReadResult::Ok)
        out.clear();
    return result;
}

bool replaceFile(std::string_view path, std::string_view bytes, unsigned newMode)
{
    const std::string target = nativePath(path);
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(newMode);
    bool ok = ::fchmod(fd, mode) == 0 && fileWrite(fd, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

std::string moveAside(std::string_view path)
{
    const std::string native = nativePath(path);
    const std::string base = native + ".bad." + std::to_string(static_cast<long long>(::time(nullptr)));
    for (int i = 0; i < 1000; ++i) {
        const std::string name = i ? base + "." + std::to_string(i) : base;
        // link then unlink: never replaces a file already set aside.
        if (::link(native.c_str(), name.c_str()) == 0) {
            ::unlink(native.c_str());
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

ExclusiveFileLock::ExclusiveFileLock(std::string_view lockPath)
{
    const std::string native = nativePath(lockPath);
    int fd;
    do {
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the descriptor releases its flock
}

} // namespace zvk::platform
