// The raw baseline of the round-trip benchmarks: two TCP sockets of this
// process on loopback, with an echo thread on the far end.
#pragma once

#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_stream.h"

namespace zvk::bench {

// Connects `client` to `peer` through a fresh loopback listener, both
// without Nagle's delay.
inline void connectLoopback(zvk::platform::TcpListener& listener, zvk::platform::TcpSocket& client,
                            zvk::platform::TcpSocket& peer)
{
    listener.listen("127.0.0.1", 0, nullptr);
    std::thread connector([&] { client = zvk::platform::tcpConnect("127.0.0.1", listener.port()); });
    peer = listener.accept(5000);
    connector.join();
    client.setNoDelay();
    peer.setNoDelay();
}

// A connected pair with an echo thread on the far end that returns every
// message of `size` bytes, each direction in one send.
struct RawPair {
    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client;
    zvk::platform::TcpSocket peer;
    std::thread echo;
    std::vector<unsigned char> out, in;

    explicit RawPair(std::vector<unsigned char> message) : out(std::move(message)), in(out.size())
    {
        connectLoopback(listener, client, peer);
        echo = std::thread([this] {
            std::vector<unsigned char> buf(out.size());
            while (peer.recvAll(buf.data(), buf.size()) && peer.sendAll(buf.data(), buf.size())) {
            }
        });
    }
    ~RawPair()
    {
        client.shutdown();
        peer.shutdown();
        echo.join();
    }
    bool roundTrip() { return client.sendAll(out.data(), out.size()) && client.recvAll(in.data(), in.size()); }
};

} // namespace zvk::bench
