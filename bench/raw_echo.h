// The raw baseline of the n_trans benchmarks: a connected pair of stream
// sockets of this process (loopback TCP, or a Unix-domain pair) with an
// echo thread on the far end. A message is a 4-byte length and the body,
// written with one send in each direction: the least a round trip of these
// bytes can cost on that kind of socket.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/tcp_stream.h"

namespace zvk::bench {

struct RawEcho {
    enum class Kind { Tcp, Unix };

    zvk::platform::TcpListener listener;
    zvk::platform::TcpSocket client;
    zvk::platform::TcpSocket server;
    std::thread thread;
    std::vector<char> out, in;

    explicit RawEcho(uint32_t size, Kind kind = Kind::Tcp) : out(4 + size, 'x'), in(4 + size)
    {
        std::memcpy(out.data(), &size, 4);
        if (kind == Kind::Unix) {
            // The stream calls of a TCP socket serve a Unix-domain one as well.
            int fds[2] = {-1, -1};
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
                client = zvk::platform::TcpSocket(fds[0]);
                server = zvk::platform::TcpSocket(fds[1]);
            }
        } else {
            listener.listen("127.0.0.1", 0, nullptr);
            std::thread connector([this] { client = zvk::platform::tcpConnect("127.0.0.1", listener.port()); });
            server = listener.accept(5000);
            connector.join();
            client.setNoDelay();
            server.setNoDelay();
        }
        thread = std::thread([this] {
            std::vector<char> buf;
            for (;;) {
                uint32_t n = 0;
                if (!server.recvAll(&n, 4))
                    return;
                buf.resize(4 + n);
                std::memcpy(buf.data(), &n, 4);
                if (!server.recvAll(buf.data() + 4, n) || !server.sendAll(buf.data(), buf.size()))
                    return;
            }
        });
    }
    ~RawEcho()
    {
        client.shutdown();
        server.shutdown();
        thread.join();
    }
    bool roundTrip()
    {
        return client.sendAll(out.data(), out.size()) && client.recvAll(in.data(), in.size());
    }
};

} // namespace zvk::bench
