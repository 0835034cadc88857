#include "devserver/devserver.h"
#include "devserver/links.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/system.h"
#include "zkenc32.h"
#include "zkrm32.h"

namespace zvk::dev {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// A header is read with at most this much of what follows it: a small frame
// still arrives with one read, and most of a large body goes straight into
// the frame buffer instead of through the stream buffer.
constexpr std::size_t kHeaderRead = 32 * 1024;
constexpr int kAcceptPollMs = 50;
constexpr std::uint32_t kShortBodyExcess = 100;
constexpr std::size_t kSplitAt = 6;
// Pieces of a reply sent as they lie; a reply in more is joined first.
constexpr std::size_t kMaxReplyParts = 16;

} // namespace

std::vector<std::uint8_t> echoHandler(ConnectionContext&, std::span<const std::uint8_t> body)
{
    return {body.begin(), body.end()};
}

struct DevServer::Connection {
    std::mutex socketMutex; // held to close, or to shut down from stop()
    std::unique_ptr<Link> socket;
    std::thread thread;
    std::atomic<bool> done{false};
    ConnectionContext ctx;
    NETENC_CRYPT_FN encrypt = nullptr;
    NETENC_CRYPT_FN decrypt = nullptr;
    void* cipher = nullptr;
    std::uint16_t cipherLength = 0;
    // Buffers kept for the connection's life, so that a frame costs no
    // allocation once the largest one has been seen: the bytes read from
    // the socket, the body of the frame being read, an enciphered reply,
    // and a frame that a fault changes (header and body joined).
    // The stream buffer is not zeroed: only bytes read into it are used, so
    // a connection does not write (and push out of the cache) 64 KiB first.
    std::unique_ptr<std::uint8_t[]> stream;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> sealed;
    std::vector<std::uint8_t> out;
    // A handler's reply, kept until the next one is made: its memory is
    // given back only once the next reply holds its own, so the heap does
    // not shrink and grow again around every frame.
    std::vector<std::uint8_t> replied;
    // A reply's pieces while they are sent.
    std::vector<std::span<const std::uint8_t>> parts;

    ~Connection()
    {
        if (cipher)
            netenc_sess_termsrv(cipher, cipherLength);
    }
};

DevServer::DevServer(ServerOptions options) : options_(std::move(options)), handler_(echoHandler) {}

DevServer::~DevServer() { stop(); }

bool DevServer::start(std::string* error)
{
    if (running_) {
        if (error)
            *error = "already running";
        return false;
    }
    if (!listener_.listen(options_.host, options_.port, error))
        return false;
    port_ = listener_.port();
    stopping_ = false;
    if (!options_.pipeName.empty()) {
        pipes_ = std::make_unique<PipeService>(*this);
        if (!pipes_->start(options_.pipeMachine, options_.pipeName, options_.pipeBacklog, error)) {
            pipes_.reset();
            listener_.close();
            return false;
        }
    }
    if (!options_.shmName.empty()) {
        shm_ = std::make_unique<ShmService>(*this);
        if (!shm_->start(options_.shmName, error)) {
            shm_.reset();
            pipes_.reset();
            listener_.close();
            return false;
        }
    }
    try {
        acceptThread_ = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error& e) {
        shm_.reset();
        pipes_.reset();
        listener_.close();
        if (error)
            *error = std::string("cannot start the accept thread: ") + e.what();
        return false;
    }
    running_ = true;
    return true;
}

void DevServer::stop()
{
    if (!running_)
        return;
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    listener_.close();
    pipes_.reset();
    shm_.reset();
    reapFinished(true);
    running_ = false;
}

void DevServer::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    echoing_ = !handler;
    handler_ = handler ? std::move(handler) : Handler(echoHandler);
}

void DevServer::injectFault(Fault fault, int frames)
{
    if (frames <= 0 && frames != kEveryFrame)
        return;
    std::lock_guard lock(mutex_);
    faults_.push_back({fault, frames});
}

void DevServer::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> DevServer::takeFault(ncp::FrameKind kind)
{
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault.onlyOn && *it->fault.onlyOn != kind)
            continue;
        const Fault f = it->fault;
        if (it->remaining > 0 && --it->remaining == 0)
            faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

