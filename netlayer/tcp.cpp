// The TCP/IP transport: frames over a TCP connection, the frame's length
// field in network byte order.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "netlayer/settings.h"
#include "netlayer/transport.h"
#include "netlayer/tcp.h"
#include "netlayer/frame.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "runtime/numbered_lock.h"
#include "zkrm32.h"

namespace zvk::ncp {

namespace {

using platform::SocketApi;
using platform::SocketError;
using platform::classifySocketError;

constexpr std::uint32_t kHostFailed = 0xFFFFFFFFu; // cached failed host
constexpr std::uint16_t kPortFailed = 0;           // cached failed service
constexpr int kLingerSeconds = 500;
constexpr int kConnectAttempts = 3;
constexpr std::uint32_t kRetryWaitMs = 20;

struct CacheEntry {
    std::string name;
    std::uint32_t value;
};

// Transport state: the socket functions, the use count and the caches.
struct TcpState {
    std::mutex startLock; // guards uses
    int uses = 0;
    std::atomic<const SocketApi*> api{nullptr};
    std::atomic<std::uint32_t> packetSize{kTcpMaxPacket};
    // Guards the caches beside "infoSem". It lives as long as the process,
    // so an open that races term (which deletes "infoSem") stays guarded.
    std::mutex cacheLock;
    std::int16_t infoSem = -1;      // under cacheLock
    std::list<CacheEntry> hosts;    // under the cache guard
    std::list<CacheEntry> services; // under the cache guard
};

// Never destroyed, like the layer's other process-wide tables.
TcpState& state()
{
    static TcpState* s = new TcpState();
    return *s;
}

const SocketApi* api()
{
    const SocketApi* a = state().api;
    return a ? a : platform::socketApi();
}

struct TcpConn {
    int fd = -1;
    // Where a frame is put together when it cannot go out with one vectored
    // send: bufferSize bytes (the packet size), made on the first such send,
    // so that a connection that never needs it allocates nothing.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t bufferSize = 0;
    int errorKind = 0;
    int savedErrno = 0;
};

// The cache guard: the process-long mutex, then "infoSem" while it exists.
class InfoLock : public runtime::MutexThenNumberedLock {
public:
    InfoLock() : MutexThenNumberedLock(state().cacheLock, state().infoSem) {}
};

std::optional<std::uint32_t> cacheFind(const std::list<CacheEntry>& cache, const std::string& name)
{
    for (const CacheEntry& e : cache)
        if (sameText(e.name.c_str(), name.c_str()))
            return e.value;
    return std::nullopt;
}

// A found name goes to the head, a failed one to the tail.
void cacheAdd(std::list<CacheEntry>& cache, const std::string& name, std::uint32_t value, bool found)
{
    if (found)
        cache.push_front({name, value});
    else
        cache.push_back({name, value});
}

// A host name through the cache and the resolver; kHostFailed when unknown.
std::uint32_t resolveHost(const std::string& name)
{
    InfoLock lock;
    if (const auto v = cacheFind(state().hosts, name))
        return *v;
    std::uint32_t address = 0;
    int rc = api()->gethostbyname(name.c_str(), &address);
    if (rc == platform::kResolveTryAgain)
        rc = api()->gethostbyname(name.c_str(), &address);
    const bool found = rc == platform::kResolveOk && address != kHostFailed;
    cacheAdd(state().hosts, name, found ? address : kHostFailed, found);
    return found ? address : kHostFailed;
}

std::uint16_t resolveService(const std::string& name)
{
    InfoLock lock;
    if (const auto v = cacheFind(state().services, name))
        return static_cast<std::uint16_t>(*v);
    std::uint16_t port = 0;
    const bool found = api()->getservbyname(name.c_str(), "tcp", &port) == platform::kResolveOk && port != 0;
    cacheAdd(state().services, name, found ? port : kPortFailed, found);
    return found ? port : kPortFailed;
}

std::uint16_t networkOrder(std::uint16_t port)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    std::uint16_t out;
    std::memcpy(&out, bytes, 2);
    return out;
}

// A port number from the configuration, in host order; 0 for none. A number
// outside 1..65535 is no port.
std::uint16_t portNumber(long long n) { return n >= 1 && n <= 65535 ? static_cast<std::uint16_t>(n) : 0; }

// What a failed send means: 0 to try again, else the status to return.
int sendFailure(const SocketApi* a)
{
    switch (classifySocketError(a->lastError())) {
    case SocketError::Interrupted:
        return 0; // a signal: nothing was sent, try again at once
    case SocketError::WouldBlock:
        platform::sleepMs(kRetryWaitMs);
        return 0;
    case SocketError::ConnAborted:
    case SocketError::ConnReset:
    case SocketError::TimedOut:
        return S_SESDISCON;
    default:
        return S_NINTERR;
    }
}

// Sends every byte of the parts: with the table's vectored send, or part
// by part with its plain send. A call that takes only some of the bytes is
// followed by one for the rest.
int sendParts(TcpConn& c, platform::SocketSlice* parts, int count, bool vectored)
{
    const SocketApi* a = api();
    int first = platform::skipSent(parts, 0, count, 0);
    while (first < count) {
        const std::int64_t n = vectored ? a->sendv(c.fd, parts + first, count - first)
                                        : a->send(c.fd, parts[first].data, parts[first].size);
        if (n == 0)
            return S_SESDISCON;
        if (n < 0) {
            if (const int rc = sendFailure(a))
                return rc;
            continue;
        }
        first = platform::skipSent(parts, first, count, static_cast<std::size_t>(n));
    }
    return S_OKAY;
}

int sendAll(TcpConn& c, const std::uint8_t* data, std::size_t size)
{
    platform::SocketSlice part{data, size};
    return sendParts(c, &part, 1, false);
}

// Whether the table's vectored send may carry the frames. A table that
// replaces send but keeps the POSIX vectored send (a test's fake) expects
// every byte to pass through its send.
bool useVectoredSend(const SocketApi* a)
{
    const SocketApi& posix = platform::posixSocketApi();
    return a->sendv && (a->send == posix.send || a->sendv != posix.sendv);
}

// One recv into buffer; the bytes read (> 0) or a status (< 0).
std::int64_t recvSome(TcpConn& c, std::uint8_t* buffer, std::size_t size)
{
    const SocketApi* a = api();
    for (;;) {
        const std::int64_t n = a->recv(c.fd, buffer, size);
        if (n > 0)
            return n;
        if (n == 0)
            return S_SESDISCON;
        const int err = a->lastError();
        switch (classifySocketError(err)) {
        case SocketError::Interrupted:
            continue;
        case SocketError::ConnAborted:
        case SocketError::ConnReset:
        case SocketError::TimedOut:
            return S_SESDISCON;
        default:
            // A fault is not retried: the same buffer would fault again.
            c.errorKind = 1;
            c.savedErrno = err;
            return S_NINTERR;
        }
    }
}

int tcpConfigure(const char* section, char* note)
{
    TcpState& s = state();
    const auto size = iniNumber(section, "PacketSize");
    if (!size || *size >= static_cast<std::int32_t>(kTcpMaxPacket))
        s.packetSize = kTcpMaxPacket;
    else
        s.packetSize = static_cast<std::uint32_t>(std::max<std::int32_t>(*size, kTcpMinPacket));
    if (note) {
        // "Packet Size: <n>", formatted without the cost of a printf.
        constexpr std::string_view kLabel = "Packet Size: ";
        char text[kDescribeSize];
        std::memcpy(text, kLabel.data(), kLabel.size());
        const auto end = std::to_chars(text + kLabel.size(), text + sizeof text, s.packetSize.load()).ptr;
        copyText(note, kDescribeSize, std::string_view(text, static_cast<std::size_t>(end - text)));
    }
    return 0;
}

void tcpTerm()
{
    TcpState& s = state();
    {
        std::lock_guard guard(s.cacheLock);
        s.hosts.clear();
        s.services.clear();
    }
    std::lock_guard guard(s.startLock);
    if (s.uses > 0 && --s.uses == 0)
        s.api = nullptr;
}

// The header is read with at most this much of what follows it: a small
// reply still arrives with one recv, and most of a large body goes straight
// into its block instead of being copied there from the buffer.
constexpr std::size_t kHeaderRead = 4 * 1024;

int tcpReceive(void* handle, void** body, Frame* frame)
{
    *body = nullptr;
    TcpConn& c = *static_cast<TcpConn*>(handle);
    c.errorKind = 0;
    // The header and what comes with it: nothing of it outlives this call.
    std::uint8_t buf[kHeaderRead];

    // The header may arrive in several pieces: TCP is a byte stream.
    std::size_t got = 0;
    while (got < kFrameHeaderSize) {
        const std::int64_t n = recvSome(c, buf + got, std::min<std::size_t>(c.bufferSize, kHeaderRead) - got);
        if (n < 0)
            return static_cast<int>(n);
        got += static_cast<std::size_t>(n);
    }
    const auto header = decodeFrameHeader({buf, got}, LengthOrder::Big);
    if (!header)
        return S_INCOMPSERVER;
    // A length above the limit is never allocated; the exchange drops the
    // connection on this status.
    if (header->length > kMaxBody)
        return S_SESDISCON;
    frame->magic = kFrameMagic;
    frame->length = header->length;
    frame->kind = header->kind;
    std::memset(frame->pad, 0, sizeof frame->pad);
    if (header->length == 0)
        return S_OKAY;

    // The body's block grows as its bytes arrive (see BodyBlock); each recv
    // goes straight into the room the block has, however large.
    BodyBlock out(header->length, RM_TAG(RM_MOD_NCP_TCP, __LINE__));
    // Bytes that came with the header belong to the body, up to its length;
    // the exchange is strict request/reply, so nothing after it is kept.
    if (!out.append(buf + kFrameHeaderSize, std::min<std::size_t>(got - kFrameHeaderSize, header->length)))
        return S_NOMEMORY;
    while (!out.complete()) {
        std::size_t want = 0;
        std::uint8_t* to = out.room(&want);
        if (!to)
            return S_NOMEMORY;
        const std::int64_t n = recvSome(c, to, want);
        if (n < 0)
            return static_cast<int>(n);
        out.filled(static_cast<std::size_t>(n));
    }
    *body = out.release();
    return S_OKAY;
}

int tcpSend(void* handle, const void* body, const Frame* frame)
{
    TcpConn& c = *static_cast<TcpConn*>(handle);
    std::uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(header, frame->length, static_cast<FrameKind>(frame->kind), LengthOrder::Big);
    const auto* data = static_cast<const std::uint8_t*>(body);
    const std::size_t length = data ? frame->length : 0;
    const SocketApi* a = api();
    if (useVectoredSend(a)) {
        // Header and body with one vectored send (more only when the socket
        // takes part of them): no copy, one system call, one segment for a
        // small frame.
        platform::SocketSlice parts[2] = {{header, kFrameHeaderSize}, {data, length}};
        return sendParts(c, parts, length ? 2 : 1, true);
    }
    if (length + kFrameHeaderSize < c.bufferSize) {
        if (!c.buffer)
            c.buffer.reset(new (std::nothrow) std::uint8_t[c.bufferSize]);
        if (c.buffer) {
            std::memcpy(c.buffer.get(), header, kFrameHeaderSize);
            if (length)
                std::memcpy(c.buffer.get() + kFrameHeaderSize, data, length);
            return sendAll(c, c.buffer.get(), length + kFrameHeaderSize);
        }
        // Without room for the copy, the two sends below carry the same bytes.
    }
    // Two sends, the header first. Corked meanwhile, so that the header
    // does not travel alone in a segment of its own: the peer would wake up
    // for 12 bytes and wait again for the body.
    a->setsockopt(c.fd, platform::SocketOption::Cork, 1);
    int rc = sendAll(c, header, kFrameHeaderSize);
    if (rc == S_OKAY)
        rc = sendAll(c, data, length);
    a->setsockopt(c.fd, platform::SocketOption::Cork, 0);
    return rc;
}

void tcpClose(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* c = static_cast<TcpConn*>(*handle);
    if (c->fd >= 0) {
        api()->setsockopt(c->fd, platform::SocketOption::Linger, kLingerSeconds);
        api()->close(c->fd);
    }
    delete c;
    *handle = nullptr;
}

int tcpErrorText(void* handle, char* text)
{
    const auto* c = static_cast<const TcpConn*>(handle);
    const int kind = c ? c->errorKind : 0;
    char buf[kDescribeSize];
    if (kind == 1)
        std::snprintf(buf, sizeof buf, "recv() failed, errno = %ld\n", static_cast<long>(c->savedErrno));
    else
        std::snprintf(buf, sizeof buf, "unknown error message, %ld\n", static_cast<long>(kind));
    if (text)
        copyText(text, kDescribeSize, buf);
    return kind;
}

// A dotted address of exactly four numbers 0..255.
std::optional<std::uint32_t> dottedAddress(const std::string& text)
{
    if (std::count(text.begin(), text.end(), '.') != 3)
        return std::nullopt;
    std::uint8_t bytes[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const int v = std::atoi(part.c_str());
        if (v < 0 || v > 255)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(v);
        start = dot + 1;
    }
    std::uint32_t address;
    std::memcpy(&address, bytes, 4); // network byte order as written
    return address;
}

int tcpOpen(void** handle, const char* alias)
{
    *handle = nullptr;
    const std::string text(alias ? alias : "");
    const std::string section = aliasSection(alias);
    const std::size_t colon = text.find(':');

    // Host.
    std::uint32_t address = kHostFailed;
    if (const auto host = iniValue(section.c_str(), "host")) {
        if (!host->empty() && std::isdigit(static_cast<unsigned char>((*host)[0])))
            address = dottedAddress(*host).value_or(kHostFailed);
        else
            address = resolveHost(*host);
    } else {
        address = resolveHost(section);
    }

    // Port: after the colon, else the key "port", else the service named
    // like the alias.
    std::uint16_t port = 0;
    if (colon != std::string::npos)
        port = portNumber(std::atoll(text.c_str() + colon + 1));
    if (port == 0)
        port = portNumber(iniNumber(section.c_str(), "port").value_or(0));
    std::uint16_t portBe = networkOrder(port);
    if (port == 0)
        portBe = resolveService(section);
    if (address == kHostFailed || portBe == 0)
        return S_INVSVRNAME;

    const SocketApi* a = api();
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        fd = a->socket();
        if (fd < 0) {
            const SocketError e = classifySocketError(a->lastError());
            return e == SocketError::TooManyFiles || e == SocketError::NoBuffers ? S_INSUFFNETRES : S_NINTERR;
        }
        if (a->connect(fd, address, portBe) == 0)
            break;
        const SocketError e = classifySocketError(a->lastError());
        a->close(fd);
        switch (e) {
        case SocketError::AddrInUse:
        case SocketError::TimedOut:
            return S_SESREJECT;
        case SocketError::NetUnreach:
            return S_SVRUNAVAIL;
        case SocketError::ConnRefused:
            if (attempt < kConnectAttempts)
                continue;
            return S_NINTERR;
        default:
            return S_NINTERR;
        }
    }
    a->setsockopt(fd, platform::SocketOption::NoDelay, 1);

