/*
 * Lists folders, reports file facts, and links, renames, copies and removes entries. These work
 * either by path or relative to an open Folder descriptor. Every stat and open here avoids
 * following a symbolic link at the final name. The Folder-relative calls take only single plain
 * names, checked by plainName and refused with EINVAL. Copies and FileReplacement stream through
 * AtomicFile, which commit() publishes. FileReplacement chooses the final mode from setMode, else
 * the replaced file's mode, else the umask and the first bytes written.
 */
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

// Sockets, FIFOs and devices all come out as Other.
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

// Deleter for unique_ptr, so the DIR and the descriptor it owns are closed on every return.
struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Declared ahead so fileFacts can use it while its definition stays in the anonymous namespace
// below.
FileFacts factsOf(const struct stat& st);

} // namespace

std::optional<std::vector<DirEntry>> listDirectory(std::string_view folder)
{
    const std::string path = nativePath(folder);
    // An empty path lists the current folder.
    std::unique_ptr<DIR, DirClose> dir(::opendir(path.empty() ? "." : path.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<DirEntry> entries;
    // Entries are stat'ed relative to the open listing, so their kinds come from the folder being
    // read and not from a fresh path lookup.
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        DirEntry e{entry->d_name, EntryKind::Other};
        // An entry that vanished between readdir and fstatat is still listed, with kind Other.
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
    return factsOf(st);
}

namespace {

FileFacts factsOf(const struct stat& st)
{
    FileFacts facts;
    facts.kind = kindOf(st.st_mode);
    // Sub-second precision is dropped.
    facts.modified = st.st_mtim.tv_sec;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    // Keeps permission, setuid, setgid and sticky bits, without the file-type bits.
    facts.mode = st.st_mode & 07777;
    return facts;
}

// True only for a single name component. This rules out empty, "." and "..", any slash (as in
// "a/b"), and an embedded zero byte that would cut the C string short.
bool plainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<std::vector<DirEntry>> listFolder(const Folder& folder)
{
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate is used and the
    // caller's Folder stays open. An invalid folder yields nothing.
    const int fd = folder.valid() ? ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return std::nullopt;
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    // On this failure no DIR owns the duplicate, so it is closed here.
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    ::rewinddir(dir.get()); // a duplicate shares the position of the original
    std::vector<DirEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        DirEntry e{entry->d_name, EntryKind::Other};
        // fd stays valid because dir owns it until the end of the function.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            e.kind = kindOf(st.st_mode);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<FileFacts> fileFactsAt(const Folder& folder, std::string_view name)
{
    struct stat st {};
    // plainName keeps the lookup inside the folder itself.
    if (!plainName(name) || ::fstatat(folder.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return factsOf(st);
}

bool linkAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName)
{
    if (!plainName(fromName) || !plainName(toName)) {
        errno = EINVAL;
        return false;
    }
    // With flags 0, linkat links a symbolic link itself rather than its target.
    return ::linkat(from.fd(), std::string(fromName).c_str(), to.fd(), std::string(toName).c_str(), 0) == 0;
}

bool renameAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName)
{
    if (!plainName(fromName) || !plainName(toName)) {
        errno = EINVAL;
        return false;
    }
    return ::renameat(from.fd(), std::string(fromName).c_str(), to.fd(), std::string(toName).c_str()) == 0;
}

bool removeFileAt(const Folder& folder, std::string_view name)
{
    if (!plainName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::unlinkat(folder.fd(), std::string(name).c_str(), 0) == 0;
}

bool copyFileAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName)
{
    if (!plainName(fromName)) {
        errno = EINVAL;
        return false;
    }
    // O_NOFOLLOW refuses a source that is a symbolic link.
    const int in = ::openat(from.fd(), std::string(fromName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    AtomicFile out;
    // The chain stops early. A source that is not a regular file fails before any temporary file
    // is made, and the temporary file starts with the source's permission bits.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && out.openAt(to, toName, st.st_mode & 07777);
    char buffer[65536];
    // Copies until read returns 0 at end of file. An interrupted read is retried, and a read or
    // write error ends the loop with ok false.
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = out.write(buffer, static_cast<std::size_t>(n));
    }
    // Saved before close can overwrite errno.
    const int error = errno;
    ::close(in);
    if (ok) {
        out.setMode(st.st_mode & 07777);
        // Publishes the copy with the source's modification time.
        return out.commit(st.st_mtim.tv_sec);
    }
    // When errno is 0 here, the caller still gets a nonzero error.
    errno = error ? error : EINVAL;
    return false;
}

namespace {

// Removes a folder depth first. It opens the name with O_DIRECTORY and O_NOFOLLOW, so a link put
// in its place is refused rather than followed. Files and links are unlinked, subfolders recursed
// into, and a failing entry does not stop the rest. One descriptor stays open per level of depth.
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
    // Closes the listing and its descriptor before the folder itself goes.
    dir.reset();
    // The folder is removed only when every entry in it went.
    return all && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

} // namespace

bool removeTreeAt(const Folder& folder, std::string_view name)
{
    if (!plainName(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    const std::string n(name);
    if (::fstatat(folder.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // A file or link is unlinked directly; only a real folder is walked.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder.fd(), n.c_str(), 0) == 0;
    return removeTreeAt(folder.fd(), n.c_str());
}

bool removeTree(std::string_view folder)
{
    std::string path = nativePath(folder);
    // Trailing slashes make lstat resolve a link to its target, so "x/" is cut back to "x", while
    // "/" keeps its single slash.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0; // a link named like a folder goes as a link
    // Relative paths resolve from the current folder.
    return removeTreeAt(AT_FDCWD, path.c_str());
}

bool movePath(std::string_view from, std::string_view to)
{
    // Whole paths, so there is no plain-name check here.
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

FileReplacement::FileReplacement(std::string target) : target_(nativePath(target)) {}

// Owns a duplicate descriptor, independent of the caller's Folder. An invalid folder leaves
// folder_ invalid, and open() then treats name as a path.
FileReplacement::FileReplacement(const Folder& folder, std::string name)
    : target_(std::move(name)), folder_(folder.valid() ? ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0) : -1)
{}

FileReplacement::FileReplacement(const Folder& folder, std::string name, const AtomicFile::Batch& batch)
    : target_(std::move(name)), batch_(batch)
{
    // Borrowing keeps only a pointer, which saves one descriptor and one fcntl call per file.
    if (batch.borrowFolder)
        borrowed_ = &folder;
    else if (folder.valid())
        folder_ = Folder(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
}

FileReplacement::~FileReplacement() = default;

bool FileReplacement::open()
{
    // Preference order is the borrowed folder, then the owned duplicate, then target_ taken as a
    // path relative to the current folder.
    const Folder* folder = borrowed_ ? borrowed_ : folder_.valid() ? &folder_ : nullptr;
    // The temporary file starts private (0600); the real mode is set at commit.
    if (folder ? !file_.openAt(*folder, target_, 0600, batch_) : !file_.open(target_)) {
        error_ = file_.error();
        return false;
    }
    return true;
}

bool FileReplacement::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Keeps the first four bytes across chunks for the executable test. Writing "#" and then "!x"
    // still yields a head of "#!x".
    for (std::size_t i = 0; headSize_ < sizeof head_ && i < size; ++i)
        head_[headSize_++] = bytes[i];
    if (!file_.write(data, size)) {
        // EIO is used when AtomicFile gives no error number.
        error_ = file_.error() ? file_.error() : EIO;
        return false;
    }
    return true;
}

bool FileReplacement::commit(std::int64_t modified)
{
    const Folder* folder = borrowed_ ? borrowed_ : folder_.valid() ? &folder_ : nullptr;
    std::optional<unsigned> oldMode = oldMode_;
    // The target is stat'ed only when neither setMode nor assumeTarget decided already. A link or
    // other non-regular target gives no old mode, so it is treated as new.
    if (!mode_ && !known_) {
        struct stat old {};
        if ((folder ? ::fstatat(folder->fd(), target_.c_str(), &old, AT_SYMLINK_NOFOLLOW)
                    : ::lstat(target_.c_str(), &old)) == 0 &&
            S_ISREG(old.st_mode))
            oldMode = old.st_mode & 07777;
    }
    if (mode_) {
        file_.setMode(*mode_);
    } else if (oldMode) {
        file_.setMode(*oldMode); // a replaced file keeps its mode
    } else {
        // A new file (or one in place of a link): the mode any new file gets.
        mode_t mask = static_cast<mode_t>(umask_);
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        if (!known_) {
            mask = ::umask(0);
            ::umask(mask);
        }
        // Content starting "\x7fELF" or "#!" counts as executable. With umask 022, "#!/bin/sh"
        // gives 0777 & ~022 = 0755; any other content gives 0644.
        const bool executable = (headSize_ >= 4 && std::memcmp(head_,
                                                               "\x7f"
                                                               "ELF",
                                                               4) == 0) ||
                                (headSize_ >= 2 && head_[0] == '#' && head_[1] == '!');
        file_.setMode((executable ? 0777 : 0666) & ~mask);
    }
    if (!file_.commit(modified)) {
        error_ = file_.error() ? file_.error() : EIO;
        return false;
    }
    return true;
}

} // namespace zvk::platform
