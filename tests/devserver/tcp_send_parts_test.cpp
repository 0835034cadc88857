// A header and a body written by one call, without joining them: the peer
// reads exactly the two in order, also when the socket takes them in many
// pieces (a body far larger than the socket buffers, read late).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/tcp_stream.h"

namespace {

constexpr int kWaitMs = 5000;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
    return v;
}

// A connection on loopback: `a` connected to the listener, `b` accepted.
struct LoopbackPair {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket a, b;

    void open()
    {
        std::string error;
        ASSERT_TRUE(listener.listen("127.0.0.1", 0, &error)) << error;
        a = zvk::platform::tcpConnect("127.0.0.1", listener.port());
        ASSERT_TRUE(a.valid());
        b = listener.accept(kWaitMs);
        ASSERT_TRUE(b.valid());
    }
};

TEST(TcpStream, SendsHeadAndBodyInOrder)
{
    struct Case {
        const char* name;
        std::size_t head;
        std::size_t body;
    };
    for (const Case& c : {Case{"small frame", 12, 20}, Case{"no body", 12, 0}, Case{"no head", 0, 100},
                          Case{"nothing", 0, 0}, Case{"body beyond the socket buffers", 12, 24u << 20}}) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_NO_FATAL_FAILURE(pair.open());
        zvk::platform::TcpSocket& a = pair.a;
        zvk::platform::TcpSocket& b = pair.b;

        const std::vector<std::uint8_t> head = bytes(c.head, 1), body = bytes(c.body, 2);
        std::vector<std::uint8_t> got(c.head + c.body + 1);
        bool read = false;
        std::thread reader([&] {
            // Late, so that the writer finds the socket full many times.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            read = b.recvAll(got.data(), c.head + c.body);
            got.back() = b.waitReadable(0) == 0 ? 0 : 1; // nothing more came
        });
        const bool sent = a.sendAll(head.data(), head.size(), body.data(), body.size());
        reader.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(read);
        EXPECT_EQ(got.back(), 0);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), got.begin()));
        EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + static_cast<std::ptrdiff_t>(c.head)));
    }
}

// Many parts, empty ones among them, in order; more parts than one call
// takes are refused without writing anything.
TEST(TcpStream, SendsPartsInOrder)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    zvk::platform::TcpSocket& a = pair.a;
    zvk::platform::TcpSocket& b = pair.b;

    const std::size_t sizes[] = {12, 0, 1081, 4096, 0, 36863, 3, 16u << 20, 2};
    std::vector<std::vector<std::uint8_t>> parts;
    std::vector<zvk::platform::SocketSlice> slices;
    std::vector<std::uint8_t> all;
    for (const std::size_t n : sizes) {
        parts.push_back(bytes(n, static_cast<std::uint8_t>(parts.size() * 29)));
        all.insert(all.end(), parts.back().begin(), parts.back().end());
    }
    for (const auto& p : parts)
        slices.push_back({p.data(), p.size()});
    std::vector<std::uint8_t> got(all.size());
    bool read = false;
    bool more = true;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        read = b.recvAll(got.data(), got.size());
        more = b.waitReadable(0) != 0;
    });
    const bool sent = a.sendAll(slices.data(), static_cast<int>(slices.size()));
    reader.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(read);
    EXPECT_FALSE(more);
    EXPECT_TRUE(got == all);

    std::vector<zvk::platform::SocketSlice> tooMany(zvk::platform::TcpSocket::kMaxSendParts + 1,
                                                    zvk::platform::SocketSlice{all.data(), 1});
    EXPECT_FALSE(a.sendAll(tooMany.data(), static_cast<int>(tooMany.size())));
    EXPECT_EQ(b.waitReadable(20), 0);
}

TEST(TcpStream, SendToAClosedPeerFails)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    zvk::platform::TcpSocket& a = pair.a;
    pair.b.close();
    const std::vector<std::uint8_t> body = bytes(8u << 20, 3);
    const std::uint8_t head[12] = {};
    // The first write may still be taken by the socket; a later one fails
    // (never raising SIGPIPE).
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i)
        failed = !a.sendAll(head, sizeof head, body.data(), body.size());
    EXPECT_TRUE(failed);
}

} // namespace