    auto* c = new (std::nothrow) TcpConn;
    if (!c) {
        a->close(fd);
        return S_NOMEMORY;
    }
    c->bufferSize = state().packetSize;
    c->fd = fd;
    *handle = c;
    return S_OKAY;
}

void tcpDescribe(const char* alias, char* text)
{
    const std::string section = aliasSection(alias);
    std::string out;
    if (const auto host = iniValue(section.c_str(), "host")) {
        out = "Host: " + *host;
        const std::int32_t port = iniNumber(section.c_str(), "port").value_or(0);
        if (port != 0)
            out += ", Port: " + std::to_string(port);
        else if (!host->empty() && std::isdigit(static_cast<unsigned char>((*host)[0])))
            out += ", Port: invalid port number";
        else
            out += ", Port: none specified";
    } else {
        out = "Host: " + section + ", Port: none specified";
    }
    copyText(text, kDescribeSize, out);
}

const TransportOps kTcpOps{tcpConfigure, tcpTerm, tcpReceive, tcpSend, tcpClose, tcpErrorText, tcpOpen, tcpDescribe};

} // namespace

const TransportOps& tcpOps() { return kTcpOps; }

std::uint32_t tcpPacketSize() { return state().packetSize; }

void tcpSetInfoLock(std::int16_t id)
{
    TcpState& s = state();
    std::lock_guard guard(s.cacheLock);
    if (id > 0 && s.infoSem > 0) {
        rm_syncDelete(id);
        return;
    }
    if (id <= 0 && s.infoSem > 0)
        rm_syncDelete(s.infoSem);
    s.infoSem = id > 0 ? id : -1;
}

TransportStart startTcp()
{
    TransportStart t;
    t.ops = &kTcpOps;
    t.displayName = kTcpDisplayName;
    t.names = tcpNames();
    TcpState& s = state();
    std::lock_guard guard(s.startLock);
    if (s.uses == 0) {
        s.api = platform::socketApi();
        if (!s.api)
            return t; // the socket service is missing: the transport cannot run
    }
    ++s.uses;
    t.canRun = true;
    return t;
}

} // namespace zvk::ncp
