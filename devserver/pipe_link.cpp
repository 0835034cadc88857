// Development-server connections over TCP sockets and message-mode pipes,
// and the pipe listener.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "devserver/devserver.h"
#include "devserver/links.h"
#include "platform/recv_fully.h"
#include "platform/system.h"

namespace zvk::dev {

namespace {

// Milliseconds each accept call in the listener thread waits before the loop checks its stop flag
// again, so it also bounds how long stop() waits before the join returns.
constexpr int kAcceptPollMs = 50;

// Each receive and send goes straight to the socket's own calls, including the framed and
// multi-part sends, so the copying versions in the Link base are not used for TCP.
class TcpLink final : public Link {
public:
    explicit TcpLink(platform::TcpSocket socket) : socket_(std::move(socket)) {}
    ncp::LengthOrder lengthOrder() const override { return ncp::LengthOrder::Big; }
    std::int64_t recvSome(void* buffer, std::size_t count) override { return socket_.recvSome(buffer, count); }
    bool recvAll(void* buffer, std::size_t count) override { return socket_.recvAll(buffer, count); }
    bool sendAll(const void* data, std::size_t count) override { return socket_.sendAll(data, count); }
    bool sendFrame(const void* header, std::size_t headerCount, const void* body, std::size_t bodyCount) override
    {
        return socket_.sendAll(header, headerCount, body, bodyCount);
    }
    bool sendParts(const platform::SocketSlice* parts, int count) override { return socket_.sendAll(parts, count); }
    void setNoDelay() override { socket_.setNoDelay(); }
    void shutdown() override { socket_.shutdown(); }
    void close() override { socket_.close(); }

private:
    platform::TcpSocket socket_;
};

// Frames keep their native byte order on a pipe. What the server writes
// goes out in messages of at most kPipeMaxMessage bytes; reads take the
// messages' bytes as a stream.
class PipeLink final : public Link {
public:
    explicit PipeLink(platform::PipeHandle pipe) : pipe_(std::move(pipe)) {}
    ncp::LengthOrder lengthOrder() const override { return ncp::LengthOrder::Little; }
    std::int64_t recvSome(void* buffer, std::size_t count) override { return pipe_.read(buffer, count); }
    // Cuts the data into consecutive messages of at most kPipeMaxMessage bytes. For example, with
    // a limit of 64, 150 bytes become messages of 64, 64 and 22 bytes, and zero bytes give no
    // messages. The messages point into the caller's data. Frames and multi-part sends reach this
    // method through the Link base's joined buffer, so message boundaries follow size only, not
    // the header/body split.
    bool sendAll(const void* data, std::size_t count) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        messages_.clear();
        for (std::size_t at = 0; at < count; at += platform::kPipeMaxMessage)
            messages_.push_back({p + at, std::min(count - at, platform::kPipeMaxMessage)});
        return pipe_.writeMessages(messages_.data(), messages_.size());
    }
    void shutdown() override { pipe_.shutdown(); }
    void close() override { pipe_.close(); }

private:
    platform::PipeHandle pipe_;
    // Reused so its storage stays allocated between sends; it is cleared at the start of each
    // sendAll and is meaningful only during that call.
    std::vector<platform::PipeHandle::Message> messages_;
};

} // namespace

// Used by links without their own recvAll: recvSome is handed to platform::recvFully as the way to
// read more bytes.
bool Link::recvAll(void* buffer, std::size_t count)
{
    return platform::recvFully(buffer, count, [this](void* p, std::size_t n) { return recvSome(p, n); });
}

// Copies header and body into joined_ so that sendAll sees one contiguous buffer; an 8-byte header
// and a 100-byte body go out as one 108-byte send. The body copy is skipped for a zero count, so
// no body pointer reaches memcpy then, and joined_ keeps its capacity across sends.
bool Link::sendFrame(const void* header, std::size_t headerCount, const void* body, std::size_t bodyCount)
{
    joined_.resize(headerCount + bodyCount);
    std::memcpy(joined_.data(), header, headerCount);
    if (bodyCount)
        std::memcpy(joined_.data() + headerCount, body, bodyCount);
    return sendAll(joined_.data(), joined_.size());
}

// Sums the sizes first so joined_ is resized once, then copies the parts in order at a running
// offset. Empty parts are skipped in the copy and add nothing to the offset; parts of 4, 0 and 10
// bytes give one 14-byte send.
bool Link::sendParts(const platform::SocketSlice* parts, int count)
{
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += parts[i].size;
    joined_.resize(total);
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (parts[i].size)
            std::memcpy(joined_.data() + at, parts[i].data, parts[i].size);
        at += parts[i].size;
    }
    return sendAll(joined_.data(), joined_.size());
}

std::unique_ptr<Link> tcpLink(platform::TcpSocket socket) { return std::make_unique<TcpLink>(std::move(socket)); }

std::unique_ptr<Link> pipeLink(platform::PipeHandle pipe) { return std::make_unique<PipeLink>(std::move(pipe)); }

struct PipeService::Worker {
    // Atomic because the listener thread reads it while stop() sets it from another thread.
    std::atomic<bool> stopping{false};
    std::thread thread;
};

bool PipeService::start(const std::string& machine, const std::string& name, int backlog, std::string* error)
{
    // Any running listener is stopped first, so calling start again replaces it.
    stop();
    const std::string path = platform::pipePath(machine.empty() ? platform::computerName() : machine, name);
    if (path.empty()) {
        std::string problem;
        // When pipeRoot also gives no root, the message is its reported problem plus a hint;
        // otherwise the name had no path. Error may be null.
        if (error)
            *error = platform::pipeRoot(&problem).empty() ? problem + "; set ZVK_PIPE_ROOT or remove it"
                                                          : "no pipe path for " + name;
        return false;
    }
    if (!listener_.listen(path, backlog, error))
        return false;
    // The worker is made before the thread so the lambda gets a stable pointer. worker_ is set
    // only once the thread exists, so a failed start leaves nothing for stop() to join.
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    try {
        w->thread = std::thread([this, w] {
            while (!w->stopping) {
                // A wait that times out gives an invalid handle and the loop goes round again;
                // each valid pipe is wrapped in a PipeLink and given to the server.
                platform::PipeHandle pipe = listener_.accept(kAcceptPollMs);
                if (pipe.valid())
                    server_.adopt(pipeLink(std::move(pipe)));
            }
        });
    } catch (const std::system_error& e) {
        // The thread could not be created, so the listener opened above is closed again before
        // start reports failure.
        listener_.close();
        if (error)
            *error = std::string("cannot start the pipe thread: ") + e.what();
        return false;
    }
    worker_ = std::move(worker);
    return true;
}

PipeService::PipeService(DevServer& server) : server_(server) {}

PipeService::~PipeService() { stop(); }

// Sets the flag and joins, waiting at most about one accept poll plus any adoption in progress.
// The listener is closed only after the join, so the thread never uses it once closed.
void PipeService::stop()
{
    if (worker_) {
        worker_->stopping = true;
        worker_->thread.join();
        worker_.reset();
    }
    listener_.close();
}

} // namespace zvk::dev
