#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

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
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    *port = sa.sin_port;
    return fd;
}

namespace {

int posixSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int posixConnect(int fd, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

std::int64_t posixSend(int fd, const void* data, std::size_t size)
{
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

std::int64_t posixRecv(int fd, void* buffer, std::size_t size) { return ::recv(fd, buffer, size, 0); }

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
        l.l_onoff = value >= 0 ? 1 : 0;
        l.l_linger = value >= 0 ? value : 0;
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    }
    errno = EINVAL;
    return -1;
}

int posixGethostbyname(const char* name, std::uint32_t* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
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

int posixSelect(int fd, bool forWrite, int timeoutMs)
{
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int posixListenLoopback(std::uint16_t* port, int backlog)
{
    return listenIPv4(htonl(INADDR_LOOPBACK), port, backlog);
}

int posixAccept(int fd)
{
    int c;
    do {
        c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    return c;
}

int posixLastError() { return errno; }

const SocketApi kPosix{
    posixSocket,  posixConnect,        posixSend,   posixRecv,         posixClose,
    posixSetsockopt, posixGethostbyname, posixGetservbyname, posixSelect, posixListenLoopback,
    posixAccept,  posixLastError,
};

std::atomic<const SocketApi*> g_override{nullptr};
std::atomic<bool> g_missing{false};

} // namespace

const SocketApi& posixSocketApi() { return kPosix; }

const SocketApi* socketApi()
{
    if (g_missing.load(std::memory_order_acquire))
        return nullptr;
    const SocketApi* api = g_override.load(std::memory_order_acquire);
    return api ? api : &kPosix;
}

void setSocketApiForTest(const SocketApi* api) { g_override.store(api, std::memory_order_release); }

void setSocketApiMissingForTest(bool missing) { g_missing.store(missing, std::memory_order_release); }

} // namespace zvk::platform
