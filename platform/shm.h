// Named objects shared between processes of one user, for the shared-memory
// transport: memory mappings, auto-reset events and counting semaphores.
// Each is a POSIX shared-memory object named "/zvk.<uid>.<name>", created
// with mode 0600 (the user's own processes only). The events and the
// semaphore are a word in such an object waited on with a futex, so a
// signal costs no system call unless somebody sleeps on it.
//
// Names outlive the processes that made them, unlike the original kernel
// objects: the creator removes them when it closes the object (or as soon
// as its counterpart has opened it), and a creator finding a name left by
// a process that is gone replaces it.
//
// A process holding an object open may shrink it; an access to a mapped
// page beyond the end would raise SIGBUS. Every object therefore checks its
// size (fstat) before its words are touched, and its mapping is guarded
// (see MappingGuard) for a shrink in the instant between the check and the
// touch. An object that shrank counts as gone: its waits fail, its signals
// are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapping_guard.h"

namespace zvk::platform {

// The process id, and whether a process of that id still runs. A process
// that has ended but was not yet reaped by its parent does not run.
std::uint32_t currentProcessId();
bool processAlive(std::uint32_t pid);

// A process watched from the moment its id was read: it holds a process
// descriptor (pidfd), so a process that ends is seen as ended whether or
// not it was reaped, and its id being given to a new process later changes
// nothing. Where the kernel has no process descriptors, the id is asked
// each time (kill(pid, 0)).
class ProcessWatch {
public:
    ProcessWatch() = default;
    explicit ProcessWatch(std::uint32_t pid);
    ~ProcessWatch();
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    std::uint32_t pid() const { return pid_; }
    bool alive() const;

private:
    std::uint32_t pid_ = 0;
    int fd_ = -1;       // the process descriptor, or -1
    bool gone_ = false; // the process had ended when the watch began
};

// The user name of a user id ("uid N" when it has none).
std::string userNameOf(std::uint32_t uid);

// One mapped shared-memory object.
class SharedObject {
public:
    // Creates the object (at least `size` bytes, zeroed); it must not exist
    // yet. nullptr on failure (errno kept; EEXIST when it exists).
    static std::unique_ptr<SharedObject> create(const std::string& name, std::size_t size);
    // Opens an existing object of at least minSize bytes; nullptr when it
    // is missing (errno ENOENT) or smaller.
    static std::unique_ptr<SharedObject> open(const std::string& name, std::size_t minSize);
    // Removes a name (the object lives on while mapped).
    static void remove(const std::string& name);
    // The user holding a name when that is not this user; nullopt when the
    // name is free or this user's.
    static std::optional<std::uint32_t> foreignOwner(const std::string& name);
    // The names of this user's objects (as given to create), owned by the user.
    static std::vector<std::string> list();

    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The creator removes the name when it closes the object.
    bool owner() const { return owner_; }
    // Whether the object still has its size: false once somebody shrank it,
    // and then data() must not be touched.
    bool intact() const;
    // Whether a touch of data() found the object shrunk: what was read from
    // it since is zeros, not the object's bytes (cheaper than intact(), for
    // after the touches).
    bool faulted() const { return guard_.faulted(); }
    // Removes the name now (the creator's counterpart has the object open);
    // the object lives on for both.
    void unlinkName();

private:
    SharedObject(std::string name, int fd, std::uint8_t* data, std::size_t size, bool owner)
        : name_(std::move(name)), fd_(fd), data_(data), size_(size), owner_(owner), guard_(data, size)
    {}
    std::string name_;
    int fd_;
    std::uint8_t* data_;
    std::size_t size_;
    bool owner_;
    MappingGuard guard_;
};

enum class WaitResult { Signalled, TimedOut, Abandoned };

// An auto-reset event: set() wakes one waiter, or the next wait when none
// waits; the wait takes the signal back. abandon() marks the event dead:
// a signal set before is still taken, then every wait fails at once.
class SharedEvent {
public:
    static std::unique_ptr<SharedEvent> create(const std::string& name);
    static std::unique_ptr<SharedEvent> open(const std::string& name);

    // Nothing happens when the object shrank.
    void set();
    // A negative time-out waits without limit. Abandoned also when the
    // object shrank.
    WaitResult wait(int timeoutMs);
    void abandon();
    void unlinkName() { object_->unlinkName(); }

private:
    explicit SharedEvent(std::unique_ptr<SharedObject> object) : object_(std::move(object)) {}
    struct Word;
    Word& word() const;
    std::unique_ptr<SharedObject> object_;
};

// A counting semaphore with a maximum. One of maximum 1 remembers the
// process that holds it: when that process ends without giving it back,
// a waiter takes it over instead of waiting for ever.
class SharedSemaphore {
public:
    static std::unique_ptr<SharedSemaphore> create(const std::string& name, std::uint32_t initial,
                                                   std::uint32_t maximum);
    static std::unique_ptr<SharedSemaphore> open(const std::string& name);

    // Takes one unit; false on time-out or when the object shrank. A
    // negative time-out waits without limit.
    bool wait(int timeoutMs);
    // Gives one unit back (never beyond the maximum).
    void release();

private:
    explicit SharedSemaphore(std::unique_ptr<SharedObject> object) : object_(std::move(object)) {}
    struct Word;
    Word& word() const;
    std::unique_ptr<SharedObject> object_;
};

} // namespace zvk::platform
