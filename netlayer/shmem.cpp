// The shared-memory transport ("Local"): frames through a mapping that holds
// one piece at a time, with auto-reset events saying when a piece is ready
// ("_SND" to the server, "_RCV" to the client) and when the next is wanted
// ("_PNG"). The frame's length is in native byte order.
#include "netlayer/shmem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "netlayer/frame.h"
#include "netlayer/settings.h"
#include "platform/byteorder.h"
#include "zkrm32.h"
#include "zvk_status.h"

namespace zvk::ncp {

namespace {

using platform::LittleEndian;
using platform::WaitResult;

constexpr int kFirstWaitMs = 100;
constexpr int kAliveWaitMs = 5000;

std::atomic<std::uint32_t> g_counter{1};

// How many connection numbers a client tries when names are squatted by
// another user.
constexpr int kNameAttempts = 64;

struct ShmConn {
    ShmChannel channel;
    // The server, watched from the moment its process id was read from its
    // listener: a server that ended is seen as ended even before it is reaped.
    platform::ProcessWatch server;
    // The channel's names are still there: they go with the first piece
    // from the server, which has the channel open by then.
    bool named = true;
};

// Waits for an event of the server: first 100 ms, then, while the server
// process lives, 5 s at a time. False when the server is gone or the
// channel was abandoned (or shrunk).
bool waitServer(platform::SharedEvent& event, const platform::ProcessWatch& server)
{
    WaitResult r = event.wait(kFirstWaitMs);
    while (r == WaitResult::TimedOut) {
        if (!server.alive())
            return false;
        r = event.wait(kAliveWaitMs);
    }
    return r == WaitResult::Signalled;
}

int shmConfigure(const char*, char* note)
{
    if (note)
        note[0] = '\0';
    return 0;
}

void shmTerm() {}

int shmReceive(void* handle, void** body, Frame* frame)
{
    *body = nullptr;
    ShmConn& c = *static_cast<ShmConn*>(handle);
    ShmView& v = c.channel.view();
    // The view is touched only while the mapping has its size: a server
    // that shrank it is a disconnected server, not a fault.
    if (!waitServer(*c.channel.receive, c.server) || !c.channel.intact())
        return S_SESDISCON;
    if (c.named) {
        // A client that is killed from now on leaves nothing behind.
        c.channel.unlinkNames();
        c.named = false;
    }
    // What was read from a mapping that shrank meanwhile is zeros: the
    // server is gone, whatever those zeros look like.
    auto refuse = [&c](int status) { return c.channel.faulted() ? S_SESDISCON : status; };
    const std::uint32_t first = v.length;
    if (first < kFrameHeaderSize || first > kShmPiece)
        return refuse(S_INCOMPSERVER);
    const auto h = decodeFrameHeader({v.piece, kFrameHeaderSize}, LengthOrder::Little);
    if (!h)
        return refuse(S_INCOMPSERVER);
    if (h->length > kMaxBody)
        return S_SESDISCON;
    if (first - kFrameHeaderSize > h->length)
        return refuse(S_INCOMPSERVER); // a piece reaching past its frame
    setReceivedFrame(frame, h->length, h->kind);
    if (h->length == 0)
        return refuse(S_OKAY);
    // The body's block grows as its pieces arrive (see BodyBlock).
    BodyBlock out(h->length, RM_TAG(RM_MOD_NCP_SHMEM, __LINE__));
    if (!out.append(v.piece + kFrameHeaderSize, first - kFrameHeaderSize))
        return S_NOMEMORY;
    while (!out.complete()) {
        if (c.channel.faulted())
            return S_SESDISCON;
        c.channel.next->set();
        if (!waitServer(*c.channel.receive, c.server) || !c.channel.intact())
            return S_SESDISCON;
        const std::uint32_t n = v.length;
        if (n == 0 || n > kShmPiece || n > out.length() - out.have())
            return refuse(S_INCOMPSERVER);
        if (!out.append(v.piece, n))
            return S_NOMEMORY;
    }
    if (c.channel.faulted())
        return S_SESDISCON;
    *body = out.release();
    return S_OKAY;
}

int shmSend(void* handle, const void* body, const Frame* frame)
{
    ShmConn& c = *static_cast<ShmConn*>(handle);
    ShmView& v = c.channel.view();
    const auto* data = static_cast<const std::uint8_t*>(body);
    const std::uint32_t length = data ? frame->length : 0;
    if (!c.channel.intact())
        return S_SESDISCON;
    encodeFrameHeader(v.piece, frame->length, static_cast<FrameKind>(frame->kind), LengthOrder::Little);
    std::uint32_t sent = std::min(length, kShmFirstBody);
    if (sent)
        std::memcpy(v.piece + kFrameHeaderSize, data, sent);
    v.length = static_cast<std::uint32_t>(kFrameHeaderSize) + sent;
    c.channel.send->set();
    while (sent < length) {
        if (c.channel.faulted())
            return S_SESDISCON;
        if (!waitServer(*c.channel.next, c.server) || !c.channel.intact())
            return S_SESDISCON;
        const std::uint32_t n = std::min(length - sent, kShmPiece);
        std::memcpy(v.piece, data + sent, n);
        v.length = n;
        c.channel.send->set();
        sent += n;
    }
    // Pieces written to a mapping that shrank went nowhere.
    return c.channel.faulted() ? S_SESDISCON : S_OKAY;
}

void shmClose(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* c = static_cast<ShmConn*>(*handle);
    // The server's thread on this channel wakes up and ends.
    c->channel.abandon();
    delete c;
    *handle = nullptr;
}

int shmErrorText(void*, char* text)
{
    if (text)
        copyText(text, kDescribeSize, "<NONE>");
    return 0;
}

int shmOpen(void** handle, const char* alias)
{
    *handle = nullptr;
    const std::string base = iniValue(alias, "Name").value_or(alias ? alias : "");
    if (base.empty())
        return S_SVRUNAVAIL;
    // Channels of clients of this user that were killed before their
    // server opened them.
    removeStaleClientChannels();
    const auto sem = platform::SharedSemaphore::open(shmSemaphoreName(base));
    if (!sem)
        return S_SVRUNAVAIL;
    if (!sem->wait(-1))
        return S_SVRUNAVAIL; // its object was shrunk
    // The semaphore goes back on every path below.
    struct Release {
        platform::SharedSemaphore& s;
        ~Release() { s.release(); }
    } release{*sem};

    ShmChannel listener;
    if (!listener.open(base) || !listener.intact())
        return S_SVRUNAVAIL;
    auto* c = new (std::nothrow) ShmConn;
    if (!c)
        return S_SVRUNAVAIL;
    c->server = platform::ProcessWatch(listener.view().pid);
    const std::uint32_t serverPid = c->server.pid();

    // A name squatted by another user is passed over for the next number.
    const std::uint32_t pid = platform::currentProcessId();
    std::uint32_t number = 0;
    bool created = false;
    for (int attempt = 0; attempt < kNameAttempts && !created; ++attempt) {
        number = g_counter.fetch_add(1);
        bool foreign = false;
        created = c->channel.create(shmChannelName(pid, number), &foreign);
        if (!created && !foreign)
            break;
    }
    if (!created) {
        delete c;
        return S_SVRUNAVAIL;
    }
    c->channel.view().pid = serverPid;

    ShmView& lv = listener.view();
    if (!listener.intact()) {
        delete c;
        return S_SVRUNAVAIL;
    }
    // An answer meant for a client that died during its request (its
    // semaphore was taken over) must not pass for this one's.
    listener.send->wait(0);
    LittleEndian::store32(lv.piece, pid);
    LittleEndian::store32(lv.piece + 4, number);
    lv.length = 8;
    listener.receive->set();
    std::uint32_t answer = 0;
    if (waitServer(*listener.send, c->server) && listener.intact())
        answer = LittleEndian::load32(lv.piece);
    if (answer == 0) {
        delete c;
        return S_SVRUNAVAIL;
    }
    *handle = c;
    return S_OKAY;
}

void shmDescribe(const char* alias, char* text)
{
    copyText(text, kDescribeSize, "Name: " + iniValue(alias, "Name").value_or(alias ? alias : ""));
}

const TransportOps kShmOps{shmConfigure, shmTerm, shmReceive, shmSend, shmClose, shmErrorText, shmOpen, shmDescribe};

} // namespace

const TransportOps& shmemOps() { return kShmOps; }

TransportStart startLocal()
{
    TransportStart t;
    t.ops = &kShmOps;
    t.displayName = "Local";
    t.names = {"Local", "Mem", "Shared Memory"};
    t.canRun = true;
    return t;
}

} // namespace zvk::ncp
