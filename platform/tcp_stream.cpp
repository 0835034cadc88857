#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zvk::platform {

namespace {

bool resolve(const std::string& host, std::uint16_t port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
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
        ::close(fd_);
        fd_ = -1;
    }
}

void TcpSocket::shutdown()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool TcpSocket::sendAll(const void* data, std::size_t count)
{
    const auto* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::send(fd_, p, count, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t TcpSocket::recvSome(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool TcpSocket::recvAll(void* buffer, std::size_t count)
{
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const std::int64_t n = recvSome(p, count);
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

int TcpSocket::waitReadable(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

void TcpSocket::setNoDelay()
{
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool TcpListener::listen(const std::string& host, std::uint16_t port, std::string* error)
{
    close();
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    sockaddr_in addr;
    if (!resolve(host, port, addr)) {
        errno = EINVAL;
        return fail("cannot resolve the listening address");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return fail("socket");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (::listen(fd_, 64) != 0)
        return fail("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("getsockname");
    port_ = ntohs(addr.sin_port);
    return true;
}

TcpSocket TcpListener::accept(int timeoutMs)
{
    if (fd_ < 0)
        return TcpSocket();
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n <= 0)
        return TcpSocket();
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return TcpSocket(fd);
}

void TcpListener::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    port_ = 0;
}

TcpSocket tcpConnect(const std::string& host, std::uint16_t port)
{
    sockaddr_in addr;
    if (!resolve(host, port, addr))
        return TcpSocket();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return TcpSocket();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return TcpSocket();
    }
    return TcpSocket(fd);
}

} // namespace zvk::platform