std::vector<ReceivedFrame> DevServer::received() const
{
    std::lock_guard lock(mutex_);
    std::vector<ReceivedFrame> frames(received_.size());
    for (std::size_t i = 0; i < received_.size(); ++i) {
        const KeptFrame& k = received_[i];
        ReceivedFrame& f = frames[i];
        f.connection = k.connection;
        f.kind = k.kind;
        if (k.wireSize)
            f.wire.assign(k.wire.get(), k.wire.get() + k.wireSize);
        if (k.bodyIsWire)
            f.body = f.wire;
        else if (k.bodySize)
            f.body.assign(k.body.get(), k.body.get() + k.bodySize);
    }
    return frames;
}

std::vector<ConnectionEnd> DevServer::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

std::uint64_t DevServer::acceptedCount() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t DevServer::openConnections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->done; }));
}

void DevServer::clearRecords()
{
    std::lock_guard lock(mutex_);
    received_.clear();
    ended_.clear();
    recordBytes_.clear();
}

bool DevServer::waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool DevServer::waitForEnds(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_.size() >= n; });
}

void DevServer::acceptLoop()
{
    while (!stopping_) {
        platform::TcpSocket socket = listener_.accept(kAcceptPollMs);
        reapFinished(false);
        if (socket.valid())
            adopt(tcpLink(std::move(socket)));
    }
}

void DevServer::adopt(std::unique_ptr<Link> link)
{
    {
        std::lock_guard lock(mutex_);
        ++accepted_;
        const std::uint64_t id = nextId_++;
        const auto open =
            std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->done; });
        if (stopping_ || static_cast<std::size_t>(open) >= options_.maxConnections) {
            if (options_.keepRecords)
                ended_.push_back({id, "too many connections"});
            changed_.notify_all();
            return; // the link closes here
        }
        auto conn = std::make_unique<Connection>();
        conn->socket = std::move(link);
        conn->ctx.id = id;
        conn->ctx.systemType = options_.systemType;
        Connection* raw = conn.get();
        connections_.push_back(std::move(conn));
        try {
            raw->thread = std::thread([this, raw] { serve(*raw); });
        } catch (const std::system_error&) {
            // No thread to serve it (the process is out of threads): the
            // peer is closed like one beyond the limit, and the accept loop
            // goes on instead of ending the process.
            connections_.pop_back();
            if (options_.keepRecords)
                ended_.push_back({id, "no thread"});
            changed_.notify_all();
        }
    }
}

void DevServer::reapFinished(bool all)
{
    std::list<std::unique_ptr<Connection>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                gone.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : gone) {
        {
            std::lock_guard lock(c->socketMutex);
            c->socket->shutdown();
        }
        if (c->thread.joinable())
            c->thread.join();
    }
}

void DevServer::serve(Connection& conn)
{
    // Nothing may leave the connection's thread: an exception there would
    // end the whole process. A handler's own exceptions are caught where it
    // runs; this catches the rest (a buffer that cannot grow, say).
    std::string reason;
    try {
        reason = runConnection(conn);
    } catch (...) {
        reason = "server failed";
    }
    {
        std::lock_guard lock(conn.socketMutex);
        conn.socket->close();
    }
    // The connection's buffers go back here, to the heap of the thread that
    // took them, rather than later on the accepting thread.
    conn.stream.reset();
    for (std::vector<std::uint8_t>* v : {&conn.in, &conn.sealed, &conn.out, &conn.replied})
        std::vector<std::uint8_t>().swap(*v);
    std::lock_guard lock(mutex_);
    if (options_.keepRecords)
        ended_.push_back({conn.ctx.id, stopping_ && reason == "peer closed" ? "server stopped" : reason});
    conn.done = true;
    changed_.notify_all();
}

