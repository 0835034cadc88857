// Named objects shared between processes of one user, for the shared-memory
// transport: memory mappings, auto-reset events and counting semaphores.
// Each is a POSIX shared-memory object named "/zvk.<uid>.<name>", created
// with mode 0600 (the user's own processes only). The events and the
// semaphore are a word in such an object waited on with a futex, so a
// signal costs no system call unless somebody sleeps on it.
//
// Names outlive the processes that made them, unlike the original kernel
// objects: the creator removes them when it closes the object, and a
// creator finding a name left by a process that is gone replaces it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zvk::platform {

// The process id, and whether a process of that id still runs (kill(pid, 0)).
std::uint32_t currentProcessId();
bool processAlive(std::uint32_t pid);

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

    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The creator removes the name when it closes the object.
    bool owner() const { return owner_; }

private:
    SharedObject(std::string name, std::uint8_t* data, std::size_t size, bool owner)
        : name_(std::move(name)), data_(data), size_(size), owner_(owner) {}
    std::string name_;
    std::uint8_t* data_;
    std::size_t size_;
    bool owner_;
};

enum class WaitResult { Signalled, TimedOut, Abandoned };

// An auto-reset event: set() wakes one waiter, or the next wait when none
// waits; the wait takes the signal back. abandon() marks the event dead:
// a signal set before is still taken, then every wait fails at once.
class SharedEvent {
public:
    static std::unique_ptr<SharedEvent> create(const std::string& name);
    static std::unique_ptr<SharedEvent> open(const std::string& name);

    void set();
    // A negative time-out waits without limit.
    WaitResult wait(int timeoutMs);
    void abandon();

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

    // Takes one unit; false on time-out. A negative time-out waits without limit.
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
