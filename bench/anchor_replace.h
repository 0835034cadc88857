// The least an atomic replacement of a file costs, for the anchors of the
// benchmarks whose library writes through the atomic writer: the folder
// opened and its entries read for temporaries that killed writers left (a
// writer must remove those before it writes, or they pile up), a temporary
// made beside the target, given its mode, written, synced, closed and
// renamed over the target, then the folder synced.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace zvk::bench {

// Reads the folder's entries to the end, as the writer's sweep does, and
// counts the names that begin with `front` (none here: nobody was killed).
inline int listTemporaries(int dir, const std::string& front)
{
    constexpr std::size_t kBufferSize = 32768;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    int found = 0;
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer.get(), kBufferSize);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            found += std::strncmp(entry->d_name, front.c_str(), front.size()) == 0;
        }
    }
    return found;
}

// Replaces `path` (the file `name` in `folder`) by `text`. The mode is
// 0600, or the replaced file's own when `keepMode` (as the writer keeps it).
inline bool replaceAsTheWriterDoes(const std::string& folder, const std::string& path, const std::string& text,
                                   bool keepMode)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dir < 0)
        return false;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    listTemporaries(dir, "." + name + ".anchor-tmp.");
    const std::string temp = "." + name + ".anchor-tmp";
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    st.st_mode = 0600;
    bool ok = fd >= 0 && (!keepMode || ::fstatat(dir, name.c_str(), &st, 0) == 0) &&
              ::fchmod(fd, st.st_mode & 07777) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(dir, temp.c_str(), 0);
    ok = ok && ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

} // namespace zvk::bench
