// The store file of HKEY_CURRENT_USER: where it lies, consistent reads, and
// every change as one locked, atomic rewrite.
#include "platform/registry_store.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <optional>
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

// Creates the directory and its missing parents (0700). The folder is
// there on every change but the first: one stat says so.
std::uint32_t makeDirectories(const std::string& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return kOk;
    if (makeFolders(dir, 0700))
        return kOk;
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

// The last store text this process read or wrote, with its tree. Decoding
// is a pure function of the text, so a text read again byte for byte (the
// load after a save, the save after a load) takes the tree from here
// instead of decoding it again. One entry, whatever the file: the text is
// the whole key. Readers share the tree (it is never changed while
// shared); a change takes it back when no reader holds it any more, and
// works on a copy otherwise.
struct Snapshot {
    std::mutex mutex;
    std::shared_ptr<const Hive> hive; // none: nothing kept
    std::string text;
    // The text is the one encode() makes of the tree (so that equal trees
    // have equal texts); unknown for a text read from elsewhere until asked.
    std::optional<bool> canonical;
};

// Larger stores are decoded every time rather than held twice in memory.
constexpr std::size_t kMaxSnapshotText = 1u << 20;

Snapshot& snapshot()
{
    // Never destroyed: objects of static storage may still save or load
    // while the program ends.
    static Snapshot* const s = new Snapshot;
    return *s;
}

// Where the last reference to a kept tree hands the tree over instead of
// destroying it: set by a change while it drops the only reference left.
// The drop orders every reader's use of the tree before the change's own.
thread_local std::unique_ptr<Hive>* reclaimed = nullptr;

struct HiveDeleter {
    void operator()(const Hive* hive) const
    {
        if (reclaimed)
            reclaimed->reset(const_cast<Hive*>(hive)); // made as a Hive (shared())
        else
            delete hive;
    }
};

std::shared_ptr<const Hive> shared(std::unique_ptr<Hive> hive) { return {hive.release(), HiveDeleter{}}; }

// Keeps the tree of `text` for the next read.
void keepSnapshot(std::string text, std::shared_ptr<const Hive> hive, std::optional<bool> canonical)
{
    if (text.size() > kMaxSnapshotText)
        return;
    Snapshot& s = snapshot();
    const std::lock_guard guard(s.mutex);
    s.text = std::move(text);
    s.hive = std::move(hive);
    s.canonical = canonical;
}

// The shared tree of the store's text: the snapshot's, or decoded (and
// kept). Null for a corrupt text.
std::shared_ptr<const Hive> sharedTreeOf(std::string& text)
{
    Snapshot& s = snapshot();
    {
        const std::lock_guard guard(s.mutex);
        if (s.hive && s.text == text)
            return s.hive;
    }
    std::optional<Hive> decoded = Hive::decode(text);
    if (!decoded)
        return nullptr;
    std::shared_ptr<const Hive> hive = shared(std::make_unique<Hive>(std::move(*decoded)));
    keepSnapshot(std::move(text), hive, std::nullopt);
    return hive;
}

// The tree of the store's text for a change: the snapshot's (taken back,
// or copied while readers share it), or decoded. Null for a corrupt text.
std::unique_ptr<Hive> ownTreeOf(const std::string& text, std::optional<bool>& canonical)
{
    Snapshot& s = snapshot();
    std::shared_ptr<const Hive> kept;
    {
        const std::lock_guard guard(s.mutex);
        if (s.hive && s.text == text) {
            canonical = s.canonical;
            kept = std::move(s.hive);
            s.hive.reset();
        }
    }
    if (kept) {
        // Out of the snapshot, the tree gains no reader: a count of one is
        // this reference alone, and dropping it hands the tree over.
        std::unique_ptr<Hive> own;
        if (kept.use_count() == 1) {
            reclaimed = &own;
            kept.reset();
            reclaimed = nullptr;
        } else {
            own = std::make_unique<Hive>(*kept);
        }
        if (own)
            return own;
    }
    std::optional<Hive> decoded = Hive::decode(text);
    if (!decoded)
        return nullptr;
    canonical.reset();
    return std::make_unique<Hive>(std::move(*decoded));
}

// The folder and lock file of the store last changed by this thread, named
// again only when the store is another.
struct StorePlaces {
    std::string file, folder, lock;
};

const StorePlaces& placesOf(const std::string& file)
{
    thread_local StorePlaces places;
    if (places.file != file || places.lock.empty()) {
        places.folder = parentFolderOf(file);
        places.lock.assign(file).append(".lock");
        places.file = file;
    }
    return places;
}

std::uint32_t writeText(const std::string& path, const std::string& text)
{
    // Always 0600: the store holds the enciphered passwords of accounts.
    AtomicFile file;
    if (!file.open(path, 0600))
        return win32FromErrno(file.error());
    file.setMode(0600);
    if (!file.write(text) || !file.commit())
        return win32FromErrno(file.error());
    return kOk;
}

} // namespace

