// IPv4 stream sockets. The functions are reached through a table so that the
// network layer can find the service missing (its TCP/IP transport then
// cannot run) and so that tests can put fakes in place of single functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

// The causes of a failed socket call that callers tell apart. Every other
// cause is Other; lastError() keeps the OS number for messages.
enum class SocketError {
    None,
    ConnRefused,  // ECONNREFUSED
    NetUnreach,   // ENETUNREACH, EHOSTUNREACH
    TimedOut,     // ETIMEDOUT
    AddrInUse,    // EADDRINUSE, EADDRNOTAVAIL
    ConnReset,    // ECONNRESET, EPIPE
    ConnAborted,  // ECONNABORTED
    Interrupted,  // EINTR
    WouldBlock,   // EWOULDBLOCK, EAGAIN
    TooManyFiles, // EMFILE, ENFILE
    NoBuffers,    // ENOBUFS, ENOMEM
    Fault,        // EFAULT
    Other,
};

SocketError classifySocketError(int osError);

enum class SocketOption {
    NoDelay, // value: 0 or 1
    Linger,  // value: seconds to linger on close; negative switches it off
    Cork,    // value: 1 holds back partial segments, 0 sends what is held
};

// Resolver results.
inline constexpr int kResolveOk = 0;
inline constexpr int kResolveNotFound = 1;
inline constexpr int kResolveTryAgain = 2; // a temporary failure

// One part of a vectored send.
struct SocketSlice {
    const void* data;
    std::size_t size;
};

// Moves past the first `sent` bytes of parts[first..count) and past parts
// left empty. The index of the first part with bytes left, or count.
int skipSent(SocketSlice* parts, int first, int count, std::size_t sent);

struct SocketApi {
    // A new IPv4 stream socket (close-on-exec), or -1.
    int (*socket)();
    // Addresses and ports in network byte order. 0 or -1.
    int (*connect)(int fd, std::uint32_t address, std::uint16_t port);
    // Never raises SIGPIPE. Bytes moved, or -1.
    std::int64_t (*send)(int fd, const void* data, std::size_t size);
    std::int64_t (*recv)(int fd, void* buffer, std::size_t size);
    int (*close)(int fd);
    int (*setsockopt)(int fd, SocketOption option, int value);
    // The first IPv4 address of a host name (network byte order).
    int (*gethostbyname)(const char* name, std::uint32_t* address);
    // The port of a named service for a protocol ("tcp"), network byte order.
    int (*getservbyname)(const char* name, const char* protocol, std::uint16_t* port);
    // Waits until fd is readable (or writable); 1 ready, 0 time-out, -1 error.
    // A negative time-out waits without limit.
    int (*select)(int fd, bool forWrite, int timeoutMs);
    // A listening socket on 127.0.0.1; *port (network byte order) in: the
    // wanted port or 0, out: the port taken. fd or -1.
    int (*listenLoopback)(std::uint16_t* port, int backlog);
    // An accepted connection, or -1.
    int (*accept)(int fd);
    // The OS error number of the calling thread's last failed call.
    int (*lastError)();
    // Sends the parts in order with one call (at most 64 parts); never raises
    // SIGPIPE. Bytes moved (possibly fewer than all), or -1.
    std::int64_t (*sendv)(int fd, const SocketSlice* parts, int count);
};

// A listening socket on an IPv4 address (network byte order; the table's
// listenLoopback is this on 127.0.0.1). *port as there. fd or -1, errno
// kept from the call that failed.
int listenIPv4(std::uint32_t address, std::uint16_t* port, int backlog);

// The table in use; nullptr when the service is missing.
const SocketApi* socketApi();

// The POSIX table. Code that must not see a test's replacement (the TCP
// streams of platform/tcp_stream.h) calls this one directly.
const SocketApi& posixSocketApi();

// Test hook: replace the table (nullptr restores the POSIX one) or make the
// service missing. Not for production code.
void setSocketApiForTest(const SocketApi* api);
void setSocketApiMissingForTest(bool missing);

} // namespace zvk::platform
