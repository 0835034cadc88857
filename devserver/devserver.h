// The development server: a protocol peer of the network layer over TCP.
//
// It answers the handshake, reads and writes frames (big-endian length),
// enciphers bodies like the client's session library, ends a connection on
// a logout frame and hands each data body to a handler whose reply goes back
// as one data frame. The default handler echoes the body.
//
// Higher layers (the RPC server contract) plug in through the handler: it
// sees a per-connection context with the connection id, the system type
// this server announced (148: native wire form, else XDR), and a user slot
// that lives as long as the connection.
//
// For tests it records every frame it receives and every connection end,
// and injects faults into the frames it sends.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devserver/record_bytes.h"
#include "netlayer/frame.h"
#include "platform/tcp_stream.h"

namespace zvk::dev {

struct ServerOptions {
    std::string host = "127.0.0.1";                   // loopback unless asked otherwise
    std::uint16_t port = 0;                           // 0: the OS picks a free port
    std::uint8_t systemType = ncp::kNativeSystemType; // announced in the handshake
    bool refuseEncryption = false;                    // agree level 0 whatever the client asks
    std::string product = ncp::kProductName;
    std::uint32_t maxBody = 1u << 30; // 1 GiB, as the client; longer frames end the connection
    // Connections served at once; further peers are closed at once. Tests
    // open many sessions side by side, so the bound is far above their needs.
    std::size_t maxConnections = 1024;
    // Keep every frame received, every connection end and every request
    // for tests to read back. A long-running server turns it off, so that
    // its memory does not grow with every call.
    bool keepRecords = true;
    // Listen also on the named pipe of this name (on machine pipeMachine,
    // this computer when empty), and on the shared-memory base name below;
    // empty: not on that transport.
    std::string pipeName;
    std::string pipeMachine;
    int pipeBacklog = 16;
    std::string shmName;
};

class Link;
class PipeService;
class ShmService;

struct ConnectionContext {
    std::uint64_t id = 0;              // 1, 2, ... in order of acceptance
    std::uint8_t systemType = 0;       // what this server announced
    std::uint8_t clientSystemType = 0; // what the client announced
    std::uint8_t level = 0;            // agreed encryption level (0: none)
    std::any user;                     // free for the handler
    bool closeAfterReply = false;      // set by the handler to end the connection
    // A handler may give its reply body as pieces here instead (returning
    // an empty vector): the server sends them as one body, from where they
    // lie with one vectored write when the transport allows, and clears
    // them. `replyKeep` holds what they point into until then.
    std::vector<std::span<const std::uint8_t>> replyParts;
    std::shared_ptr<const void> replyKeep;
    // While a handler runs, when the server keeps records: the body as the
    // server's record of the frame holds it (as many bytes as the body). A
    // handler may take it for records of its own that share that copy.
    std::shared_ptr<const std::uint8_t> recordedBody;
};

// Turns one request body into the reply body. An exception ends the
// connection without a reply.
using Handler = std::function<std::vector<std::uint8_t>(ConnectionContext&, std::span<const std::uint8_t> body)>;

struct ReceivedFrame {
    std::uint64_t connection = 0;
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> wire; // the body as it arrived
    std::vector<std::uint8_t> body; // deciphered (data frames), else as wire
};

struct ConnectionEnd {
    std::uint64_t connection = 0;
    std::string reason; // "logout", "peer closed", "bad magic", ...
};

enum class FaultKind {
    Delay,         // wait `ms` before sending the frame
    SplitHeader,   // send 6 header bytes, pause `ms`, then the rest
    WrongMagic,    // the magic's first byte inverted
    WrongKind,     // data sent as kind 1, a handshake reply as kind 0
    ShortBody,     // the header claims 100 bytes more than follow; then close
    CloseMidFrame, // header and half the body (half the header when empty); then close
};

struct Fault {
    FaultKind kind = FaultKind::Delay;
    std::uint32_t ms = 0;
    std::optional<ncp::FrameKind> onlyOn; // only frames of this kind (else any)
};

inline constexpr int kEveryFrame = -1;

class DevServer {
public:
    explicit DevServer(ServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Starts listening and accepting; false (with the reason) on failure.
    bool start(std::string* error = nullptr);
    // Closes the listener and every connection, and waits for their threads.
    void stop();
    std::uint16_t port() const { return port_; }
    const ServerOptions& options() const { return options_; }

    void setHandler(Handler handler);
    // Serves a connection that a listener accepted (the transports'
    // listeners call it).
    void adopt(std::unique_ptr<Link> link);

    // The next `frames` frames this server sends (of fault.onlyOn's kind when
    // set) carry the fault; kEveryFrame keeps it until clearFaults().
    void injectFault(Fault fault, int frames = 1);
    void clearFaults();

    std::vector<ReceivedFrame> received() const;
    std::vector<ConnectionEnd> ended() const;
    std::uint64_t acceptedCount() const;
    std::size_t openConnections() const;
    void clearRecords();

    // Wait until at least n frames were received / n connections ended;
    // false on time-out.
    bool waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForEnds(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Connection;
    struct FaultEntry {
        Fault fault;
        int remaining;
    };
    // A received frame as kept: its bytes once in recordBytes_ (the body is
    // the wire bytes themselves unless deciphered or left out).
    struct KeptFrame {
        std::uint64_t connection = 0;
        std::uint8_t kind = 0;
        bool bodyIsWire = true;
        std::uint32_t wireSize = 0, bodySize = 0;
        std::shared_ptr<const std::uint8_t> wire, body;
    };

    void acceptLoop();
    void serve(Connection& conn);
    std::string runConnection(Connection& conn);
    bool sendFrame(Connection& conn, ncp::FrameKind kind, std::span<const std::uint8_t> body, std::string* endReason);
    bool sendFrame(Connection& conn, ncp::FrameKind kind, std::span<const std::span<const std::uint8_t>> body,
                   std::string* endReason);
    std::optional<Fault> takeFault(ncp::FrameKind kind);
    void reapFinished(bool all);

    ServerOptions options_;
    std::uint16_t port_ = 0;
    platform::TcpListener listener_;
    std::unique_ptr<PipeService> pipes_;
    std::unique_ptr<ShmService> shm_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    bool running_ = false;

    mutable std::mutex mutex_; // guards everything below
    mutable std::condition_variable changed_;
    Handler handler_;
    bool echoing_ = true; // handler_ is the default echo: the reply is the body itself
    std::vector<FaultEntry> faults_;
    std::vector<KeptFrame> received_;
    RecordBytes recordBytes_;
    std::vector<ConnectionEnd> ended_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::uint64_t nextId_ = 1;
    std::uint64_t accepted_ = 0;
};

// The handler a server starts with: the reply is the request.
std::vector<std::uint8_t> echoHandler(ConnectionContext&, std::span<const std::uint8_t> body);

} // namespace zvk::dev
