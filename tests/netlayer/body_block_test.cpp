// The received body's growing block on every transport (a hostile length
// backed by few bytes reserves little), and frames sent with one vectored
// send over TCP.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ncp_support.h"
#include "netlayer/transport.h"
#include "netlayer/pipes.h"
#include "netlayer/shmem.h"
#include "netlayer/tcp.h"
#include "platform/pipe.h"
#include "platform/shm.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "zkrm32.h"
#include "zvk_status.h"

namespace {

using namespace std::chrono_literals;
using zvk::ncp::BodyBlock;
using zvk::ncp::Frame;
using zvk::ncp::FrameKind;
namespace platform = zvk::platform;

// The heap in use, small blocks and mapped ones; 0 where the allocator does
// not report it (the sanitizer builds).
std::size_t heapInUse()
{
    // mallinfo2 reports uordblks, the bytes in allocated ordinary blocks, and hblkhd, the bytes in
    // mmapped blocks; their sum is the heap in use.
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The most heap seen while a receive waits for the bytes a header promised.
constexpr std::size_t kLittle = std::size_t{32} << 20;

// The largest length accepted, promised with 100 bytes only.
std::vector<std::uint8_t> hugeHeaderAndSomeBytes()
{
    // A 12-byte frame header followed by 100 body bytes of 0x42.
    std::vector<std::uint8_t> bytes(12 + 100, 0x42);
    // The header claims kMaxBody, written with little-endian length order.
    zvk::ncp::encodeFrameHeader(bytes.data(), zvk::ncp::kMaxBody, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    return bytes;
}

// Watches the heap for a while, keeping its peak.
std::size_t peakHeapFor(std::chrono::milliseconds span)
{
    // The heap is sampled every 5 ms, so a peak shorter than that can be missed.
    std::size_t peak = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        peak = std::max(peak, heapInUse());
        std::this_thread::sleep_for(5ms);
    }
    return peak;
}

TEST(NcpBodyBlock, GrowsWithTheBytesAndHandsOverTheWholeBody)
{
    // Three first blocks plus 5 bytes, so the block must grow beyond its first size instead of
    // reserving the whole length at once.
    const std::uint32_t length = 3 * BodyBlock::kFirstBodyBlock + 5;
    const auto bytes = ncptest::pattern(length);
    BodyBlock block(length, 0);
    std::size_t room = 0;
    ASSERT_NE(block.room(&room), nullptr);
    EXPECT_EQ(room, BodyBlock::kFirstBodyBlock) << "the first block, not the promised length";
    ASSERT_TRUE(block.append(bytes.data(), 10));
    ASSERT_NE(block.room(&room), nullptr);
    EXPECT_EQ(room, BodyBlock::kFirstBodyBlock - 10);
    // This fills the first block exactly.
    ASSERT_TRUE(block.append(bytes.data() + 10, BodyBlock::kFirstBodyBlock - 10));
    ASSERT_NE(block.room(&room), nullptr);
    // When full, the capacity doubles to 2 × kFirstBodyBlock; with kFirstBodyBlock bytes held, the
    // room is kFirstBodyBlock again.
    EXPECT_EQ(room, BodyBlock::kFirstBodyBlock) << "doubled once the first is full";
    // The remaining 2 × kFirstBodyBlock + 5 bytes go in one append, and the block grows as far as
    // it needs to.
    ASSERT_TRUE(block.append(bytes.data() + BodyBlock::kFirstBodyBlock, length - BodyBlock::kFirstBodyBlock));
    EXPECT_TRUE(block.complete());
    // Once complete, room returns null and sets the size to 0.
    EXPECT_EQ(block.room(&room), nullptr);
    EXPECT_EQ(room, 0u);
    // release hands the body to the caller, who frees it with rm_freeMemory.
    void* body = block.release();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::memcmp(body, bytes.data(), length), 0);
    rm_freeMemory(body, nullptr);

    BodyBlock small(7, 0);
    ASSERT_NE(small.room(&room), nullptr);
    EXPECT_EQ(room, 7u) << "a short body gets its own length";
}

class PipesBody : public testing::Test {
protected:
    void SetUp() override
    {
        ini_ = std::make_unique<ncptest::ConnectIni>("");
        const auto root = ini_->dir() / "pipes";
        std::filesystem::create_directory(root);
        ::setenv("ZVK_PIPE_ROOT", root.c_str(), 1);
        std::ofstream(ini_->dir() / "netservers") << "";
        ::setenv("ZVK_NETSERVERS", (ini_->dir() / "netservers").c_str(), 1);
        ::unsetenv("RNNAME");
    }
    std::unique_ptr<ncptest::ConnectIni> ini_;
};

TEST_F(PipesBody, ALengthWithoutItsBytesReservesLittle)
{
    platform::PipeListener l;
    ASSERT_TRUE(l.listen(platform::pipePath(platform::computerName(), "hostile"), 4, nullptr));
    void* h = nullptr;
    ASSERT_EQ(zvk::ncp::pipesOps().open(&h, "hostile"), S_OKAY);
    platform::PipeHandle peer = l.accept(1000);
    ASSERT_TRUE(peer.valid());
    const auto bytes = hugeHeaderAndSomeBytes();
    // Header and body are written separately; receive reads the header and the 100 bytes, then
    // waits for the rest of the promised length.
    ASSERT_TRUE(peer.write(bytes.data(), 12));
    ASSERT_TRUE(peer.write(bytes.data() + 12, bytes.size() - 12));
    auto received = std::async(std::launch::async, [&] {
        // body starts as a non-null sentinel, so the check below proves that receive set it to
        // null.
        void* body = reinterpret_cast<void*>(1);
        Frame f{};
        const int rc = zvk::ncp::pipesOps().receive(h, &body, &f);
        return std::make_pair(rc, body);
    });
    const std::size_t peak = peakHeapFor(300ms); // the receive waits for the rest
    // Replacing peer closes the server's end of the pipe, which ends the waiting receive.
    peer = platform::PipeHandle();               // then the peer goes away
    const auto [rc, body] = received.get();
    EXPECT_EQ(rc, S_SESDISCON);
    EXPECT_EQ(body, nullptr);
    // The peak stays under 32 MiB although the header promised kMaxBody.
    EXPECT_LT(peak, kLittle);
    zvk::ncp::pipesOps().close(&h);
}

TEST(ShmemBody, ALengthWithoutItsBytesReservesLittle)
{
    ncptest::ConnectIni ini("");
    // The pid in the name keeps concurrent test runs apart.
    const std::string base = "zvkshm-body-" + std::to_string(::getpid());
    zvk::ncp::ShmChannel listener;
    ASSERT_TRUE(listener.create(base));
    listener.view().pid = platform::currentProcessId();
    auto semaphore = platform::SharedSemaphore::create(zvk::ncp::shmSemaphoreName(base), 1, 1);
    ASSERT_TRUE(semaphore);
    // The server's side of the connection request.
    zvk::ncp::ShmChannel client;
    auto opened = std::async(std::launch::async, [&] {
        void* h = nullptr;
        return zvk::ncp::shmemOps().open(&h, base.c_str()) == S_OKAY ? h : nullptr;
    });
    // The client's open writes its pid and channel number into the listener's piece and then
    // signals.
    ASSERT_EQ(listener.receive->wait(5000), platform::WaitResult::Signalled);
    std::uint32_t pid, number;
    std::memcpy(&pid, listener.view().piece, 4);
    std::memcpy(&number, listener.view().piece + 4, 4);
    // Opens the per-connection channel that the client created, named from those two values.
    ASSERT_TRUE(client.open(zvk::ncp::shmChannelName(pid, number)));
    const std::uint32_t yes = 1;
    // A reply of 1 in a 4-byte piece, signalled on send, is what lets open succeed.
    std::memcpy(listener.view().piece, &yes, 4);
    listener.view().length = 4;
    listener.send->set();
    void* h = opened.get();
    ASSERT_NE(h, nullptr);

    // The first piece: the header promising 1 GiB and 100 bytes of body.
    const auto bytes = hugeHeaderAndSomeBytes();
    // Header and 100 body bytes go in one piece, far short of the promised length.
    std::memcpy(client.view().piece, bytes.data(), bytes.size());
    client.view().length = static_cast<std::uint32_t>(bytes.size());
    auto received = std::async(std::launch::async, [&] {
        void* body = reinterpret_cast<void*>(1);
        Frame f{};
        const int rc = zvk::ncp::shmemOps().receive(h, &body, &f);
        return std::make_pair(rc, body);
    });
    client.receive->set();
    // The client asking for the next piece shows it has taken the first and is waiting for more.
    ASSERT_EQ(client.next->wait(5000), platform::WaitResult::Signalled) << "the client asks for the next piece";
    const std::size_t peak = peakHeapFor(100ms);
    // Abandoning the channel stands for the server going away.
    client.abandon(); // the server goes away
    const auto [rc, body] = received.get();
    EXPECT_EQ(rc, S_SESDISCON);
    EXPECT_EQ(body, nullptr);
    EXPECT_LT(peak, kLittle);
    zvk::ncp::shmemOps().close(&h);
}

// TCP frames through the table's vectored send: the calls it made and the
// bytes of each.
struct VectoredNet {
    // One entry per sendv call, holding the size of each slice passed.
    static inline std::vector<std::vector<std::size_t>> calls;
    static inline std::size_t limit = 0; // bytes a call takes at most (0: all)

