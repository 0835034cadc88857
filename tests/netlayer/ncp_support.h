// Helpers of the network layer's tests: a scratch connect.ini named by
// CONNPATH, a raw loopback peer that plays the server byte by byte, and
// counting stand-ins for the session encryption functions.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "netlayer/encryption.h"
#include "netlayer/frame.h"
#include "netlayer/settings.h"
#include "netlayer/transport.h"
#include "support/scratch_dir.h"
#include "zkrm32.h"

namespace ncptest {

using zvk::test::ScratchDir;

// connect.ini with the given text, found through CONNPATH.
class ConnectIni {
public:
    explicit ConnectIni(const std::string& text)
    {
        dir_.write("connect.ini", text);
        ::setenv("CONNPATH", dir_.path().c_str(), 1);
    }
    std::filesystem::path dir() const { return dir_.path(); }

private:
    ScratchDir dir_;
};

inline bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool readExactly(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct PeerFrame {
    std::uint8_t header[12] = {};
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> body;
};

// One frame as the TCP client sends it (big-endian length).
inline std::optional<PeerFrame> readFrame(int fd)
{
    PeerFrame f;
    if (!readExactly(fd, f.header, 12))
        return std::nullopt;
    const auto h = zvk::ncp::decodeFrameHeader({f.header, 12}, zvk::ncp::LengthOrder::Big);
    if (!h || h->length > (1u << 24))
        return std::nullopt;
    f.kind = h->kind;
    f.body.resize(h->length);
    if (h->length && !readExactly(fd, f.body.data(), h->length))
        return std::nullopt;
    return f;
}

// Bytes that differ from place to place, so that a piece out of order shows.
inline std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

// The header a transport's send takes for a data frame of `length` bytes.
inline zvk::ncp::Frame dataFrame(std::uint32_t length)
{
    zvk::ncp::Frame f{};
    f.magic = zvk::ncp::kFrameMagic;
    f.length = length;
    f.kind = static_cast<std::uint8_t>(zvk::ncp::FrameKind::Data);
    return f;
}

inline std::vector<std::uint8_t> frameBytes(zvk::ncp::FrameKind kind, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> out(12);
    zvk::ncp::encodeFrameHeader(out.data(), static_cast<std::uint32_t>(body.size()), kind, zvk::ncp::LengthOrder::Big);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline bool sendFrame(int fd, zvk::ncp::FrameKind kind, const std::vector<std::uint8_t>& body)
{
    const auto bytes = frameBytes(kind, body);
    return writeAll(fd, bytes.data(), bytes.size());
}

// The handshake reply of a well-behaved server without encryption.
inline std::vector<std::uint8_t> serverHello(std::uint8_t systemType = 148, std::uint8_t level = 0)
{
    zvk::ncp::Handshake hs;
    hs.systemType = systemType;
    hs.level = level;
    return zvk::ncp::encodeHandshake(hs);
}

// A one-connection server on 127.0.0.1 that runs a script on the accepted
// socket in a thread of its own.
class RawPeer {
public:
    using Script = std::function<void(int fd)>;

    RawPeer()
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listenFd_, 8);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~RawPeer()
    {
        join();
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }

    std::uint16_t port() const { return port_; }

    // Accepts one connection and runs the script on it; the socket is closed
    // when the script returns.
    void serve(Script script)
    {
        thread_ = std::thread([this, script = std::move(script)] {
            timeval tv{10, 0}; // a test that goes wrong must not hang
            ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0)
                return;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            script(fd);
            ::close(fd);
        });
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A peer script: answers the handshake with `hello`, then runs `then`.
inline RawPeer::Script handshakeThen(std::vector<std::uint8_t> hello, std::function<void(int)> then = {},
                                     std::vector<PeerFrame>* seen = nullptr)
{
    return [hello = std::move(hello), then = std::move(then), seen](int fd) {
        auto f = readFrame(fd);
        if (!f)
            return;
        if (seen)
            seen->push_back(*f);
        if (!sendFrame(fd, zvk::ncp::FrameKind::Handshake, hello))
            return;
        if (then)
            then(fd);
    };
}

// An alias section reaching 127.0.0.1 on a port, without encryption.
inline std::string loopbackAlias(const std::string& name, std::uint16_t port, const std::string& extra = "")
{
    return "[" + name + "]\nhost=127.0.0.1\nport=" + std::to_string(port) + "\nProtocol=TCP\nEncryption=0\n" + extra;
}

// Counting stand-ins for the session encryption functions.
struct EncCounts {
    std::atomic<int> sysInit{0}, sysTerm{0}, sessInit{0}, sessFinish{0}, sessTerm{0}, encrypt{0}, decrypt{0};
    std::atomic<int> failEncrypt{0};
    int total() const { return sessInit + sessFinish + sessTerm + encrypt + decrypt; }
};

inline EncCounts& encCounts()
{
    static EncCounts c;
    return c;
}

// XOR with 0x5A: enough to tell an enciphered body from a plain one.
inline int fakeCrypt(const void* in, std::uint32_t n, void** out, std::uint32_t* outN, void*, std::uint16_t)
{
    auto* o = static_cast<std::uint8_t*>(rm_getMem(n, nullptr, RM_MEM_PLAIN, nullptr, 0));
    for (std::uint32_t i = 0; i < n; ++i)
        o[i] = static_cast<const std::uint8_t*>(in)[i] ^ 0x5A;
    *out = o;
    *outN = n;
    return 0;
}

inline int fakeEncrypt(const void* in, std::uint32_t n, void** out, std::uint32_t* outN, void* c, std::uint16_t l)
{
    ++encCounts().encrypt;
    if (encCounts().failEncrypt)
        return 1;
    return fakeCrypt(in, n, out, outN, c, l);
}

// The decrypted block belongs to the context: kept here until the next call.
inline int fakeDecrypt(const void* in, std::uint32_t n, void** out, std::uint32_t* outN, void* c, std::uint16_t l)
{
    ++encCounts().decrypt;
    static void* last = nullptr;
    rm_freeMemory(last, nullptr);
    const int rc = fakeCrypt(in, n, out, outN, c, l);
    last = *out;
    return rc;
}

inline const zvk::ncp::EncryptionHooks& countingHooks()
{
    static const zvk::ncp::EncryptionHooks h{
        [] { return ++encCounts().sysInit, 0; },
        [] { return ++encCounts().sysTerm, 0; },
        [](int, void** block, std::uint16_t* n) {
            ++encCounts().sessInit;
            *block = rm_getMem(4, nullptr, RM_MEM_PLAIN, nullptr, 0);
            std::memcpy(*block, "KEYC", 4);
            *n = 4;
            return 0;
        },
        [](int, NETENC_CRYPT_FN* e, NETENC_CRYPT_FN* d, void** ctx, std::uint16_t* ctxN, const void*, std::uint16_t) {
            ++encCounts().sessFinish;
            *e = fakeEncrypt;
            *d = fakeDecrypt;
            *ctx = nullptr;
            *ctxN = 0;
            return 0;
        },
        [](void*, std::uint16_t) { return ++encCounts().sessTerm, 0; },
    };
    return h;
}

} // namespace ncptest
