// The shared-memory transport against a server played by the test with the
// platform's shared objects: the connection request, pieces of frames and
// their boundary, hostile lengths, a server that is gone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ncp_support.h"
#include "netlayer/shmem.h"
#include "netlayer/wire.h"
#include "platform/shm.h"
#include "zvk_status.h"

namespace {

using namespace std::chrono_literals;
using zvk::ncp::Frame;
using zvk::ncp::FrameKind;
using zvk::ncp::kShmPiece;
using zvk::ncp::shmemOps;
using zvk::ncp::ShmChannel;
using zvk::platform::WaitResult;

// Joins the given word, the process id and a call counter, so that names differ between calls in
// one run and between test processes running at once.
std::string uniqueBase(const char* what)
{
    // Not atomic; only the test's own thread calls this.
    static int n = 0;
    return std::string("zvkshm-") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// The server's listener channel and semaphore under a base name, and the
// channel of the one client it accepted.
struct FakeServer {
    std::string base;
    ShmChannel listener;
    std::unique_ptr<zvk::platform::SharedSemaphore> semaphore;
    ShmChannel client;

    // The pid stamped into the listener is the server id that clients read. The gone-server test
    // passes the pid of an ended process here so that no one answers.
    explicit FakeServer(std::string b, std::uint32_t pid = zvk::platform::currentProcessId()) : base(std::move(b))
    {
        EXPECT_TRUE(listener.create(base));
        listener.view().pid = pid;
        semaphore = zvk::platform::SharedSemaphore::create(zvk::ncp::shmSemaphoreName(base), 1, 1);
        EXPECT_TRUE(semaphore);
    }

    // Takes the next request; answers `answer` (0 refuses).
    bool accept(std::uint32_t answer = 1)
    {
        // Waits up to 5 s for a client's request and returns false on a timeout, so connect
        // reports a failure instead of hanging.
        if (listener.receive->wait(5000) != WaitResult::Signalled)
            return false;
        auto& v = listener.view();
        // A request is exactly 8 bytes: the client's pid, then its channel number, both copied in
        // host order.
        if (v.length != 8)
            return false;
        std::uint32_t pid, number;
        std::memcpy(&pid, v.piece, 4);
        std::memcpy(&number, v.piece + 4, 4);
        // The reply below is written even if this open fails, so the client is never left waiting
        // for an answer.
        const bool ok = client.open(zvk::ncp::shmChannelName(pid, number));
        // The answer overwrites the first 4 bytes of the request; an answer of 0 makes the
        // client's open return S_SVRUNAVAIL, as in the refused case.
        std::memcpy(v.piece, &answer, 4);
        v.length = 4;
        listener.send->set();
        return ok;
    }

    // Writes a piece to the client.
    void put(const std::vector<std::uint8_t>& bytes, std::uint32_t length)
    {
        // An empty `bytes` leaves the piece as it was, so `length` can claim bytes that were never
        // written. The copy is capped at kShmPiece, so a claimed length of kShmPiece + 1 never
        // writes past the mapping.
        if (!bytes.empty())
            std::memcpy(client.view().piece, bytes.data(), std::min<std::size_t>(bytes.size(), kShmPiece));
        client.view().length = length;
        // Signals the client only after length is set, so the client reads a complete piece.
        client.receive->set();
    }
};

// Opens base through the transport while `server` accepts.
void* connect(FakeServer& server)
{
    // Open blocks until accept replies, so it runs on another thread while this thread plays the
    // server.
    auto opened = std::async(std::launch::async, [&] {
        void* h = nullptr;
        const int rc = shmemOps().open(&h, server.base.c_str());
        return rc == S_OKAY ? h : nullptr;
    });
    EXPECT_TRUE(server.accept());
    // Returns after accept has answered; the handle is null unless open returned S_OKAY.
    return opened.get();
}

TEST(Shmem, ConnectionRequestAndChannel)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("req"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    // The server is this process, so the id carried in the client's channel equals the test's own
    // pid.
    EXPECT_EQ(server.client.view().pid, zvk::platform::currentProcessId()) << "the client names the server's id";
    // wait(0) succeeds only if open gave the semaphore back. Releasing it restores the count
    // before the refused request below needs it.
    EXPECT_TRUE(server.semaphore->wait(0)) << "the semaphore was given back";
    server.semaphore->release();
    shmemOps().close(&h);
    EXPECT_EQ(h, nullptr);
    // After close, the server's wait on the channel returns Abandoned immediately, without a
    // timeout.
    EXPECT_EQ(server.client.send->wait(0), WaitResult::Abandoned) << "closing tells the server at once";

    // A refused request and a missing listener.
    auto refused = std::async(std::launch::async, [&] {
        void* h2 = nullptr;
        return shmemOps().open(&h2, server.base.c_str());
    });
    EXPECT_TRUE(server.accept(0));
    EXPECT_EQ(refused.get(), S_SVRUNAVAIL);
}

TEST(Shmem, MissingSemaphoreFailsAtOnce)
{
    ncptest::ConnectIni ini("");
    const auto t0 = std::chrono::steady_clock::now();
    void* h = nullptr;
    // No listener or semaphore exists under this base. Open must fail within 100 ms instead of
    // waiting out a timeout.
    EXPECT_EQ(shmemOps().open(&h, uniqueBase("none").c_str()), S_SVRUNAVAIL);
    EXPECT_EQ(h, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST(Shmem, PieceBoundaryOfSending)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("send"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    auto& v = server.client.view();
    struct Case {
        std::uint32_t body;
        std::vector<std::uint32_t> pieces;
    };
    // Each frame is a 12-byte header plus its body, in pieces of 32768 bytes. For example, 32756 +
    // 12 fills one piece exactly, and 32756 + 32769 + 12 = 65537 gives 32768, 32768 and 1.
    const std::vector<Case> cases = {
        {0, {12}},
        {32756, {32768}},          // one piece
        {32757, {32768, 1}},       // a second piece of one byte
        {32756 + 32768, {32768, 32768}},
        {32756 + 32769, {32768, 32768, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto body = ncptest::pattern(c.body);
        const Frame out = ncptest::dataFrame(c.body);
        auto sent = std::async(std::launch::async, [&] { return shmemOps().send(h, body.data(), &out); });
        std::vector<std::uint8_t> got;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // The sender waits on `next` between pieces, so every piece after the first has to be
            // requested.
            if (i > 0)
                server.client.next->set(); // the next piece, please
            ASSERT_EQ(server.client.send->wait(2000), WaitResult::Signalled);
            ASSERT_EQ(v.length, c.pieces[i]);
            got.insert(got.end(), v.piece, v.piece + v.length);
        }
        ASSERT_EQ(sent.get(), S_OKAY);
        // After the last expected piece, no further signal may come within 50 ms.
        EXPECT_EQ(server.client.send->wait(50), WaitResult::TimedOut) << "no further piece";
        // The first 12 bytes of what arrived must decode, little-endian, as a header whose length
        // equals the body size.
        const auto hdr = zvk::ncp::decodeFrameHeader({got.data(), 12}, zvk::ncp::LengthOrder::Little);
        ASSERT_TRUE(hdr);
        EXPECT_EQ(hdr->length, c.body);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 12));
    }
    shmemOps().close(&h);
}

TEST(Shmem, PieceBoundaryOfReceiving)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("recv"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    // 0 sends the header alone; 32756 fills one piece; 32757 spills 1 byte; 100000 + 12 gives
    // three full pieces and a last one of 1708 bytes.
    for (std::uint32_t size : {0u, 1u, 32756u, 32757u, 100000u}) {
        SCOPED_TRACE(size);
        const auto body = ncptest::pattern(size);
        std::vector<std::uint8_t> bytes(12);
        zvk::ncp::encodeFrameHeader(bytes.data(), size, FrameKind::Data, zvk::ncp::LengthOrder::Little);
        bytes.insert(bytes.end(), body.begin(), body.end());
        auto received = std::async(std::launch::async, [&] {
            void* in = nullptr;
            Frame f{};
            const int rc = shmemOps().receive(h, &in, &f);
            std::vector<std::uint8_t> out;
            if (in)
                out.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + f.length);
            rm_freeMemory(in, nullptr);
            return std::make_pair(rc, out);
        });
        int pieces = 0;
        for (std::size_t at = 0; at < bytes.size() || at == 0; ++pieces) {
            if (pieces > 0) {
                // The receiver asks for each piece after the first, just as the sending test did.
                ASSERT_EQ(server.client.next->wait(2000), WaitResult::Signalled);
            }
            // Full pieces while enough bytes remain, then the remainder.
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, kShmPiece);
            server.put({bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)},
                       static_cast<std::uint32_t>(n));
            at += n;
            if (at == bytes.size())
                break;
        }
        const auto [rc, out] = received.get();
        ASSERT_EQ(rc, S_OKAY);
        EXPECT_EQ(out, body);
        // Once it has the frame's length, the receiver must not ask for another piece.
        EXPECT_EQ(server.client.next->wait(0), WaitResult::TimedOut) << "no piece asked for beyond the frame";
    }
    shmemOps().close(&h);
}