    static platform::SocketApi table()
    {
        platform::SocketApi t = platform::posixSocketApi();
        t.sendv = [](int fd, const platform::SocketSlice* parts, int count) -> std::int64_t {
            std::vector<std::size_t> sizes;
            for (int i = 0; i < count; ++i)
                sizes.push_back(parts[i].size);
            calls.push_back(sizes);
            if (limit == 0)
                return platform::posixSocketApi().sendv(fd, parts, count);
            // Takes only the first `limit` bytes, as a full socket buffer does.
            const std::size_t n = std::min(limit, parts[0].size);
            return platform::posixSocketApi().send(fd, parts[0].data, n);
        };
        return t;
    }
};

struct VectoredCase {
    const char* name;
    std::size_t body;
    std::size_t limit;
    std::size_t calls;
};

// Gives gtest the case name to print.
void PrintTo(const VectoredCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpVectoredSend : public testing::TestWithParam<VectoredCase> {
protected:
    void TearDown() override
    {
        // TearDown closes, then stops TCP, and always resets the socket table, even after a failed
        // assertion.
        if (handle_)
            zvk::ncp::tcpOps().close(&handle_);
        if (started_)
            zvk::ncp::tcpOps().term();
        platform::setSocketApiForTest(nullptr);
    }
    std::unique_ptr<ncptest::ConnectIni> ini_;
    bool started_ = false;
    void* handle_ = nullptr;
};

TEST_P(NcpTcpVectoredSend, HeaderAndBodyGoInOneCallAndArriveWhole)
{
    ncptest::RawPeer peer;
    std::vector<std::uint8_t> got;
    peer.serve([&](int fd) {
        if (auto f = ncptest::readFrame(fd)) {
            got.assign(f->header, f->header + 12);
            got.insert(got.end(), f->body.begin(), f->body.end());
        }
    });
    // Static so the table outlives the test while the transport holds a pointer to it.
    static platform::SocketApi t = VectoredNet::table();
    platform::setSocketApiForTest(&t);
    ini_ = std::make_unique<ncptest::ConnectIni>("[TCP/IP Configuration]\nPacketSize=1402\n" +
                                                 ncptest::loopbackAlias("srv", peer.port()));
    started_ = zvk::ncp::startTcp().canRun;
    ASSERT_TRUE(started_);
    ASSERT_EQ(zvk::ncp::tcpOps().configure("TCP/IP Configuration", nullptr), 0);
    ASSERT_EQ(zvk::ncp::tcpOps().open(&handle_, "srv"), S_OKAY);
    const auto body = ncptest::pattern(GetParam().body);
    VectoredNet::calls.clear();
    // The limit is set after open, so only this frame's send is restricted.
    VectoredNet::limit = GetParam().limit;
    const Frame f = ncptest::dataFrame(static_cast<std::uint32_t>(body.size()));
    // An empty body is passed as a null pointer.
    ASSERT_EQ(zvk::ncp::tcpOps().send(handle_, body.empty() ? nullptr : body.data(), &f), S_OKAY);
    peer.join();
    ASSERT_EQ(VectoredNet::calls.size(), GetParam().calls);
    const std::vector<std::size_t> first =
        body.empty() ? std::vector<std::size_t>{12} : std::vector<std::size_t>{12, body.size()};
    EXPECT_EQ(VectoredNet::calls.front(), first) << "header and body together, no copy of the body";
    ASSERT_EQ(got.size(), 12 + body.size());
    // Over TCP the header's length is in big-endian order.
    const auto hdr = zvk::ncp::decodeFrameHeader({got.data(), 12}, zvk::ncp::LengthOrder::Big);
    ASSERT_TRUE(hdr);
    EXPECT_EQ(hdr->length, body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 12));
}

INSTANTIATE_TEST_SUITE_P(Ncp, NcpTcpVectoredSend,
                         testing::Values(VectoredCase{"Small", 20, 0, 1}, VectoredCase{"Empty", 0, 0, 1},
                                         VectoredCase{"AbovePacketSize", 5000, 0, 1},
                                         // 7 bytes a call: the header resumes mid-way, then the body.
                                         VectoredCase{"PartialSends", 20, 7, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a vectored send (a table that has none), a frame that fits the
// packet size is put together and goes out with one send, a larger one as
// header and body; on one connection, frame after frame, each way, with
// replies smaller and larger than one header read.
TEST(NcpTcpCopiedSend, FramesGoOutAndComeInWholeFrameAfterFrame)
{
    // Static so that the captureless lambda below can reach it.
    static std::vector<std::size_t> sends;
    static platform::SocketApi t = [] {
        platform::SocketApi table = platform::posixSocketApi();
        // With no sendv, the transport must fall back to plain send.
        table.sendv = nullptr;
        table.send = [](int fd, const void* data, std::size_t size) -> std::int64_t {
            sends.push_back(size);
            return platform::posixSocketApi().send(fd, data, size);
        };
        return table;
    }();
    // Sizes on either side of the 1402 packet size, including an empty body.
    const std::size_t sizes[] = {20, 0, 1000, 5000, 20, 9000};
    ncptest::RawPeer peer;
    std::vector<std::vector<std::uint8_t>> seen;
    // The peer echoes each frame back, so every send is followed by a receive of the same body.
    peer.serve([&](int fd) {
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            auto f = ncptest::readFrame(fd);
            if (!f || !ncptest::sendFrame(fd, FrameKind::Data, f->body))
                return;
            seen.push_back(f->body);
        }
    });
    platform::setSocketApiForTest(&t);
    const ncptest::ConnectIni ini("[TCP/IP Configuration]\nPacketSize=1402\n" +
                                  ncptest::loopbackAlias("srv", peer.port()));
    ASSERT_TRUE(zvk::ncp::startTcp().canRun);
    ASSERT_EQ(zvk::ncp::tcpOps().configure("TCP/IP Configuration", nullptr), 0);
    void* handle = nullptr;
    ASSERT_EQ(zvk::ncp::tcpOps().open(&handle, "srv"), S_OKAY);
    for (const std::size_t n : sizes) {
        const auto body = ncptest::pattern(n);
        sends.clear();
        const Frame out = ncptest::dataFrame(static_cast<std::uint32_t>(n));
        ASSERT_EQ(zvk::ncp::tcpOps().send(handle, n ? body.data() : nullptr, &out), S_OKAY) << n;
        const std::vector<std::size_t> expected =
            n + 12 < 1402 ? std::vector<std::size_t>{n + 12} : std::vector<std::size_t>{12, n};
        EXPECT_EQ(sends, expected) << n;
        void* reply = nullptr;
        Frame in{};
        ASSERT_EQ(zvk::ncp::tcpOps().receive(handle, &reply, &in), S_OKAY) << n;
        ASSERT_EQ(in.length, n);
        if (n) {
            EXPECT_EQ(std::memcmp(reply, body.data(), n), 0) << n;
        }
        // The reply belongs to the caller and is freed here.
        rm_freeMemory(reply, nullptr);
    }
    zvk::ncp::tcpOps().close(&handle);
    peer.join();
    zvk::ncp::tcpOps().term();
    platform::setSocketApiForTest(nullptr);
    // seen is read only after join, once the peer thread has finished writing it.
    ASSERT_EQ(seen.size(), std::size(sizes));
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], ncptest::pattern(sizes[i])) << sizes[i];
}

} // namespace
