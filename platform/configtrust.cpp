/*
 * Decides whether a configuration file may be used by opening it once, never through a symbolic
 * link in its place, and judging that open descriptor. The file must be owned by the effective
 * user or root, must not be writable by group or others, and must be a regular file. The bytes are
 * then read from the same descriptor, which the local Descriptor wrapper closes on every return.
 * Files rejected for ownership, write bits or a link are named on standard error with their full
 * path.
 */
#include "platform/configtrust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/fs.h"

namespace zvk::platform {

namespace {

class Descriptor {
public:
    // Takes ownership of fd, which may be negative when the open failed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        // A failed open leaves nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Not copyable, so the descriptor is closed exactly once.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads to end of file in 4 KiB chunks and retries reads cut short by a signal. On any other error
// it returns false, leaving the bytes read so far in out for the caller to clear.
bool readAll(int fd, std::string& out)
{
    out.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

ConfigTrust readTrustedConfigFile(std::string_view path, std::string* text)
{
    const std::string native = nativePath(path);
    // Named in full, so that a file found in the current directory can be
    // told from the others.
    auto shown = [&] { return native.empty() || native.front() == '/' ? native : currentDirectory() + "/" + native; };
    // O_NOFOLLOW makes a link at the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open from waiting for a FIFO's writer.
    const Descriptor fd(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) {
            std::fprintf(stderr, "ignoring %s: a symbolic link\n", shown().c_str());
            return ConfigTrust::Untrusted;
        }
        // ENOTDIR means a component on the way is not a folder, which also counts as nothing being
        // there.
        return errno == ENOENT || errno == ENOTDIR ? ConfigTrust::Missing : ConfigTrust::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return ConfigTrust::Unreadable;
    const uid_t owner = st.st_uid;
    // Root-owned files such as system-wide ones are accepted alongside the user's own.
    if (owner != ::geteuid() && owner != 0) {
        std::fprintf(stderr, "ignoring %s: owned by user %lu, not by this user or root\n", shown().c_str(),
                     static_cast<unsigned long>(owner));
        return ConfigTrust::Untrusted;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr, "ignoring %s: writable by group or others (mode %03o)\n", shown().c_str(),
                     static_cast<unsigned>(st.st_mode & 0777));
        return ConfigTrust::Untrusted;
    }
    // This is tested only after ownership and write bits, so a folder or FIFO owned by another
    // user is reported as Untrusted rather than Unreadable.
    if (!S_ISREG(st.st_mode))
        return ConfigTrust::Unreadable;
    // A null text means the caller only wants the verdict.
    if (text && !readAll(fd.get(), *text)) {
        text->clear();
        return ConfigTrust::Unreadable;
    }
    return ConfigTrust::Trusted;
}

} // namespace zvk::platform
