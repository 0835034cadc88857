/*
 * Maps pipe names to Unix-domain socket paths under a per-user directory and carries whole
 * messages over SOCK_SEQPACKET sockets. pipePathOf reduces a "\\machine\pipe\name" text to a path
 * through pipePath and pipeRoot, which creates and checks the directory. A client gets a
 * PipeHandle from connect, a server from PipeListener::accept after listen, and both then use
 * read, write and writeMessages. A PipeHandle keeps the unread part of a message that was larger
 * than the caller's buffer, so close and the moves reset that range along with the descriptor.
 * PipeListener unlinks the socket file it bound when it closes.
 */
#include "platform/pipe.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/system.h"
#include "platform/userdirs.h"

namespace zvk::platform {

namespace {

constexpr std::uint32_t kBusyWaitMs = 5;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A directory that is ours and closed to others, made when missing; else
// *problem says what is wrong with it.
bool privateDirectory(const std::string& dir, std::string* problem = nullptr)
{
    auto refuse = [&](const std::string& why) {
        if (problem)
            *problem = "the pipe folder " + dir + " " + why;
        return false;
    };
    // EEXIST falls through: a folder that already exists is used only when isPrivateFolder accepts
    // it, whoever made it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::string("cannot be made: ") + std::strerror(errno));
    if (isPrivateFolder(dir))
        return true;
    // Refused: say why.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return refuse(std::string("cannot be examined: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refuse("is a link, not a folder");
    if (!S_ISDIR(st.st_mode))
        return refuse("is not a folder");
    if (st.st_uid != ::geteuid())
        return refuse("belongs to user id " + std::to_string(st.st_uid) + ", not to this user");
    return refuse("is open to other users");
}

bool fillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path and its terminator must fit, so with the usual 108-byte sun_path at most 107
    // characters are accepted.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string pipeRoot(std::string* problem)
{
    if (const auto root = getEnv("ZVK_PIPE_ROOT"); root && !root->empty())
        return *root;
    std::string base = runtimeFolder();
    if (base.empty())
        base = "/tmp";
    // For example, with no runtime folder and uid 1000 this is /tmp/zvk-pipes-1000; the result is
    // empty when privateDirectory refuses it.
    const std::string dir = base + "/zvk-pipes-" + std::to_string(::geteuid());
    return privateDirectory(dir, problem) ? dir : std::string();
}

std::string pipePath(const std::string& machine, const std::string& name)
{
    // Each part must be one path segment, and a machine of "." or ".." would name the root itself
    // or its parent; an empty root also yields an empty path.
    const std::string root = pipeRoot();
    if (root.empty() || machine.empty() || name.empty() || machine.find('/') != std::string::npos ||
        name.find('/') != std::string::npos || machine == "." || machine == "..")
        return {};
    std::string path = root + "/" + lower(machine) + "/" + lower(name);
    return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

std::string pipePathOf(const std::string& text)
{
    std::string t = text;
    for (char& c : t)
        if (c == '/')
            c = '\\';
    if (t.size() < 3 || t[0] != '\\' || t[1] != '\\')
        return {};
    // For "//Host/PIPE/Svc": t becomes "\\Host\PIPE\Svc", end is 6, the five characters after it
    // lower to "pipe\", machine is "Host" and the name starts at end + 6, giving <root>/host/svc.
    const std::size_t end = t.find('\\', 2);
    if (end == std::string::npos || lower(t.substr(end + 1, 5)) != "pipe\\")
        return {};
    std::string machine = t.substr(2, end - 2);
    if (machine == ".")
        machine = computerName();
    return pipePath(machine, t.substr(end + 6));
}

// The source is left closed with nothing unread, so its destructor releases nothing; the buffer
// and its unread range move across.
PipeHandle::PipeHandle(PipeHandle&& other) noexcept
    : fd_(other.fd_), message_(std::move(other.message_)), begin_(other.begin_), end_(other.end_)
{
    other.fd_ = -1;
    other.begin_ = other.end_ = 0;
}

PipeHandle& PipeHandle::operator=(PipeHandle&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        message_ = std::move(other.message_);
        begin_ = other.begin_;
        end_ = other.end_;
        other.fd_ = -1;
        other.begin_ = other.end_ = 0;
    }
    return *this;
}

PipeConnect PipeHandle::connect(const std::string& path)
{
    close();
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return PipeConnect::Missing;
    // Non-blocking only for the connect, so a listener with a full queue answers EAGAIN at once
    // instead of making the caller wait; it is switched back to blocking below so that read and
    // write wait for the peer.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return PipeConnect::Failed;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        // A listener whose queue is full refuses a non-blocking connect
        // with EAGAIN: the pipe is busy.
        if (err == EAGAIN)
            return PipeConnect::Busy;
        // ENOENT (no socket file), ECONNREFUSED (a socket file that nobody listens on) and ENOTDIR
        // mean that nobody is there; PipeListener::listen relies on Missing to decide that it may
        // remove an old socket file.
        return err == ENOENT || err == ECONNREFUSED || err == ENOTDIR ? PipeConnect::Missing : PipeConnect::Failed;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return PipeConnect::Failed;
    }
    fd_ = fd;
    return PipeConnect::Ok;
}

void PipeHandle::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    begin_ = end_ = 0;
}

