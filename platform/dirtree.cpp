#include "platform/dirtree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fs.h"

namespace zvk::platform {

namespace {

EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string folderOfPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::optional<std::vector<DirEntry>> listDirectory(std::string_view folder)
{
    const std::string path = nativePath(folder);
    std::unique_ptr<DIR, DirClose> dir(::opendir(path.empty() ? "." : path.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<DirEntry> entries;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        DirEntry e{entry->d_name, EntryKind::Other};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            e.kind = kindOf(st.st_mode);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<FileFacts> fileFacts(std::string_view path)
{
    struct stat st {};
    if (::lstat(nativePath(path).c_str(), &st) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.kind = kindOf(st.st_mode);
    facts.modified = st.st_mtim.tv_sec;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mode = st.st_mode & 07777;
    return facts;
}

namespace {

bool removeTreeAt(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool all = true;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!removeTreeAt(fd, entry->d_name))
                all = false;
        } else if (::unlinkat(fd, entry->d_name, 0) != 0) {
            all = false;
        }
    }
    dir.reset();
    return all && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

} // namespace

bool removeTree(std::string_view folder)
{
    std::string path = nativePath(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0; // a link named like a folder goes as a link
    return removeTreeAt(AT_FDCWD, path.c_str());
}

bool movePath(std::string_view from, std::string_view to)
{
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

FileReplacement::FileReplacement(std::string target) : target_(nativePath(target)) {}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool FileReplacement::open()
{
    fd_ = fileCreateTemp(folderOfPath(target_), ".zvk-update.", &temp_);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool FileReplacement::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; headSize_ < sizeof head_ && i < size; ++i)
        head_[headSize_++] = bytes[i];
    if (fileWrite(fd_, data, size) != static_cast<std::int64_t>(size)) {
        error_ = errno ? errno : EIO;
        return false;
    }
    return true;
}

bool FileReplacement::commit(std::int64_t modified)
{
    if (fd_ < 0)
        return false;
    struct stat old {};
    mode_t mode;
    if (mode_) {
        mode = *mode_;
    } else if (::stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const bool executable = (headSize_ >= 4 && std::memcmp(head_, "\x7f" "ELF", 4) == 0) ||
                                (headSize_ >= 2 && head_[0] == '#' && head_[1] == '!');
        mode = (executable ? 0777 : 0666) & ~mask;
    }
    bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    if (ok && modified != 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
        ok = ::futimens(fd_, times) == 0;
    }
    if (ok)
        ok = ::close(fd_) == 0;
    else
        ::close(fd_);
    fd_ = -1;
    if (ok)
        ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        error_ = errno;
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

} // namespace zvk::platform
