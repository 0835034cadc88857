/*
 * Wraps the POSIX socket calls for the rest of the program: it maps errno values to SocketError
 * kinds, opens listening IPv4 sockets, and gathers POSIX wrappers into the kPosix table that
 * socketApi() hands out. Tests can swap that table through setSocketApiForTest or make socketApi()
 * return nullptr. The send, receive and accept wrappers repeat a call that a signal cut short, and
 * connect and waitFor resume the interrupted operation rather than failing.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace zvk::platform {

SocketError classifySocketError(int osError)
{
    switch (osError) {
    case 0:
        return SocketError::None;
    case ECONNREFUSED:
        return SocketError::ConnRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return SocketError::NetUnreach;
    case ETIMEDOUT:
        return SocketError::TimedOut;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
        return SocketError::AddrInUse;
    case ECONNRESET:
    case EPIPE:
        return SocketError::ConnReset;
    case ECONNABORTED:
        return SocketError::ConnAborted;
    case EINTR:
        return SocketError::Interrupted;
    // On Linux EAGAIN and EWOULDBLOCK are the same value, and the guard keeps the case labels from
    // clashing.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
        return SocketError::WouldBlock;
    case EMFILE:
    case ENFILE:
        return SocketError::TooManyFiles;
    case ENOBUFS:
    case ENOMEM:
        return SocketError::NoBuffers;
    case EFAULT:
        return SocketError::Fault;
    default:
        return SocketError::Other;
    }
}

// The address and *port are in network byte order and go into sockaddr_in unchanged. A port of 0
// lets the kernel pick one, and getsockname writes that choice back through port.
int listenIPv4(std::uint32_t address, std::uint16_t* port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = *port;
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        // close() may overwrite errno, so the error of bind, listen or getsockname is saved and
        // restored for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    *port = sa.sin_port;
    return fd;
}

namespace {

// Waits for the events on fd: 1 ready, 0 time-out, -1 error. A signal does
// not end the wait early: it goes on for the time that is left.
int waitFor(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The deadline matters only for a non-negative time-out; a negative one makes poll wait
    // without limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, wait);
        // poll also returns a positive count when it reports an error or hang-up on fd, and that
        // counts as ready too.
        if (rc >= 0)
            return rc > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
        if (timeoutMs >= 0) {
            // Rounded up, so a timeout of 100 ms interrupted after 40.3 ms waits another 60 ms,
            // not 59.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

int posixSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int posixConnect(int fd, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return 0;
    // Other errors, EINPROGRESS on a non-blocking socket among them, go back to the caller as -1
    // with errno kept.
    if (errno != EINTR)
        return -1;
    // A signal cut the call short, but the connection goes on being made
    // and connect() must not be repeated: wait until the socket is
    // writable, then its pending error tells how it ended.
    if (waitFor(fd, POLLOUT, -1) < 0)
        return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

std::int64_t posixSend(int fd, const void* data, std::size_t size)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; a
        // partial send returns its byte count.
        n = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t posixSendv(int fd, const SocketSlice* parts, int count)
{
    constexpr int kMaxParts = 64;
    // More than 64 parts fail with EINVAL rather than being sent in part.
    if (count < 0 || count > kMaxParts) {
        errno = EINVAL;
        return -1;
    }
    iovec iov[kMaxParts];
    for (int i = 0; i < count; ++i)
        iov[i] = {const_cast<void*>(parts[i].data), parts[i].size};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t posixRecv(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

int posixClose(int fd) { return ::close(fd); }

int posixSetsockopt(int fd, SocketOption option, int value)
{
    switch (option) {
    case SocketOption::NoDelay: {
        const int on = value ? 1 : 0;
        return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    case SocketOption::Cork: {
        const int on = value ? 1 : 0;
        return ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    case SocketOption::Linger: {
        linger l{};
        // A negative value turns lingering off; 0 or more turns it on for that many seconds, and 0
        // makes close discard unsent data.
        l.l_onoff = value >= 0 ? 1 : 0;
        l.l_linger = value >= 0 ? value : 0;
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    }
    // Reached only for a value outside the SocketOption cases.
    errno = EINVAL;
    return -1;
}

int posixGethostbyname(const char* name, std::uint32_t* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Asks for IPv4 stream results only and takes the first one; its address stays in network byte
    // order.
    const int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res)
        return rc == EAI_AGAIN ? kResolveTryAgain : kResolveNotFound;
    *address = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return kResolveOk;
}

int posixGetservbyname(const char* name, const char* protocol, std::uint16_t* port)
{
    servent result{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r(name, protocol, &result, buffer, sizeof buffer, &found) != 0 || !found)
        return kResolveNotFound;
    *port = static_cast<std::uint16_t>(found->s_port);
    return kResolveOk;
}

int posixSelect(int fd, bool forWrite, int timeoutMs) { return waitFor(fd, forWrite ? POLLOUT : POLLIN, timeoutMs); }

// listenIPv4 expects network byte order, hence htonl on the loopback address.
int posixListenLoopback(std::uint16_t* port, int backlog) { return listenIPv4(htonl(INADDR_LOOPBACK), port, backlog); }

int posixAccept(int fd)
{
    int c;
    do {
        c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    return c;
}

int posixLastError() { return errno; }

// Aggregate initialisation: the functions must be listed in the order of SocketApi's members.
const SocketApi kPosix{
    posixSocket,     posixConnect,       posixSend,          posixRecv,   posixClose,
    posixSetsockopt, posixGethostbyname, posixGetservbyname, posixSelect, posixListenLoopback,
    posixAccept,     posixLastError,     posixSendv,
};

std::atomic<const SocketApi*> g_override{nullptr};
std::atomic<bool> g_missing{false};

} // namespace

const SocketApi& posixSocketApi() { return kPosix; }

// Advances the slices past `sent` bytes after a partial send and returns the first slice still
// holding data, or count when all went. Example: sizes 3 and 5 with sent 4 empty the first, leave
// the second at 4 bytes from offset 1, and return 1.
int skipSent(SocketSlice* parts, int first, int count, std::size_t sent)
{
    for (; first < count; ++first) {
        SocketSlice& p = parts[first];
        const std::size_t step = sent < p.size ? sent : p.size;
        p.data = static_cast<const char*>(p.data) + step;
        p.size -= step;
        sent -= step;
        if (p.size != 0)
            break;
    }
    return first;
}

const SocketApi* socketApi()
{
    // The missing flag wins over any override.
    if (g_missing.load(std::memory_order_acquire))
        return nullptr;
    const SocketApi* api = g_override.load(std::memory_order_acquire);
    return api ? api : &kPosix;
}

// Passing nullptr restores the POSIX table.
void setSocketApiForTest(const SocketApi* api) { g_override.store(api, std::memory_order_release); }

void setSocketApiMissingForTest(bool missing) { g_missing.store(missing, std::memory_order_release); }

} // namespace zvk::platform