void PipeHandle::shutdown()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

std::int64_t PipeHandle::read(void* buffer, std::size_t count, bool* more)
{
    if (more)
        *more = false;
    if (fd_ < 0)
        return -1;
    // Trace with count 100 and a 300-byte message: it is received into message_ (end_ 300), 100
    // bytes are copied and *more is true; the next two calls copy from message_ without receiving,
    // and the last leaves *more false.
    if (begin_ == end_) {
        // A new message: straight into the caller's buffer when any
        // message fits there, else into the handle's own.
        const bool direct = count >= kPipeMaxMessage;
        if (!direct && !message_)
            message_.reset(new (std::nothrow) std::uint8_t[kPipeMaxMessage]);
        if (!direct && !message_)
            return -1;
        iovec iov{direct ? buffer : message_.get(), direct ? count : kPipeMaxMessage};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n;
        do
            n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n < 0 ? -1 : 0;
        // With a receive buffer of kPipeMaxMessage bytes, MSG_TRUNC means the kernel cut a longer
        // message.
        if (msg.msg_flags & MSG_TRUNC)
            return -1; // longer than any message a pipe carries: its rest is lost
        if (direct)
            return n;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(count, end_ - begin_);
    std::memcpy(buffer, message_.get() + begin_, take);
    begin_ += take;
    if (more)
        *more = begin_ < end_;
    return static_cast<std::int64_t>(take);
}

bool PipeHandle::write(const void* data, std::size_t count)
{
    if (fd_ < 0 || count > kPipeMaxMessage)
        return false;
    for (;;) {
        // A SOCK_SEQPACKET send carries the message whole; MSG_NOSIGNAL turns a vanished peer into
        // an EPIPE failure instead of SIGPIPE.
        const ssize_t n = ::send(fd_, data, count, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(count))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false; // a message goes whole or not at all
    }
}

bool PipeHandle::writeMessages(const Message* messages, std::size_t count)
{
    // Up to 32 messages go in each sendmmsg call: 70 messages make batches of 32, 32 and 6, and
    // when a call sends only 20, the next batch starts at message 20.
    constexpr std::size_t kBatch = 32;
    mmsghdr batch[kBatch];
    iovec iov[kBatch];
    while (count > 0) {
        const std::size_t n = std::min(count, kBatch);
        for (std::size_t i = 0; i < n; ++i) {
            // Checked as each batch is built, so an oversized message fails the call after earlier
            // batches have already been sent.
            if (messages[i].size > kPipeMaxMessage)
                return false;
            iov[i] = {const_cast<void*>(messages[i].data), messages[i].size};
            batch[i] = mmsghdr{};
            batch[i].msg_hdr.msg_iov = &iov[i];
            batch[i].msg_hdr.msg_iovlen = 1;
        }
        int sent;
        do
            sent = ::sendmmsg(fd_, batch, static_cast<unsigned>(n), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent <= 0)
            return false;
        // Each message goes whole; a short count leaves the rest for the
        // next call.
        for (int i = 0; i < sent; ++i)
            if (batch[i].msg_len != messages[i].size)
                return false;
        messages += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

void pipeWaitBusy(const std::string&) { sleepMs(kBusyWaitMs); }

bool PipeListener::listen(const std::string& path, int backlog, std::string* error)
{
    close();
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return fail("pipe path too long or empty: " + path);
    const std::size_t slash = path.rfind('/');
    // Only the immediate parent is made private; privateDirectory creates a single level, so the
    // folders above it must already exist.
    if (slash != std::string::npos && slash > 0 && !privateDirectory(path.substr(0, slash)))
        return fail("cannot make a private directory for " + path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EADDRINUSE) {
        // Left by a listener that is gone? Then nobody answers there.
        PipeHandle probe;
        // Missing means the connect was refused or found no file, so the old file is removed and
        // bind is tried again; any other outcome restores errno, which the probe overwrote.
        if (probe.connect(path) == PipeConnect::Missing) {
            ::unlink(path.c_str());
            rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } else {
            errno = EADDRINUSE;
        }
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return fail("cannot listen at " + path + ": " + std::strerror(err));
    }
    // For the user only (the directory already is).
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, backlog) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail("listen: " + std::string(std::strerror(err)));
    }
    fd_ = fd;
    path_ = path;
    return true;
}

PipeHandle PipeListener::accept(int timeoutMs)
{
    if (fd_ < 0)
        return {};
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return {};
    int fd;
    do
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A failed accept4 leaves fd at -1, which makes an invalid handle; the accepted socket is
    // blocking and close-on-exec.
    return PipeHandle(fd);
}

void PipeListener::close()
{
    // path_ is set only by a successful listen, so only a socket file this listener bound is
    // removed.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    fd_ = -1;
    path_.clear();
}

} // namespace zvk::platform