TEST(Shmem, HostileLengthsAreRefused)
{
    ncptest::ConnectIni ini("");
    std::vector<std::uint8_t> good(12);
    zvk::ncp::encodeFrameHeader(good.data(), 40000, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    std::vector<std::uint8_t> huge(12);
    zvk::ncp::encodeFrameHeader(huge.data(), zvk::ncp::kMaxBody + 1, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    std::vector<std::uint8_t> small(12);
    zvk::ncp::encodeFrameHeader(small.data(), 4, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first;
        std::uint32_t firstLength;
        std::uint32_t secondLength; // 0: no second piece
        int expected;
    };
    // Sizes assume a 12-byte header and a kShmPiece of 32768: a 40000-byte body leaves 40000 -
    // 32756 = 7244 bytes after the first piece, so 7245 overruns by one. A header claiming a
    // 4-byte body gives 16 bytes, so a 32-byte piece overruns. 0xFFFFFFFF stands for an empty
    // second piece, because 0 means none. Only an oversized body gives S_SESDISCON.
    const std::vector<Case> cases = {
        {"piece above the mapping's room", good, kShmPiece + 1, 0, S_INCOMPSERVER},
        {"piece shorter than a header", good, 11, 0, S_INCOMPSERVER},
        {"wrong magic", std::vector<std::uint8_t>(12, 0), 12, 0, S_INCOMPSERVER},
        {"body above the limit", huge, 12, 0, S_SESDISCON},
        {"first piece past its frame", small, 32, 0, S_INCOMPSERVER},
        {"later piece above the room", good, kShmPiece, kShmPiece + 1, S_INCOMPSERVER},
        {"later piece past its frame", good, kShmPiece, 40000 - 32756 + 1, S_INCOMPSERVER},
        {"empty later piece", good, kShmPiece, 0xFFFFFFFF, S_INCOMPSERVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own server and connection, so one refused frame cannot affect the
        // next case.
        FakeServer server(uniqueBase("hostile"));
        void* h = connect(server);
        ASSERT_NE(h, nullptr);
        auto received = std::async(std::launch::async, [&] {
            void* in = nullptr;
            Frame f{};
            const int rc = shmemOps().receive(h, &in, &f);
            // Every refusal must hand back no buffer.
            EXPECT_EQ(in, nullptr);
            return rc;
        });
        server.put(c.first, c.firstLength);
        if (c.secondLength) {
            // The second piece is written only after the receiver has asked for it.
            ASSERT_EQ(server.client.next->wait(2000), WaitResult::Signalled);
            server.put({}, c.secondLength == 0xFFFFFFFF ? 0 : c.secondLength);
        }
        EXPECT_EQ(received.get(), c.expected);
        shmemOps().close(&h);
    }
}

TEST(Shmem, SemaphoreLeftHeldByAnEndedProcessIsTakenOver)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("held"));
    // The child takes the semaphore by name and exits without releasing it; an exit status of 0
    // proves it held the semaphore.
    const pid_t child = ::fork();
    if (child == 0) {
        auto sem = zvk::platform::SharedSemaphore::open(zvk::ncp::shmSemaphoreName(server.base));
        ::_exit(sem && sem->wait(1000) ? 0 : 1); // ends while it holds the semaphore
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    // A client process that ended during its open must not stop every
    // later client.
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    shmemOps().close(&h);
}

TEST(Shmem, ServerThatIsGoneFailsTheWait)
{
    ncptest::ConnectIni ini("");
    // A process that has ended (and was reaped) stands for the server.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    FakeServer server(uniqueBase("gone"), static_cast<std::uint32_t>(child));
    const auto t0 = std::chrono::steady_clock::now();
    void* h = nullptr;
    EXPECT_EQ(shmemOps().open(&h, server.base.c_str()), S_SVRUNAVAIL) << "nobody answers the request";
    // Open must give up within 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

} // namespace
