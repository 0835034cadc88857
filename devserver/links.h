// The byte streams a development-server connection runs on: a TCP socket,
// a message-mode pipe, or a shared-memory channel. Each carries frames in
// its own way; the server reads and writes them as bytes through this face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netlayer/frame.h"
#include "platform/pipe.h"
#include "platform/socket.h"
#include "platform/tcp_stream.h"

namespace zvk::dev {

class DevServer;

class Link {
public:
    virtual ~Link() = default;
    // Byte order of the frame header's length on this transport.
    virtual ncp::LengthOrder lengthOrder() const = 0;
    // Bytes read (at most count), 0 at end of stream, -1 on failure.
    virtual std::int64_t recvSome(void* buffer, std::size_t count) = 0;
    // Exactly count bytes; false at end of stream or on failure.
    virtual bool recvAll(void* buffer, std::size_t count);
    virtual bool sendAll(const void* data, std::size_t count) = 0;
    // A frame's header and body, as sendAll of the two joined would write
    // them; a transport that can write them without joining overrides this.
    virtual bool sendFrame(const void* header, std::size_t headerCount, const void* body, std::size_t bodyCount);
    // A frame's header and a body in pieces (at most
    // platform::TcpSocket::kMaxSendParts parts in all), as sendAll of them
    // joined would write them; a transport that can write them without
    // joining overrides this.
    virtual bool sendParts(const platform::SocketSlice* parts, int count);
    virtual void setNoDelay() {}
    // Wakes a thread blocked in a read (it sees the end of the stream).
    virtual void shutdown() = 0;
    virtual void close() = 0;

private:
    std::vector<std::uint8_t> joined_; // kept, so that a frame costs no allocation
};

std::unique_ptr<Link> tcpLink(platform::TcpSocket socket);
std::unique_ptr<Link> pipeLink(platform::PipeHandle pipe);

// The listener of the named-pipe transport: accepts on the pipe `name` of
// machine `machine` (this computer when empty) and hands every connection
// to the server.
class PipeService {
public:
    explicit PipeService(DevServer& server);
    ~PipeService();
    bool start(const std::string& machine, const std::string& name, int backlog, std::string* error);
    void stop();
    const std::string& path() const { return listener_.path(); }

private:
    DevServer& server_;
    platform::PipeListener listener_;
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The listener of the shared-memory transport under a base name: the
// semaphore "<base>.SEM" and the listener channel "<base>".
class ShmService {
public:
    explicit ShmService(DevServer& server);
    ~ShmService();
    bool start(const std::string& base, std::string* error);
    void stop();

private:
    DevServer& server_;
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace zvk::dev
