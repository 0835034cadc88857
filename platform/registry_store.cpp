// The store file of HKEY_CURRENT_USER: where it lies, consistent reads, and
// every change as one locked, atomic rewrite.
#include "platform/registry_store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomicfile.h"
#include "platform/system.h"
#include "platform/userdirs.h"
#include "platform/winerror.h"

namespace zvk::platform::registry {

// --- The store file --------------------------------------------------------

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Creates the directory and its missing parents (0700).
std::uint32_t makeDirectories(const std::string& dir)
{
    if (makeFolders(dir, 0700))
        return kOk;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 ? kAccessDenied : win32FromErrno(errno);
}

std::uint32_t readFile(const std::string& file, std::string& out, bool& missing)
{
    out.clear();
    missing = false;
    Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return kOk;
        }
        return win32FromErrno(errno);
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return win32FromErrno(errno);
        }
        if (n == 0)
            return kOk;
        if (out.size() + static_cast<std::size_t>(n) > kMaxStoreFile)
            return kCorrupt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::uint32_t readHive(const std::string& file, Hive& out)
{
    std::string text;
    bool missing = false;
    if (const std::uint32_t status = readFile(file, text, missing); status != kOk)
        return status;
    if (missing) {
        out = Hive{};
        return kOk;
    }
    std::optional<Hive> hive = Hive::decode(text);
    if (!hive)
        return kCorrupt;
    out = std::move(*hive);
    return kOk;
}

} // namespace

RegistryStore::RegistryStore(std::string file) : file_(std::move(file)) {}

std::string RegistryStore::defaultPath()
{
    if (const auto p = getEnv("ZVK_REGISTRY"); p && !p->empty())
        return *p;
    if (const std::string config = configFolder(); !config.empty())
        return config + "/zvk/registry";
    return {};
}

std::uint32_t RegistryStore::read(Hive& out) const
{
    if (file_.empty())
        return kNotFound;
    return readHive(file_, out);
}

std::uint32_t RegistryStore::update(const std::function<std::uint32_t(Hive&)>& change)
{
    if (file_.empty())
        return kNotFound;
    if (const std::uint32_t status = makeDirectories(parentFolderOf(file_)); status != kOk)
        return status;
    errno = 0;
    const FileLock lock(file_ + ".lock");
    if (!lock.held())
        return errno ? win32FromErrno(errno) : kAccessDenied;

    Hive hive;
    if (const std::uint32_t status = readHive(file_, hive); status != kOk)
        return status; // a corrupt store is never rewritten
    Hive changed = hive;
    if (const std::uint32_t status = change(changed); status != kOk)
        return status;
    if (changed == hive)
        return kOk;
    return write(changed);
    // The lock is released when `lock` closes.
}

std::uint32_t RegistryStore::write(const Hive& hive) const
{
    // Always 0600: the store holds the enciphered passwords of accounts.
    AtomicFile file;
    if (!file.open(file_, 0600))
        return win32FromErrno(file.error());
    file.setMode(0600);
    if (!file.write(hive.encode()) || !file.commit())
        return win32FromErrno(file.error());
    return kOk;
}

} // namespace zvk::platform::registry
