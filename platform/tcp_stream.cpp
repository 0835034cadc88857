#include "platform/tcp_stream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/recv_fully.h"
#include "platform/socket.h"
#include "platform/system.h"

// The streams make their OS calls through the POSIX socket table (never
// through a test's replacement of it), so that creation, connecting, sending
// without SIGPIPE, options and name resolution are written once.

namespace zvk::platform {

namespace {

const SocketApi& os() { return posixSocketApi(); }

bool interrupted() { return classifySocketError(os().lastError()) == SocketError::Interrupted; }

// The address of a dotted IPv4 text or host name, network byte order.
bool resolve(const std::string& host, std::uint32_t& address)
{
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    return os().gethostbyname(host.c_str(), &address) == kResolveOk;
}

} // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpSocket::close()
{
    if (fd_ >= 0) {
        os().close(fd_);
        fd_ = -1;
    }
}

void TcpSocket::shutdown()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool TcpSocket::sendAll(const void* data, std::size_t count) { return sendAll(data, count, nullptr, 0); }

bool TcpSocket::sendAll(const void* head, std::size_t headCount, const void* body, std::size_t bodyCount)
{
    const SocketSlice parts[2] = {{head, headCount}, {body, bodyCount}};
    return sendAll(parts, 2);
}

bool TcpSocket::sendAll(const SocketSlice* given, int count)
{
    if (count < 0 || count > kMaxSendParts)
        return false;
    // A copy that the loop moves past what was sent.
    SocketSlice parts[kMaxSendParts];
    std::copy(given, given + count, parts);
    int first = skipSent(parts, 0, count, 0);
    while (first < count) {
        const std::int64_t n = os().sendv(fd_, parts + first, count - first);
        if (n < 0) {
            if (interrupted())
                continue;
            return false;
        }
        if (n == 0)
            return false;
        first = skipSent(parts, first, count, static_cast<std::size_t>(n));
    }
    return true;
}

std::int64_t TcpSocket::recvSome(void* buffer, std::size_t count)
{
    for (;;) {
        const std::int64_t n = os().recv(fd_, buffer, count);
        if (n < 0 && interrupted())
            continue;
        return n;
    }
}

bool TcpSocket::recvAll(void* buffer, std::size_t count)
{
    return recvFully(buffer, count, [this](void* p, std::size_t n) { return recvSome(p, n); });
}

int TcpSocket::waitReadable(int timeoutMs)
{
    for (;;) {
        const int n = os().select(fd_, false, timeoutMs);
        if (n < 0 && interrupted())
            continue;
        return n;
    }
}

void TcpSocket::setNoDelay() { os().setsockopt(fd_, SocketOption::NoDelay, 1); }

bool TcpListener::listen(const std::string& host, std::uint16_t port, std::string* error)
{
    close();
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    std::uint32_t address = 0;
    if (!resolve(host, address)) {
        errno = EINVAL;
        return fail("cannot resolve the listening address");
    }
    std::uint16_t netPort = htons(port);
    fd_ = listenIPv4(address, &netPort, 64);
    if (fd_ < 0)
        return fail("listen");
    port_ = ntohs(netPort);
    return true;
}

TcpSocket TcpListener::accept(int timeoutMs)
{
    if (fd_ < 0)
        return TcpSocket();
    if (os().select(fd_, false, timeoutMs) <= 0)
        return TcpSocket();
    const int fd = os().accept(fd_);
    if (fd < 0) {
        // A peer waits but cannot be taken now (no descriptors or buffers
        // left): wait out the time-out, so that a caller that polls in a
        // loop does not spin while the peer stays queued.
        const SocketError why = classifySocketError(os().lastError());
        if (why == SocketError::TooManyFiles || why == SocketError::NoBuffers)
            sleepMs(timeoutMs > 0 ? static_cast<std::uint32_t>(timeoutMs) : 0);
        return TcpSocket();
    }
    return TcpSocket(fd);
}

void TcpListener::close()
{
    if (fd_ >= 0) {
        os().close(fd_);
        fd_ = -1;
    }
    port_ = 0;
}

TcpSocket tcpConnect(const std::string& host, std::uint16_t port)
{
    std::uint32_t address = 0;
    if (!resolve(host, address))
        return TcpSocket();
    const int fd = os().socket();
    if (fd < 0)
        return TcpSocket();
    TcpSocket s(fd);
    if (os().connect(fd, address, htons(port)) != 0)
        return TcpSocket(); // s closes the descriptor
    return s;
}

std::string hostLookupError(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    ::freeaddrinfo(found);
    return {};
}

} // namespace zvk::platform