// Serves one connection until it ends; returns why it ended.
std::string DevServer::runConnection(Connection& conn)
{
    Link& sock = *conn.socket;
    ConnectionContext& ctx = conn.ctx;
    sock.setNoDelay();
    bool handshaken = false;

    // Keeps the frame `wire` (when the server keeps records) with its body:
    // the wire bytes themselves (null), the deciphered `body`, or none (an
    // empty span that is not the wire's). Returns the body as kept.
    auto record = [&](std::uint8_t kind, std::span<const std::uint8_t> wire,
                      const std::span<const std::uint8_t>* body) -> std::shared_ptr<const std::uint8_t> {
        if (!options_.keepRecords)
            return {};
        std::lock_guard lock(mutex_);
        KeptFrame& k = received_.emplace_back();
        k.connection = ctx.id;
        k.kind = kind;
        k.wireSize = static_cast<std::uint32_t>(wire.size());
        k.wire = recordBytes_.keep(wire);
        k.bodyIsWire = !body || body->data() == wire.data();
        k.bodySize = k.wireSize;
        if (!k.bodyIsWire) {
            k.bodySize = static_cast<std::uint32_t>(body->size());
            k.body = recordBytes_.keep(*body);
        }
        changed_.notify_all();
        return k.bodyIsWire ? k.wire : k.body;
    };
    const std::span<const std::uint8_t> noBody;

    // Reads go into a stream buffer, as much as the socket has (up to
    // kHeaderRead): a small frame arrives with one read, header and body
    // together. Bytes past the frame stay there for the next one.
    if (!conn.stream)
        conn.stream = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
    std::uint8_t* const stream = conn.stream.get();
    std::size_t begin = 0, end = 0; // the bytes not used yet
    for (;;) {
        if (begin == end)
            begin = end = 0;
        if (end - begin < ncp::kFrameHeaderSize && kReadChunk - begin < ncp::kFrameHeaderSize) {
            std::memmove(stream, stream + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        while (end - begin < ncp::kFrameHeaderSize) {
            const bool started = end > begin;
            const std::int64_t got = sock.recvSome(stream + end, std::min(kReadChunk - end, kHeaderRead));
            if (got <= 0)
                return started ? "truncated header" : got == 0 ? "peer closed" : "read failed";
            end += static_cast<std::size_t>(got);
        }
        const auto h = ncp::decodeFrameHeader({stream + begin, ncp::kFrameHeaderSize}, sock.lengthOrder());
        if (!h)
            return "bad magic";
        if (h->length > options_.maxBody)
            return "body too long";
        begin += ncp::kFrameHeaderSize;

        // The body: what the stream buffer holds of it, then the rest read
        // straight into the frame buffer. That buffer grows as the body's
        // bytes arrive, at most doubling, so an announced length alone never
        // reserves memory; once grown it serves every later frame.
        std::vector<std::uint8_t>& in = conn.in;
        const std::size_t buffered = std::min<std::size_t>(end - begin, h->length);
        if (in.size() < buffered)
            in.resize(buffered);
        if (buffered)
            std::memcpy(in.data(), stream + begin, buffered);
        begin += buffered;
        for (std::size_t have = buffered; have < h->length;) {
            // Whatever room the buffer has (at least kReadChunk): a buffer
            // grown by earlier frames takes the rest of the body in one go.
            const std::size_t chunk =
                std::min<std::size_t>(h->length - have, std::max(kReadChunk, in.size() - std::min(in.size(), have)));
            if (in.size() < have + chunk)
                in.resize(std::max(have + chunk, std::min<std::size_t>(2 * in.size(), h->length)));
            if (!sock.recvAll(in.data() + have, chunk))
                return "truncated body";
            have += chunk;
        }
        const std::span<const std::uint8_t> wire(in.data(), h->length);

        switch (static_cast<ncp::FrameKind>(h->kind)) {
        case ncp::FrameKind::Handshake: {
            record(h->kind, wire, nullptr);
            if (handshaken)
                return "second handshake";
            const auto hs = ncp::decodeHandshake(wire);
            if (!hs)
                return "bad handshake";
            if (hs->version != ncp::kHandshakeVersion)
                return "bad handshake version";
            if (hs->product != ncp::kProductName)
                return "bad product name";
            ctx.clientSystemType = hs->systemType;
            ncp::Handshake reply;
            reply.product = options_.product;
            reply.systemType = options_.systemType;
            reply.level = options_.refuseEncryption ? 0 : hs->level;
            if (reply.level != 0) {
                void* block = nullptr;
                std::uint16_t blockLength = 0;
                if (netenc_sess_initsrv(reply.level, hs->block.empty() ? nullptr : hs->block.data(),
                                        static_cast<std::uint16_t>(hs->block.size()), &block, &blockLength,
                                        &conn.encrypt, &conn.decrypt, &conn.cipher, &conn.cipherLength) != 0)
                    return "bad key-exchange block";
                const auto* b = static_cast<const std::uint8_t*>(block);
                reply.block.assign(b, b + blockLength);
                rm_freeMemory(block, nullptr);
            }
            ctx.level = reply.level;
            std::string reason;
            if (!sendFrame(conn, ncp::FrameKind::Handshake, ncp::encodeHandshake(reply), &reason))
                return reason;
            handshaken = true;
            break;
        }
        case ncp::FrameKind::Data: {
            if (!handshaken) {
                record(h->kind, wire, &noBody);
                return "data before handshake";
            }
            // The handler reads the body where it lies: in the connection's
            // buffer, or in the session's deciphered block (valid until the
            // next frame is deciphered). The record gets one copy of each
            // (one in all when the body is the wire bytes).
            std::span<const std::uint8_t> body = wire;
            if (ctx.level != 0) {
                void* plain = nullptr;
                std::uint32_t plainLength = 0;
                if (conn.decrypt(wire.data(), static_cast<std::uint32_t>(wire.size()), &plain, &plainLength,
                                 conn.cipher, conn.cipherLength) != 0) {
                    record(h->kind, wire, &noBody);
                    return "decrypt failed";
                }
                body = {static_cast<const std::uint8_t*>(plain), plainLength};
            }
            ctx.recordedBody = record(h->kind, wire, &body);

            Handler handler;
            bool echoing = false;
            {
                std::lock_guard lock(mutex_);
                echoing = echoing_;
                if (!echoing)
                    handler = handler_;
            }
            // The default echo sends the body back from where it lies; any
            // other handler's reply is its own vector, or the pieces it left
            // in the context.
            std::vector<std::uint8_t>& replied = conn.replied;
            if (!echoing) {
                try {
                    replied = handler(ctx, body);
                } catch (...) {
                    ctx.replyParts.clear();
                    ctx.replyKeep.reset();
                    ctx.recordedBody.reset();
                    return "handler failed";
                }
            }
            ctx.recordedBody.reset();
            // Taken out of the context (which gets the connection's empty
            // list back, so neither list is allocated again).
            std::vector<std::span<const std::uint8_t>>& parts = conn.parts;
            parts.clear();
            parts.swap(ctx.replyParts);
            std::shared_ptr<const void> keep = std::move(ctx.replyKeep);
            ctx.replyKeep.reset();
            if (!parts.empty() && (ctx.level != 0 || parts.size() > kMaxReplyParts)) {
                // Enciphered (or in too many pieces): joined first.
                std::size_t total = 0;
                for (const auto& p : parts)
                    total += p.size();
                replied.resize(total);
                std::size_t at = 0;
                for (const auto& p : parts) {
                    if (!p.empty())
                        std::memcpy(replied.data() + at, p.data(), p.size());
                    at += p.size();
                }
                parts.clear();
            }
            if (!parts.empty()) {
                std::size_t total = 0;
                for (const auto& p : parts)
                    total += p.size();
                if (total > options_.maxBody)
                    return "reply too long";
                std::string reason;
                if (!sendFrame(conn, ncp::FrameKind::Data, parts, &reason))
                    return reason;
                if (ctx.closeAfterReply)
                    return "closed by handler";
                break;
            }
            keep.reset();
            const std::span<const std::uint8_t> reply = echoing ? body : std::span<const std::uint8_t>(replied);
            if (reply.size() > options_.maxBody)
                return "reply too long";
            if (ctx.level != 0) {
                void* sealed = nullptr;
                std::uint32_t sealedLength = 0;
                if (conn.encrypt(reply.data(), static_cast<std::uint32_t>(reply.size()), &sealed, &sealedLength,
                                 conn.cipher, conn.cipherLength) != 0)
                    return "encrypt failed";
                // Into the connection's own buffer: once grown, a sealed
                // reply costs no new memory.
                const auto* s = static_cast<const std::uint8_t*>(sealed);
                conn.sealed.assign(s, s + sealedLength);
                rm_freeMemory(sealed, nullptr);
            }
            std::string reason;
            if (!sendFrame(conn, ncp::FrameKind::Data,
                           ctx.level != 0 ? std::span<const std::uint8_t>(conn.sealed) : reply, &reason))
                return reason;
            if (ctx.closeAfterReply)
                return "closed by handler";
            break;
        }
        case ncp::FrameKind::Logout:
            record(h->kind, wire, nullptr);
            return "logout";
        default:
            record(h->kind, wire, nullptr);
            return "unknown frame kind";
        }
    }
}

// Sends one frame with its body, applying the next fault due. False when the
// connection must end (write failure or a fault that closes); *endReason says why.
bool DevServer::sendFrame(Connection& conn, ncp::FrameKind kind, std::span<const std::uint8_t> body,
                          std::string* endReason)
{
    const std::span<const std::uint8_t> parts[1] = {body};
    return sendFrame(conn, kind, parts, endReason);
}

// The same with the body in pieces (at most kMaxReplyParts).
bool DevServer::sendFrame(Connection& conn, ncp::FrameKind kind, std::span<const std::span<const std::uint8_t>> body,
                          std::string* endReason)
{
    Link& sock = *conn.socket;
    std::size_t bodySize = 0;
    for (const auto& p : body)
        bodySize += p.size();
    const std::optional<Fault> fault = takeFault(kind);
    if (!fault) {
        // Header and body as they lie: no copy of the body.
        std::uint8_t header[ncp::kFrameHeaderSize];
        ncp::encodeFrameHeader(header, static_cast<std::uint32_t>(bodySize), kind, sock.lengthOrder());
        bool sent = false;
        if (body.size() == 1) {
            sent = sock.sendFrame(header, sizeof header, body[0].data(), body[0].size());
        } else {
            platform::SocketSlice slices[1 + kMaxReplyParts];
            slices[0] = {header, sizeof header};
            int n = 1;
            for (const auto& p : body)
                slices[n++] = {p.data(), p.size()};
            sent = sock.sendParts(slices, n);
        }
        if (sent)
            return true;
        *endReason = "write failed";
        return false;
    }
    // A fault works on the frame's bytes joined in one buffer.
    std::vector<std::uint8_t>& out = conn.out;
    out.resize(ncp::kFrameHeaderSize + bodySize);
    ncp::encodeFrameHeader(out.data(), static_cast<std::uint32_t>(bodySize), kind, sock.lengthOrder());
    std::size_t at = ncp::kFrameHeaderSize;
    for (const auto& p : body) {
        if (!p.empty())
            std::memcpy(out.data() + at, p.data(), p.size());
        at += p.size();
    }
    auto send = [&](std::size_t from, std::size_t to) {
        if (sock.sendAll(out.data() + from, to - from))
            return true;
        *endReason = "write failed";
        return false;
    };

    switch (fault->kind) {
    case FaultKind::Delay:
        platform::sleepMs(fault->ms);
        return send(0, out.size());
    case FaultKind::SplitHeader:
        if (!send(0, kSplitAt))
            return false;
        platform::sleepMs(fault->ms);
        return send(kSplitAt, out.size());
    case FaultKind::WrongMagic:
        out[0] ^= 0xFF;
        return send(0, out.size());
    case FaultKind::WrongKind:
        out[8] =
            static_cast<std::uint8_t>(kind == ncp::FrameKind::Data ? ncp::FrameKind::Handshake : ncp::FrameKind::Data);
        return send(0, out.size());
    case FaultKind::ShortBody:
        ncp::encodeFrameHeader(out.data(), static_cast<std::uint32_t>(bodySize) + kShortBodyExcess, kind,
                               sock.lengthOrder());
        if (send(0, out.size()))
            *endReason = "fault: short body";
        return false;
    case FaultKind::CloseMidFrame: {
        const std::size_t cut = bodySize == 0 ? kSplitAt : ncp::kFrameHeaderSize + bodySize / 2;
        if (send(0, cut))
            *endReason = "fault: closed mid-frame";
        return false;
    }
    }
    return send(0, out.size());
}

} // namespace zvk::dev
