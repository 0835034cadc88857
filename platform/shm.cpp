#include "platform/shm.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zvk::platform {

namespace {

// Where the C library keeps shared-memory objects.
constexpr const char* kShmFolder = "/dev/shm";

std::string osPrefix() { return "zvk." + std::to_string(::geteuid()) + "."; }

std::string osName(const std::string& name)
{
    std::string out = "/" + osPrefix();
    for (char c : name)
        out += c == '/' || c == '\\' ? '_' : c;
    return out;
}

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// A process descriptor of pid; -1 with errno set when there is none.
int openProcess(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        errno = ESRCH;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

// A process descriptor becomes readable when its process ends.
bool descriptorAlive(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool signalAlive(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Futex calls on a word in shared memory (not process-private).
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word, int count)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

using Clock = std::chrono::steady_clock;

// Time left until the deadline as a relative timespec; false when it passed.
bool remaining(Clock::time_point deadline, timespec& ts)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return true;
}

constexpr std::size_t kWordObjectSize = 64;

} // namespace

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool processAlive(std::uint32_t pid)
{
    // kill(pid, 0) succeeds for a process that has ended and waits to be
    // reaped; its process descriptor says that it ended.
    const int fd = openProcess(pid);
    if (fd >= 0) {
        const bool alive = descriptorAlive(fd);
        ::close(fd);
        return alive;
    }
    if (errno == ESRCH || errno == EINVAL)
        return false;
    return signalAlive(pid);
}

ProcessWatch::ProcessWatch(std::uint32_t pid) : pid_(pid)
{
    fd_ = openProcess(pid);
    if (fd_ < 0 && (errno == ESRCH || errno == EINVAL))
        gone_ = true;
    else if (fd_ >= 0)
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

ProcessWatch::~ProcessWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : pid_(other.pid_), fd_(other.fd_), gone_(other.gone_)
{
    other.fd_ = -1;
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        pid_ = other.pid_;
        fd_ = other.fd_;
        gone_ = other.gone_;
        other.fd_ = -1;
    }
    return *this;
}

bool ProcessWatch::alive() const
{
    if (gone_)
        return false;
    if (fd_ >= 0)
        return descriptorAlive(fd_);
    // No process descriptor (an old kernel, or none could be had): the id
    // is all there is.
    return signalAlive(pid_);
}

std::string userNameOf(std::uint32_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::unique_ptr<SharedObject> SharedObject::create(const std::string& name, std::size_t size)
{
    const std::string os = osName(name);
    const int fd = ::shm_open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        ::shm_unlink(os.c_str());
        errno = err;
        return nullptr;
    }
    return std::unique_ptr<SharedObject>(new SharedObject(os, fd, static_cast<std::uint8_t*>(p), size, true));
}

std::unique_ptr<SharedObject> SharedObject::open(const std::string& name, std::size_t minSize)
{
    const std::string os = osName(name);
    const int fd = ::shm_open(os.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    std::size_t size = 0;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && st.st_size >= static_cast<off_t>(minSize) &&
        st.st_size > 0) {
        size = static_cast<std::size_t>(st.st_size);
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    } else {
        errno = EINVAL;
    }
    if (p == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    return std::unique_ptr<SharedObject>(new SharedObject(os, fd, static_cast<std::uint8_t*>(p), size, false));
}

void SharedObject::remove(const std::string& name) { ::shm_unlink(osName(name).c_str()); }

std::optional<std::uint32_t> SharedObject::foreignOwner(const std::string& name)
{
    struct stat st {};
    const std::string path = kShmFolder + osName(name);
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return std::nullopt;
    return static_cast<std::uint32_t>(st.st_uid);
}

std::vector<std::string> SharedObject::list()
{
    std::vector<std::string> out;
    DIR* d = ::opendir(kShmFolder);
    if (!d)
        return out;
    const std::string prefix = osPrefix();
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            out.push_back(n.substr(prefix.size()));
    }
    ::closedir(d);
    return out;
}

bool SharedObject::intact() const
{
    struct stat st {};
    return !guard_.faulted() && ::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(size_);
}

void SharedObject::unlinkName()
{
    // Once the name is gone it may be taken by a new object, which the
    // destructor must then leave alone.
    if (owner_)
        ::shm_unlink(name_.c_str());
    owner_ = false;
}

SharedObject::~SharedObject()
{
    guard_.stop();
    ::munmap(data_, size_);
    ::close(fd_);
    if (owner_)
        ::shm_unlink(name_.c_str());
}

// The event: `state` 1 while signalled; `dead` once abandoned.
struct SharedEvent::Word {
    std::atomic<std::uint32_t> state;
    std::atomic<std::uint32_t> dead;
};
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

SharedEvent::Word& SharedEvent::word() const { return *reinterpret_cast<Word*>(object_->data()); }

std::unique_ptr<SharedEvent> SharedEvent::create(const std::string& name)
{
    auto object = SharedObject::create(name, kWordObjectSize);
    return object ? std::unique_ptr<SharedEvent>(new SharedEvent(std::move(object))) : nullptr;
}

std::unique_ptr<SharedEvent> SharedEvent::open(const std::string& name)
{
    auto object = SharedObject::open(name, kWordObjectSize);
    return object ? std::unique_ptr<SharedEvent>(new SharedEvent(std::move(object))) : nullptr;
}

void SharedEvent::set()
{
    if (!object_->intact())
        return;
    Word& w = word();
    w.state.store(1, std::memory_order_release);
    futexWake(&w.state, 1);
}

WaitResult SharedEvent::wait(int timeoutMs)
{
    Word& w = word();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (!object_->intact())
            return WaitResult::Abandoned;
        std::uint32_t expected = 1;
        if (w.state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
            return WaitResult::Signalled;
        if (w.dead.load(std::memory_order_acquire))
            return WaitResult::Abandoned;
        if (object_->faulted())
            return WaitResult::Abandoned; // the words read were zeros
        timespec ts{};
        if (timeoutMs >= 0 && !remaining(deadline, ts))
            return WaitResult::TimedOut;
        futexWait(&w.state, 0, timeoutMs >= 0 ? &ts : nullptr);
    }
}

void SharedEvent::abandon()
{
    if (!object_->intact())
        return;
    Word& w = word();
    w.dead.store(1, std::memory_order_release);
    // A sleeper waits on `state`: a spurious wake-up makes it look again.
    futexWake(&w.state, INT_MAX);
}

struct SharedSemaphore::Word {
    std::atomic<std::uint32_t> count;
    std::atomic<std::uint32_t> maximum;
    std::atomic<std::uint32_t> holder; // maximum 1: the holding process, else 0
};

namespace {
// How often a waiter on a held semaphore looks whether its holder still runs.
constexpr int kHolderCheckMs = 100;
// How long a unit may be seen taken with no holder's id before it is taken
// as lost by a killed process.
constexpr int kLostUnitMs = 2000;
} // namespace

SharedSemaphore::Word& SharedSemaphore::word() const { return *reinterpret_cast<Word*>(object_->data()); }

std::unique_ptr<SharedSemaphore> SharedSemaphore::create(const std::string& name, std::uint32_t initial,
                                                         std::uint32_t maximum)
{
    auto object = SharedObject::create(name, kWordObjectSize);
    if (!object)
        return nullptr;
    auto sem = std::unique_ptr<SharedSemaphore>(new SharedSemaphore(std::move(object)));
    sem->word().maximum.store(maximum);
    sem->word().count.store(initial < maximum ? initial : maximum);
    return sem;
}

std::unique_ptr<SharedSemaphore> SharedSemaphore::open(const std::string& name)
{
    auto object = SharedObject::open(name, kWordObjectSize);
    return object ? std::unique_ptr<SharedSemaphore>(new SharedSemaphore(std::move(object))) : nullptr;
}

bool SharedSemaphore::wait(int timeoutMs)
{
    if (!object_->intact())
        return false;
    Word& w = word();
    const bool single = w.maximum.load(std::memory_order_relaxed) == 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    Clock::time_point unowned{}; // since when the unit is seen taken by nobody
    for (;;) {
        if (!object_->intact())
            return false;
        std::uint32_t n = w.count.load(std::memory_order_acquire);
        while (n > 0)
            if (w.count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
                if (single)
                    w.holder.store(currentProcessId(), std::memory_order_release);
                return true;
            }
        if (single) {
            // A holder that has ended gives its unit back through the first
            // waiter that notices.
            std::uint32_t h = w.holder.load(std::memory_order_acquire);
            if (h != 0 && !processAlive(h) && w.holder.compare_exchange_strong(h, 0, std::memory_order_acq_rel)) {
                std::uint32_t zero = 0;
                w.count.compare_exchange_strong(zero, 1, std::memory_order_acq_rel);
                unowned = {};
                continue;
            }
            // Taken and by nobody: a process killed between taking the unit
            // and writing its id (or between clearing its id and giving the
            // unit back). A live one is there for an instant only; a unit
            // that stays so for kLostUnitMs is given back.
            if (h == 0 && w.count.load(std::memory_order_acquire) == 0) {
                const auto now = Clock::now();
                if (unowned == Clock::time_point{}) {
                    unowned = now;
                } else if (now - unowned >= std::chrono::milliseconds(kLostUnitMs)) {
                    unowned = {};
                    std::uint32_t zero = 0;
                    if (w.holder.load(std::memory_order_acquire) == 0)
                        w.count.compare_exchange_strong(zero, 1, std::memory_order_acq_rel);
                    continue;
                }
            } else {
                unowned = {};
            }
        }
        if (object_->faulted())
            return false; // the words read were zeros
        timespec ts{};
        if (timeoutMs >= 0 && !remaining(deadline, ts))
            return false;
        if (single) {
            const timespec slice{0, kHolderCheckMs * 1000000L};
            if (timeoutMs < 0 || ts.tv_sec > 0 || ts.tv_nsec > slice.tv_nsec)
                ts = slice;
            futexWait(&w.count, 0, &ts);
        } else {
            futexWait(&w.count, 0, timeoutMs >= 0 ? &ts : nullptr);
        }
    }
}

void SharedSemaphore::release()
{
    if (!object_->intact())
        return;
    Word& w = word();
    if (w.maximum.load(std::memory_order_relaxed) == 1)
        w.holder.store(0, std::memory_order_release);
    std::uint32_t n = w.count.load(std::memory_order_acquire);
    while (n < w.maximum.load(std::memory_order_relaxed))
        if (w.count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
            futexWake(&w.count, 1);
            return;
        }
}

} // namespace zvk::platform
