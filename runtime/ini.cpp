// INI files through a process-wide cache. A file is parsed on its first use
// and kept until the process ends; rm_iniSetPrivate rewrites the whole file
// through the atomic writer (a temporary file beside it, renamed over it, so
// the file is never half-written or missing) and refreshes the cached copy.
// A rewrite holds the lock file ".<name>.lock" beside the file, so that two
// processes rewriting one file do not lose each other's changes.
// Callers serialise what they read and write; the cache itself is guarded
// by one lock, because several layers read their files from threads of
// their own and a first read adds to the cache.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/configtrust.h"
#include "platform/fs.h"
#include "runtime/ini_parse.h"
#include "zkrm32.h"

namespace {

namespace pf = zvk::platform;
namespace ini = zvk::ini;

constexpr int16_t kNotFound = 2;

struct CachedFile {
    std::string key; // full native path of the file
    ini::Document doc;
    // Read from a descriptor that passed the configuration check (see
    // loadTrusted), or rewritten from such a text.
    bool trusted = false;
};

// Held for every use of the cache and for a whole rewrite.
std::mutex& cacheLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::vector<std::unique_ptr<CachedFile>>& cache()
{
    static auto* files = new std::vector<std::unique_ptr<CachedFile>>();
    return *files;
}

// The cache is keyed by the full path, so that a relative name read again
// after the current directory changed does not find another directory's
// file. Paths are compared exactly: "Conf.ini" and "conf.ini" are two files.
std::string cacheKey(const char* file)
{
    std::string path = pf::nativePath(file);
    if (path.empty() || path.front() != '/')
        path = pf::currentDirectory() + "/" + path;
    return path;
}

CachedFile* findCached(const std::string& key)
{
    for (auto& f : cache())
        if (f->key == key)
            return f.get();
    return nullptr;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readWhole(const std::string& path, std::string& out)
{
    out.clear();
    const int fd = pf::fileOpen(path, pf::kOpenRead, pf::Share::Compat);
    if (fd < 0)
        return pf::fileExists(path) ? ReadResult::Failed : ReadResult::Missing;
    char chunk[RM_STREAM_BUFSIZE];
    std::int64_t n;
    while ((n = pf::fileRead(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(n));
    pf::fileClose(fd);
    return n < 0 ? ReadResult::Failed : ReadResult::Ok;
}

CachedFile* load(const char* file)
{
    const std::string key = cacheKey(file);
    if (CachedFile* f = findCached(key))
        return f;
    std::string text;
    if (readWhole(key, text) != ReadResult::Ok)
        return nullptr; // not cached: a file that appears later is read then
    auto entry = std::make_unique<CachedFile>();
    entry->key = key;
    entry->doc = ini::parse(text);
    cache().push_back(std::move(entry));
    return cache().back().get();
}

// Whether `key` is what cacheKey makes of `file`, for a file that names an
// absolute path (its backslashes read as slashes, as nativePath does).
bool isKeyOf(std::string_view key, const char* file)
{
    std::size_t i = 0;
    for (; file[i]; ++i) {
        const char c = file[i] == '\\' ? '/' : file[i];
        if (i >= key.size() || key[i] != c)
            return false;
    }
    return i == key.size();
}

// The cached trusted copy of an absolute `file` (connect.ini's path is
// one), found without building its key, which every look-up of a value
// would otherwise pay for. Null sends the caller the long way
// (loadTrusted).
// The name last found this way is remembered as given, so that the next
// look-up in the same file compares one string (entries of the cache are
// never removed, so the remembered one stays valid). Under the cache lock.
CachedFile* findTrustedAsKey(const char* file)
{
    if (file[0] != '/' && file[0] != '\\')
        return nullptr;
    static auto* lastName = new std::string();
    static CachedFile* lastFile = nullptr;
    if (lastFile && lastFile->trusted && *lastName == file)
        return lastFile;
    for (auto& f : cache())
        if (f->trusted && isKeyOf(f->key, file)) {
            lastName->assign(file);
            lastFile = f.get();
            return lastFile;
        }
    return nullptr;
}

// The file as configuration: the cached copy when it was read through the
// check, otherwise the bytes read from the very descriptor that passed
// pf::readTrustedConfigFile, cached as trusted. Null when the file is
// missing, cannot be read, or may not be trusted (named on stderr then).
CachedFile* loadTrusted(const std::string& key)
{
    CachedFile* f = findCached(key);
    if (f && f->trusted)
        return f;
    std::string text;
    if (pf::readTrustedConfigFile(key, &text) != pf::ConfigTrust::Trusted)
        return nullptr;
    ini::Document doc = ini::parse(text);
    if (!f) {
        cache().push_back(std::make_unique<CachedFile>());
        f = cache().back().get();
        f->key = key;
    }
    f->doc = std::move(doc);
    f->trusted = true;
    return f;
}

// A list of names, each followed by a zero byte, of which the buffer gets
// at most size - 1 bytes and a terminator: a buffer sized to the names
// without the closing zero still holds every name.
class ListWriter {
public:
    ListWriter(char* buffer, int16_t size) : buffer_(buffer), room_(static_cast<std::size_t>(size) - 1) {}
    void add(std::string_view entry)
    {
        put(entry);
        put(std::string_view("\0", 1));
    }
    void finish() { buffer_[used_] = '\0'; }

private:
    void put(std::string_view bytes)
    {
        const std::size_t n = std::min(bytes.size(), room_ - used_);
        std::memcpy(buffer_ + used_, bytes.data(), n);
        used_ += n;
    }

    char* buffer_;
    std::size_t room_;
    std::size_t used_ = 0;
};

bool holdsAny(const char* text, const char* chars) { return text && std::strpbrk(text, chars) != nullptr; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only what reads back as written goes into a file: a key is found by its
// name without trailing blanks, a "[" would open a section, and ";" or a
// line break would cut a line short.
bool validChange(const char* section, const char* key, const char* value)
{
    if (holdsAny(section, "\r\n];"))
        return false;
    if (key && (!*key || holdsAny(key, "\r\n=[;") || isBlank(key[0]) || isBlank(key[std::strlen(key) - 1])))
        return false;
    return !holdsAny(value, "\r\n;");
}

std::string directoryOf(const std::string& path)
{
    const std::size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

int16_t writeReplacing(const std::string& target, const std::string& text)
{
    pf::AtomicFile file;
    if (!file.open(target))
        return S_FILEOPERR;
    return file.write(text) && file.commit() ? S_OKAY : S_FILEWRERR;
}

// The lock file of a rewrite: ".<name>.lock" in the file's directory.
std::string lockPathOf(const std::string& target)
{
    return directoryOf(target) + "." + pf::baseNameOf(target) + ".lock";
}

char* defaultIniPath() { return ut_makePath(".", "ZVK", "ini", nullptr); }

// The reading of rm_iniGetPrivate and rm_iniGetTrusted from the file `f`
// (null: not there), under the cache lock; the buffer is present and size
// is at least 1.
int16_t lookup(const CachedFile* f, const char* section, const char* key, char* buffer, int16_t size,
               int16_t withValues)
{
    if (!f)
        return kNotFound;

    if (!section) {
        ListWriter list(buffer, size);
        for (const ini::Section& s : f->doc)
            list.add(s.name);
        list.finish();
        return S_OKAY;
    }
    const ini::Section* s = ini::findSection(f->doc, section);
    if (!s)
        return kNotFound;
    if (!key) {
        ListWriter list(buffer, size);
        for (const ini::Key& k : s->keys)
            list.add(withValues ? k.name + "=" + k.value : k.name);
        list.finish();
        return S_OKAY;
    }
    const ini::Key* k = ini::findKey(*s, key);
    if (!k)
        return kNotFound;
    ut_strncpyz(buffer, k->value.c_str(), size);
    return S_OKAY;
}

// rm_iniGetPrivate and rm_iniGetTrusted: the arguments checked, the file
// found by `find` (a cached copy, or null) and read under the cache lock.
template <class Find>
int16_t readEntry(const char* section, const char* key, char* buffer, int16_t size, int16_t withValues,
                  const char* file, Find find)
{
    if (!buffer || size <= 0)
        return kNotFound;
    buffer[0] = '\0';
    if (!file)
        return kNotFound;
    try {
        std::lock_guard guard(cacheLock());
        return lookup(find(), section, key, buffer, size, withValues);
    } catch (const std::bad_alloc&) {
        buffer[0] = '\0';
        return S_NOMEMORY;
    }
}

// The rewrite of rm_iniSetPrivate, under the cache lock, for a change that
// validChange accepted. A `trusted` rewrite (rm_iniSet) reads the file only
// through the configuration check, from the descriptor that passed it: a
// file that fails it is not rewritten (that would copy what another user
// wrote into one of this user's own).
int16_t setPrivate(const char* section, const char* key, const char* value, const char* file, bool trusted)
{
    const std::string target = cacheKey(file);
    const pf::FileLock lock(lockPathOf(target));
    std::string text;
    if (trusted) {
        const pf::ConfigTrust trust = pf::readTrustedConfigFile(target, &text);
        if (trust == pf::ConfigTrust::Untrusted || trust == pf::ConfigTrust::Unreadable)
            return S_FILEOPERR;
    } else if (readWhole(target, text) == ReadResult::Failed) {
        return S_FILEOPERR; // rewriting from nothing would lose the file
    }
    const std::optional<std::string> updated = ini::rewrite(text, section, key, value);
    if (!updated)
        return S_OKAY; // nothing to remove
    const int16_t status = writeReplacing(target, *updated);
    if (status != S_OKAY)
        return status;
    if (CachedFile* f = findCached(target)) {
        f->doc = ini::parse(*updated);
        f->trusted = trusted;
    }
    return S_OKAY;
}

int16_t setFile(const char* section, const char* key, const char* value, const char* file, bool trusted)
{
    if (!section || !file)
        return S_INVNULL;
    if (!validChange(section, key, value))
        return S_INVPARM;
    try {
        std::lock_guard guard(cacheLock());
        return setPrivate(section, key, value, file, trusted);
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t rm_iniGetPrivate(const char* section, const char* key, char* buffer, int16_t size,
                                    int16_t withValues, const char* file)
{
    return readEntry(section, key, buffer, size, withValues, file, [file] { return load(file); });
}

ZVK_EXPORT int16_t rm_iniGetTrusted(const char* section, const char* key, char* buffer, int16_t size,
                                    int16_t withValues, const char* file)
{
    return readEntry(section, key, buffer, size, withValues, file, [file] {
        CachedFile* f = findTrustedAsKey(file);
        return f ? f : loadTrusted(cacheKey(file));
    });
}

ZVK_EXPORT int16_t rm_iniSetPrivate(const char* section, const char* key, const char* value, const char* file)
{
    return setFile(section, key, value, file, false);
}

ZVK_EXPORT int16_t rm_iniGet(const char* section, const char* key, char* buffer, int16_t size, int16_t withValues)
{
    char* path = defaultIniPath();
    if (!path)
        return S_NOMEMORY;
    // The file is looked for in the current directory: one that another
    // user owns or may write is read as if it were not there.
    const int16_t status = rm_iniGetTrusted(section, key, buffer, size, withValues, path);
    rm_freeMemory(path, nullptr);
    return status;
}

ZVK_EXPORT int16_t rm_iniSet(const char* section, const char* key, const char* value)
{
    char* path = defaultIniPath();
    if (!path)
        return S_NOMEMORY;
    const int16_t status = setFile(section, key, value, path, true);
    rm_freeMemory(path, nullptr);
    if (status == S_OKAY && key && value && ini::sameName(section, RM_INI_ENVIRONMENT)) {
        try {
            const std::string entry = std::string(key) + "=" + value;
            rm_putLocalEnv(entry.c_str());
        } catch (const std::bad_alloc&) {
            return S_NOMEMORY; // the file holds the value, the environment not
        }
    }
    return status;
}

} // extern "C"
