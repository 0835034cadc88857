// Development-server connections over shared-memory channels, and the
// listener that hands channels out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "devserver/devserver.h"
#include "devserver/links.h"
#include "netlayer/shmem.h"
#include "platform/byteorder.h"
#include "platform/shm.h"

namespace zvk::dev {

namespace {

using platform::LittleEndian;
using platform::WaitResult;

constexpr int kPollMs = 100;

// The server's end of a client's channel. Reads take the pieces the client
// writes as a stream of bytes; the header at the front of each frame tells
// how many pieces follow, each asked for with "_PNG". Writes are collected
// until a frame is whole and then go out piece by piece.
class ShmLink final : public Link {
public:
    ShmLink(ncp::ShmChannel channel, std::uint32_t clientPid) : ch_(std::move(channel)), clientPid_(clientPid) {}
    ~ShmLink() override { close(); }

    ncp::LengthOrder lengthOrder() const override { return ncp::LengthOrder::Little; }

    std::int64_t recvSome(void* buffer, std::size_t count) override
    {
        if (!ch_.mapping)
            return -1;
        ncp::ShmView& v = ch_.view();
        if (pos_ == len_) {
            if (frameLeft_ > 0)
                ch_.next->set();
            if (!waitClient(*ch_.send))
                return 0;
            if (!ch_.intact())
                return -1; // a client that shrank its mapping
            const std::uint32_t n = v.length;
            if (n == 0 || n > ncp::kShmPiece)
                return -1;
            if (frameLeft_ > 0) {
                if (n > frameLeft_)
                    return -1;
                frameLeft_ -= n;
            } else {
                if (n < ncp::kFrameHeaderSize)
                    return -1;
                const std::uint64_t total = ncp::kFrameHeaderSize + std::uint64_t{LittleEndian::load32(v.piece + 4)};
                if (n > total)
                    return -1;
                frameLeft_ = total - n;
            }
            pos_ = 0;
            len_ = n;
        }
        if (!ch_.intact())
            return -1;
        const std::size_t take = std::min(count, len_ - pos_);
        std::memcpy(buffer, v.piece + pos_, take);
        if (ch_.faulted())
            return -1; // shrunk during the copy: what came is zeros
        pos_ += take;
        return static_cast<std::int64_t>(take);
    }

    bool sendAll(const void* data, std::size_t count) override
    {
        if (!ch_.mapping)
            return false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + count);
        while (out_.size() >= ncp::kFrameHeaderSize) {
            const std::size_t total = ncp::kFrameHeaderSize + LittleEndian::load32(out_.data() + 4);
            if (out_.size() < total)
                break; // the rest of the frame comes with a later call
            if (!sendFrameBytes(out_.data(), total))
                return false;
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(total));
        }
        return true;
    }

    void shutdown() override
    {
        stopping_ = true;
        ch_.abandon();
    }

    void close() override
    {
        ch_.abandon();
        ch_.mapping.reset();
        ch_.send.reset();
        ch_.receive.reset();
        ch_.next.reset();
    }

private:
    // Waits for the client; false when it closed the channel, its process
    // is gone or the server stops.
    bool waitClient(platform::SharedEvent& event)
    {
        for (;;) {
            const WaitResult r = event.wait(kPollMs);
            if (r == WaitResult::Signalled)
                return true;
            if (r == WaitResult::Abandoned || stopping_ || !platform::processAlive(clientPid_))
                return false;
        }
    }

    bool sendFrameBytes(const std::uint8_t* data, std::size_t total)
    {
        ncp::ShmView& v = ch_.view();
        std::size_t sent = 0;
        do {
            if ((sent > 0 && !waitClient(*ch_.next)) || !ch_.intact())
                return false;
            const std::size_t n = std::min<std::size_t>(total - sent, ncp::kShmPiece);
            std::memcpy(v.piece, data + sent, n);
            v.length = static_cast<std::uint32_t>(n);
            ch_.receive->set();
            sent += n;
        } while (sent < total);
        return true;
    }

    ncp::ShmChannel ch_;
    std::uint32_t clientPid_;
    std::atomic<bool> stopping_{false};
    std::size_t pos_ = 0, len_ = 0; // the piece being read
    std::uint64_t frameLeft_ = 0;   // bytes of the frame in later pieces
    std::vector<std::uint8_t> out_; // a frame being collected
};

} // namespace

struct ShmService::Worker {
    std::string base;
    ncp::ShmChannel listener;
    std::unique_ptr<platform::SharedSemaphore> semaphore;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

bool ShmService::start(const std::string& base, std::string* error)
{
    stop();
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Names another user holds cannot be taken over: say who holds them.
    for (const std::string& name : {ncp::shmMappingName(base), ncp::shmSendName(base), ncp::shmReceiveName(base),
                                    ncp::shmNextName(base), ncp::shmSemaphoreName(base)})
        if (const auto uid = platform::SharedObject::foreignOwner(name))
            return fail("the shared-memory name " + name + " is held by user " + platform::userNameOf(*uid));
    // A listener left by a server that is gone is taken over; one whose
    // server still runs is not.
    if (const auto old = platform::SharedObject::open(ncp::shmMappingName(base), ncp::kShmMappingSize)) {
        const std::uint32_t pid = reinterpret_cast<const ncp::ShmView*>(old->data())->pid;
        if (platform::processAlive(pid))
            return fail("the shared-memory name " + base + " is in use by process " + std::to_string(pid));
    }
    platform::SharedObject::remove(ncp::shmSemaphoreName(base));
    auto worker = std::make_unique<Worker>();
    worker->base = base;
    if (!worker->listener.create(base))
        return fail("cannot create the shared-memory channel " + base);
    worker->listener.view().pid = platform::currentProcessId();
    worker->semaphore = platform::SharedSemaphore::create(ncp::shmSemaphoreName(base), 1, 1);
    if (!worker->semaphore)
        return fail("cannot create the semaphore of " + base);
    Worker* w = worker.get();
    try {
        w->thread = std::thread([this, w] {
            const std::uint32_t self = platform::currentProcessId();
            ncp::ShmView& v = w->listener.view();
            while (!w->stopping) {
                if (w->listener.receive->wait(kPollMs) != WaitResult::Signalled || !w->listener.intact())
                    continue;
                std::uint32_t answer = 0;
                ncp::ShmChannel channel;
                std::uint32_t clientPid = 0;
                if (v.length == 8) {
                    clientPid = LittleEndian::load32(v.piece);
                    const std::uint32_t number = LittleEndian::load32(v.piece + 4);
                    if (channel.open(ncp::shmChannelName(clientPid, number)) && channel.intact() &&
                        channel.view().pid == self)
                        answer = self;
                }
                if (!w->listener.intact())
                    continue;
                LittleEndian::store32(v.piece, answer);
                v.length = 4;
                w->listener.send->set();
                if (answer)
                    server_.adopt(std::make_unique<ShmLink>(std::move(channel), clientPid));
            }
        });
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the shared-memory thread: ") + e.what());
    }
    worker_ = std::move(worker);
    return true;
}

ShmService::ShmService(DevServer& server) : server_(server) {}

ShmService::~ShmService() { stop(); }

void ShmService::stop()
{
    if (!worker_)
        return;
    worker_->stopping = true;
    worker_->thread.join();
    worker_.reset(); // removes the names
}

} // namespace zvk::dev
