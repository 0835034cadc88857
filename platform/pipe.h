// Local message-mode pipes: the named pipes of the network layer, made of
// Unix-domain sockets of type SOCK_SEQPACKET. The pipe "name" on machine
// "machine" lives at <pipe root>/<machine>/<name> (both in lower case, as
// the names are compared without regard to case). A read takes bytes from
// the current message only, and what it leaves of a message is read next,
// the way a message-mode pipe reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zvk::platform {

// The largest message a pipe carries; a longer one is a failed read.
inline constexpr std::size_t kPipeMaxMessage = 65535;

// The directory of the pipes: $ZVK_PIPE_ROOT, else a directory private to
// the user, "zvk-pipes-<uid>" under $XDG_RUNTIME_DIR (else under /tmp),
// created 0700 and checked. Empty when it cannot be made safe; then
// *problem (when given) says which directory was refused and why: one that
// is a link, that another user owns or that others may enter is never used
// (under /tmp anybody may plant one).
std::string pipeRoot(std::string* problem = nullptr);
// The socket path of a machine's pipe; empty when it would be too long.
std::string pipePath(const std::string& machine, const std::string& name);

// The socket path of a pipe path text "\\machine\PIPE\name" (slashes
// accepted too); the machine "." is this computer (computerName()). Empty
// when the text is no pipe path.
std::string pipePathOf(const std::string& text);

enum class PipeConnect { Ok, Busy, Missing, Failed };

class PipeHandle {
public:
    PipeHandle() = default;
    explicit PipeHandle(int fd) : fd_(fd) {}
    ~PipeHandle() { close(); }
    PipeHandle(PipeHandle&& other) noexcept;
    PipeHandle& operator=(PipeHandle&& other) noexcept;
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Connects to the pipe at path: Busy when its listener takes no more
    // connections now, Missing when nobody listens there.
    PipeConnect connect(const std::string& path);
    void close();
    // Ends both directions; a thread blocked in read wakes up.
    void shutdown();

    // Reads at most count bytes of the current message (the next one when
    // none is begun). *more says whether the message has bytes left.
    // Bytes read, 0 at end of stream, -1 on failure (also for a message
    // longer than kPipeMaxMessage).
    std::int64_t read(void* buffer, std::size_t count, bool* more = nullptr);
    // Writes one message of at most kPipeMaxMessage bytes; false on failure.
    bool write(const void* data, std::size_t count);
    // Writes several messages (each at most kPipeMaxMessage bytes), as few
    // system calls as possible for all of them; false on failure.
    struct Message {
        const void* data;
        std::size_t size;
    };
    bool writeMessages(const Message* messages, std::size_t count);

private:
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> message_; // the message being read
    std::size_t begin_ = 0, end_ = 0;         // its bytes not read yet
};

// Waits a little for a busy pipe to take connections again.
void pipeWaitBusy(const std::string& path);

class PipeListener {
public:
    PipeListener() = default;
    ~PipeListener() { close(); }
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Listens at path (creating its directory, 0700). A socket left there
    // by a listener that is gone is replaced; one that still answers makes
    // the call fail. The socket is made 0600.
    bool listen(const std::string& path, int backlog, std::string* error);
    // A connection, or an invalid handle after timeoutMs without one.
    PipeHandle accept(int timeoutMs);
    // Stops listening and removes the socket.
    void close();
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace zvk::platform