RegistryStore::RegistryStore(std::string file) : file_(std::move(file)) {}

std::string RegistryStore::defaultPath()
{
    // Asked on every call (a program may change its environment), and
    // copied once, straight into the answer.
    if (const char* p = std::getenv("ZVK_REGISTRY"); p && *p)
        return p;
    if (const std::string config = configFolder(); !config.empty())
        return config + "/zvk/registry";
    return {};
}

std::uint32_t RegistryStore::read(Hive& out) const
{
    std::shared_ptr<const Hive> hive;
    const std::uint32_t status = read(hive);
    if (status == kOk)
        out = *hive;
    return status;
}

std::uint32_t RegistryStore::read(std::shared_ptr<const Hive>& out) const
{
    out.reset();
    if (file_.empty())
        return kNotFound;
    std::string text;
    bool missing = false;
    if (const std::uint32_t status = readFile(file_, text, missing); status != kOk)
        return status;
    if (missing) {
        out = std::make_shared<const Hive>();
        return kOk;
    }
    out = sharedTreeOf(text);
    return out ? kOk : kCorrupt;
}

std::uint32_t RegistryStore::update(const std::function<std::uint32_t(Hive&)>& change)
{
    if (file_.empty())
        return kNotFound;
    const StorePlaces& places = placesOf(file_);
    if (const std::uint32_t status = makeDirectories(places.folder); status != kOk)
        return status;
    errno = 0;
    const FileLock lock(places.lock);
    if (!lock.held())
        return errno ? win32FromErrno(errno) : kAccessDenied;

    std::string text;
    bool missing = false;
    if (const std::uint32_t status = readFile(file_, text, missing); status != kOk)
        return status;
    std::unique_ptr<Hive> hive;
    std::optional<bool> canonical;
    if (missing) {
        hive = std::make_unique<Hive>();
    } else {
        hive = ownTreeOf(text, canonical);
        if (!hive)
            return kCorrupt; // a corrupt store is never rewritten
        if (!canonical)
            canonical = hive->encode() == text;
    }
    // A text this code did not write (an escape it would not make) is
    // compared as a tree; otherwise equal texts mean equal trees.
    std::optional<Hive> before;
    if (!missing && !*canonical)
        before = *hive;
    if (const std::uint32_t status = change(*hive); status != kOk)
        return status;
    if (missing) {
        if (hive->keys().empty())
            return kOk; // still nothing to store
    } else if (before && *hive == *before) {
        keepSnapshot(std::move(text), shared(std::move(hive)), canonical);
        return kOk;
    }
    // The tree's lines name their places in `text` (it was decoded from it,
    // or kept with it): the unchanged ones are copied from there.
    std::string encoded = hive->encodeOver(text);
    if (!missing && !before && encoded == text) {
        keepSnapshot(std::move(text), shared(std::move(hive)), canonical);
        return kOk;
    }
    const std::uint32_t status = writeText(file_, encoded);
    if (status == kOk)
        keepSnapshot(std::move(encoded), shared(std::move(hive)), true);
    return status;
    // The lock is released when `lock` closes.
}

std::uint32_t RegistryStore::write(const Hive& hive) const { return writeText(file_, hive.encode()); }

} // namespace zvk::platform::registry
