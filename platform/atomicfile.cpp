#include "platform/atomicfile.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/userdirs.h"

namespace zvk::platform {

namespace {

constexpr std::string_view kTempMark = ".zvk-tmp.";

void closeKeepingErrno(int fd)
{
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
}

int dupFolder(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// One path component that names an entry of a folder (not "", ".", "..",
// nothing with a separator).
bool isPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) // one pass for the three bytes a name never holds
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

bool parseNumber(std::string_view digits, long long& out)
{
    if (digits.empty() || digits.size() > 18)
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return r.ec == std::errc();
}

// Splits ".<target>.zvk-tmp.<pid>.<counter>" into target and pid.
bool parseTemporaryName(std::string_view name, std::string_view& target, long long& pid)
{
    if (name.size() < 2 || name.front() != '.')
        return false;
    const std::size_t lastDot = name.rfind('.');
    long long counter = 0;
    if (lastDot == std::string_view::npos || !parseNumber(name.substr(lastDot + 1), counter))
        return false;
    const std::string_view head = name.substr(0, lastDot); // ".<target>.zvk-tmp.<pid>"
    const std::size_t pidDot = head.rfind('.');
    if (pidDot == std::string_view::npos || !parseNumber(head.substr(pidDot + 1), pid) || pid <= 0)
        return false;
    const std::string_view front = head.substr(0, pidDot + 1); // ".<target>.zvk-tmp."
    if (front.size() <= kTempMark.size() + 1 || front.substr(front.size() - kTempMark.size()) != kTempMark)
        return false;
    target = front.substr(1, front.size() - kTempMark.size() - 1);
    return !target.empty();
}

bool processIsGone(long long pid)
{
    if (pid <= 0 || pid > static_cast<long long>(INT32_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

std::atomic<unsigned long long> g_tempCounter{0};

// The process id for temporary names, asked once per process (a child
// after fork asks again): a mirror names thousands of files.
std::atomic<long long> g_pid{0};

long long ownPid()
{
    long long pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool registered = [] {
            ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
            return true;
        }();
        (void)registered;
        pid = ::getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int sweepStaleTemporaries(int fd, std::string_view targetName, bool atStart);

// A path as the OS takes it ("\\" made "/"), terminated by a zero, held
// on the stack unless it is long: a write names its folder, file and lock
// with no string built on the heap.
class NativePath {
public:
    explicit NativePath(std::string_view path)
    {
        char* out = small_;
        if (path.size() >= sizeof small_) {
            large_.resize(path.size());
            out = large_.data();
        }
        for (std::size_t i = 0; i < path.size(); ++i)
            out[i] = path[i] == '\\' ? '/' : path[i];
        out[path.size()] = '\0';
        data_ = out;
        size_ = path.size();
    }
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;

    char* data() { return data_; }
    const char* c_str() const { return data_; }
    std::string_view view() const { return {data_, size_}; }

private:
    char small_[256];
    std::string large_;
    char* data_ = small_;
    std::size_t size_ = 0;
};

int openFolder(const char* path)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Appends the decimal digits of `value`.
void appendNumber(std::string& out, unsigned long long value)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

} // namespace

// ---------------------------------------------------------------- Folder

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Folder::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Folder Folder::open(std::string_view path)
{
    if (path.empty())
        return Folder(openFolder("."));
    const NativePath native(path);
    return Folder(openFolder(native.c_str()));
}

Folder Folder::openBeneath(const Folder& base, std::string_view relative, bool create, std::string* refused,
                           unsigned mode)
{
    if (refused)
        refused->clear();
    int current = dupFolder(base.fd());
    if (current < 0)
        return Folder();
    std::string walked;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", pos);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string part(relative.substr(pos, end - pos));
        pos = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (!walked.empty())
            walked += '/';
        walked += part;
        if (part == "..") {
            // Beneath means beneath: a step up is refused like a link.
            closeKeepingErrno(current);
            if (refused)
                *refused = walked;
            errno = EPERM;
            return Folder();
        }
        int next;
        do {
            next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (next < 0 && errno == EINTR);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current, part.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) {
                do {
                    next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                } while (next < 0 && errno == EINTR);
            }
        }
        closeKeepingErrno(current);
        if (next < 0) {
            if (refused)
                *refused = walked;
            return Folder();
        }
        current = next;
    }
    return Folder(current);
}

int openFileBeneath(const Folder& base, std::string_view relative)
{
    const std::string native = nativePath(relative);
    const std::size_t slash = native.rfind('/');
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (!isPlainName(name)) {
        errno = name.empty() ? ENOENT : EINVAL;
        return -1;
    }
    Folder holder;
    const Folder* folder = &base;
    if (slash != std::string::npos) {
        holder = Folder::openBeneath(base, native.substr(0, slash), false);
        if (!holder.valid())
            return -1;
        folder = &holder;
    }
    int fd;
    do {
        fd = ::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int error = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    // O_NONBLOCK kept a FIFO from blocking the open; reads of a regular file
    // do not block anyway, but the flag goes.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------- paths

std::string parentFolderOf(std::string_view path)
{
    std::string native = nativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    std::string parent = native.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent;
}

std::string baseNameOf(std::string_view path)
{
    std::string native = nativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const std::size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

bool makeParentFolders(std::string_view path, unsigned mode) { return makeFolders(parentFolderOf(path), mode); }

// ---------------------------------------------------------------- AtomicFile

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::open(std::string_view path, unsigned newMode)
{
    // The folder and the name as parentFolderOf and baseNameOf give them,
    // taken from one copy of the path: the folder's end is overwritten with
    // a zero for the open, the name lies after it.
    NativePath native(path);
    std::string_view whole = native.view();
    while (whole.size() > 1 && whole.back() == '/')
        whole.remove_suffix(1);
    const std::size_t slash = whole.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    const char* parent = ".";
    if (slash == 0) {
        parent = "/";
    } else if (slash != std::string_view::npos) {
        std::size_t end = slash;
        while (end > 1 && whole[end - 1] == '/')
            --end;
        native.data()[end] = '\0';
        parent = native.c_str();
    }
    Folder folder(openFolder(parent));
    if (!folder.valid()) {
        abandon();
        error_ = errno;
        return false;
    }
    // The folder just opened becomes the replacement's own (no duplicate),
    // and it is swept from its first entry without a seek.
    if (isPlainName(name))
        sweepStaleTemporaries(folder.fd(), name, true);
    Batch batch;
    batch.folderCleaned = true;
    batch.borrowFolder = true;
    if (!openAt(folder, name, newMode, batch))
        return false;
    folderFd_ = folder.release();
    ownFolder_ = true;
    return true;
}

bool AtomicFile::openAt(const Folder& folder, std::string_view name, unsigned newMode)
{
    return openAt(folder, name, newMode, Batch{});
}

bool AtomicFile::openAt(const Folder& folder, std::string_view name, unsigned newMode, const Batch& batch)
{
    abandon();
    error_ = 0;
    forcedMode_ = -1;
    newMode_ = newMode & 07777;
    if (!isPlainName(name)) {
        error_ = EINVAL;
        errno = error_;
        return false;
    }
    if (batch.borrowFolder) {
        if (!folder.valid()) {
            error_ = EBADF;
            errno = error_;
            return false;
        }
        folderFd_ = folder.fd();
    } else {
        folderFd_ = dupFolder(folder.fd());
        if (folderFd_ < 0) {
            error_ = errno;
            return false;
        }
        ownFolder_ = true;
    }
    syncFolder_ = !batch.deferFolderSync;
    name_.assign(name);
    if (!batch.folderCleaned)
        removeStaleTemporaries(folder, name_);

    // ".<name>.zvk-tmp.<pid>." and then a counter, in one string.
    temp_.clear();
    temp_.reserve(name_.size() + kTempMark.size() + 48);
    temp_.append(1, '.').append(name_).append(kTempMark);
    appendNumber(temp_, static_cast<unsigned long long>(ownPid()));
    temp_.append(1, '.');
    const std::size_t prefixSize = temp_.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_.resize(prefixSize);
        appendNumber(temp_, g_tempCounter.fetch_add(1, std::memory_order_relaxed));
        // Created 0600: nobody reads a half-written file; the final mode is
        // set just before the rename.
        do {
            fd_ = ::openat(folderFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    error_ = errno;
    temp_.clear();
    abandon();
    errno = error_;
    return false;
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    if (fd_ < 0) {
        if (error_ == 0)
            error_ = EBADF;
        errno = error_;
        return false;
    }
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            errno = error_;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void AtomicFile::setMode(unsigned mode) { forcedMode_ = static_cast<int>(mode & 07777); }

bool AtomicFile::commit(std::int64_t modified)
{
    if (fd_ < 0) {
        if (error_ == 0)
            error_ = EBADF;
        errno = error_;
        return false;
    }
    auto fail = [this](int error) {
        error_ = error;
        abandon();
        error_ = error;
        errno = error;
        return false;
    };
    if (error_ != 0)
        return fail(error_); // a write went wrong: never put a part in place
    if (::fsync(fd_) != 0)
        return fail(errno);
    mode_t mode = static_cast<mode_t>(newMode_);
    if (forcedMode_ >= 0) {
        mode = static_cast<mode_t>(forcedMode_);
    } else {
        // The old file's mode, read without following a link: a link in
        // the target's place is replaced, and the file it points to has no
        // say in the new file's mode.
        struct stat st;
        if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
    }
    if (::fchmod(fd_, mode) != 0)
        return fail(errno);
    if (modified != 0) {
        // The access time is left as it is.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
        if (::futimens(fd_, times) != 0)
            return fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(folderFd_, temp_.c_str(), 0);
        temp_.clear();
        return fail(error);
    }
    if (::renameat(folderFd_, temp_.c_str(), folderFd_, name_.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folderFd_, temp_.c_str(), 0);
        temp_.clear();
        return fail(error);
    }
    temp_.clear();
    // The rename lasts only once the folder is on the device. Some file
    // systems cannot sync a folder (EINVAL): the file's own data is synced.
    int syncError = 0;
    if (syncFolder_ && ::fsync(folderFd_) != 0 && errno != EINVAL && errno != EROFS)
        syncError = errno;
    abandon();
    error_ = syncError;
    if (syncError != 0) {
        errno = syncError;
        return false;
    }
    return true;
}

void AtomicFile::abandon()
{
    const int saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && folderFd_ >= 0)
        ::unlinkat(folderFd_, temp_.c_str(), 0);
    temp_.clear();
    if (folderFd_ >= 0 && ownFolder_)
        ::close(folderFd_);
    folderFd_ = -1;
    ownFolder_ = false;
    errno = saved;
}

bool writeFileAtomically(std::string_view path, std::string_view bytes, unsigned newMode)
{
    AtomicFile file;
    if (!file.open(path, newMode) || !file.write(bytes) || !file.commit()) {
        const int error = file.error();
        errno = error ? error : EIO;
        return false;
    }
    return true;
}

bool syncFolder(const Folder& folder)
{
    if (!folder.valid()) {
        errno = EBADF;
        return false;
    }
    return ::fsync(folder.fd()) == 0 || errno == EINVAL || errno == EROFS;
}

// ---------------------------------------------------------------- stale files

bool isTemporaryName(std::string_view name)
{
    std::string_view target;
    long long pid = 0;
    return parseTemporaryName(name, target, pid);
}

namespace {

// The sweep behind removeStaleTemporaries, on the folder's own descriptor:
// its entries are read with getdents64 (no second descriptor, no DIR), a
// pid is asked about only for names of the pattern (of `targetName` when
// it is not empty), and only an entry whose type the folder does not give
// is looked at with fstatat before it is removed. A descriptor shares its
// position with its duplicates, so the sweep starts at the beginning
// unless the caller knows the descriptor is fresh (`atStart`).
int sweepStaleTemporaries(int fd, std::string_view targetName, bool atStart)
{
    if (fd < 0)
        return 0;
    if (!atStart && ::lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    // The names of the pattern begin with ".<target>.zvk-tmp.": for one
    // target, every other name is passed over by a comparison of that
    // front, piece by piece.
    const std::size_t frontSize = targetName.empty() ? 0 : targetName.size() + kTempMark.size() + 1;
    auto hasFront = [&](std::string_view name) {
        return name.size() >= frontSize && name[0] == '.' && name.compare(1, targetName.size(), targetName) == 0 &&
               name.compare(1 + targetName.size(), kTempMark.size(), kTempMark) == 0;
    };
    constexpr std::size_t kBufferSize = 32768;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    std::vector<std::pair<std::string, unsigned char>> stale;
    for (;;) {
        ssize_t got;
        do {
            got = ::getdents64(fd, buffer.get(), kBufferSize);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (frontSize != 0 && !hasFront(name))
                continue;
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                continue; // links and folders are left
            std::string_view target;
            long long pid = 0;
            if (!parseTemporaryName(name, target, pid))
                continue;
            if (!targetName.empty() && target != targetName)
                continue;
            if (processIsGone(pid))
                stale.emplace_back(name, entry->d_type);
        }
    }
    int removed = 0;
    for (const auto& [name, type] : stale) {
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace

int removeStaleTemporaries(const Folder& folder, std::string_view targetName)
{
    return sweepStaleTemporaries(folder.fd(), targetName, false);
}

// ---------------------------------------------------------------- FileLock

FileLock::FileLock(std::string_view lockPath)
{
    const NativePath native(lockPath);
    int fd;
    do {
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        closeKeepingErrno(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the descriptor releases its flock
}

} // namespace zvk::platform
