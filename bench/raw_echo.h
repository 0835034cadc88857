// The two sides of the n_trans benchmarks. The raw baseline: a connected pair of stream
// sockets of this process (loopback TCP, or a Unix-domain pair) with an
// echo thread on the far end. A message is a 4-byte length and the body,
// written with one send in each direction: the least a round trip of these
// bytes can cost on that kind of socket. The measured side: a session of
// the network layer with the development server.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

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
    bool roundTrip() { return client.sendAll(out.data(), out.size()) && client.recvAll(in.data(), in.size()); }
};

// Enough round trips per batch that a batch lasts well above the clock's
// resolution, few enough that the two alternate often.
inline int batchFor(uint32_t size) { return static_cast<int>(std::clamp<uint32_t>((1u << 20) / (size + 1), 2, 16)); }

// The network layer started and one connection logged in to an alias of
// env's server; on failure the benchmark is marked and ok() is false.
class NtransSession {
public:
    NtransSession(benchmark::State& state, zvk::test::DevServerEnv& env, const char* alias) : state_(state)
    {
        if (!env.ok()) {
            state.SkipWithError(env.error().c_str());
            return;
        }
        if (n_init() != 0) {
            state.SkipWithError("n_init failed");
            return;
        }
        started_ = true;
        if (int rc = n_login(alias, &conn_); rc != 0)
            state.SkipWithError(("n_login failed: " + std::to_string(rc)).c_str());
    }
    ~NtransSession()
    {
        if (conn_)
            n_logout(conn_);
        if (started_)
            n_term();
    }
    NtransSession(const NtransSession&) = delete;
    NtransSession& operator=(const NtransSession&) = delete;

    bool ok() const { return conn_ != nullptr; }
    // One exchange whose reply must be as long as the request.
    bool roundTrip(const std::vector<char>& request)
    {
        void* reply = nullptr;
        uint32_t replyLength = 0;
        const auto size = static_cast<uint32_t>(request.size());
        if (n_trans(request.data(), size, &reply, &replyLength, conn_) != 0 || replyLength != size)
            return false;
        rm_freeMemory(reply, nullptr);
        return true;
    }

private:
    benchmark::State& state_;
    void* conn_ = nullptr;
    bool started_ = false;
};

} // namespace zvk::bench
