// TCP byte streams for the development server and for test peers: a
// listening socket, accepted and connected sockets, whole-buffer reads and
// writes. IPv4 only, as the system's transport is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvk::platform {

struct SocketSlice;

// A connected TCP socket, closed when the object goes.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    ~TcpSocket() { close(); }
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    void close();
    // Ends both directions without releasing the descriptor: a thread
    // blocked in a read on it wakes up with end of stream.
    void shutdown();

    // Writes every byte (never raises SIGPIPE); false on any failure.
    bool sendAll(const void* data, std::size_t count);
    // Writes head then body with vectored sends (one system call when the
    // socket takes them whole), without joining them first.
    bool sendAll(const void* head, std::size_t headCount, const void* body, std::size_t bodyCount);
    // Writes the parts in order the same way (at most kMaxSendParts of them).
    static constexpr int kMaxSendParts = 64;
    bool sendAll(const SocketSlice* parts, int count);
    // Bytes read (at most count), 0 at end of stream, -1 on failure.
    std::int64_t recvSome(void* buffer, std::size_t count);
    // Reads exactly count bytes; false at end of stream or on failure.
    bool recvAll(void* buffer, std::size_t count);
    // 1 when a read would not block, 0 on time-out, -1 on failure.
    int waitReadable(int timeoutMs);
    void setNoDelay();

private:
    int fd_ = -1;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener() { close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on the dotted IPv4 address (or host name) and port; port 0
    // lets the OS choose. On failure the reason is put into *error.
    bool listen(const std::string& host, std::uint16_t port, std::string* error);
    std::uint16_t port() const { return port_; }
    // An accepted socket, or an invalid one after timeoutMs without a peer
    // (or on failure).
    TcpSocket accept(int timeoutMs);
    void close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to host:port; an invalid socket on failure.
TcpSocket tcpConnect(const std::string& host, std::uint16_t port);

// Empty when `host` (a dotted IPv4 text or a name) resolves to an IPv4
// address; otherwise the resolver's reason (gai_strerror).
std::string hostLookupError(const std::string& host);

} // namespace zvk::platform
