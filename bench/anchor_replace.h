// The least an atomic replacement of a file costs, for the anchors of the
// benchmarks whose library writes through the atomic writer: a temporary
// made beside the target, given its mode, written, synced, closed and
// renamed over the target, then the folder synced.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zvk::bench {

// Replaces `path` (in `folder`) by `text`. The mode is 0600, or the
// replaced file's own when `keepMode` (as the writer keeps it).
inline bool replaceAsTheWriterDoes(const std::string& folder, const std::string& path, const std::string& text,
                                   bool keepMode)
{
    const std::string temp = path + ".anchor";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat st {};
    st.st_mode = 0600;
    bool ok = fd >= 0 && (!keepMode || ::stat(path.c_str(), &st) == 0) && ::fchmod(fd, st.st_mode & 07777) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    const int dir = ok ? ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY) : -1;
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

} // namespace zvk::bench
