/*
 * Reads a whole file into a string under a byte limit, and renames a damaged file aside without
 * replacing one set aside earlier. readWholeFile sizes its buffer from fstat and then keeps
 * reading in case the file grew. Any result but Ok leaves out empty. moveAside tries the
 * timestamped name and then up to 999 numbered variants.
 */
#include "platform/filereplace.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace zvk::platform {

ReadResult readWholeFile(std::string_view path, std::string& out, std::uint64_t limit)
{
    out.clear();
    const std::string native = nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0) {
        result = ReadResult::Failed;
    } else if (static_cast<std::uint64_t>(st.st_size) >= limit) {
        result = ReadResult::TooLarge;
    } else {
        out.resize(static_cast<std::size_t>(st.st_size));
        // A single read may come back short; the loop below reads the rest.
        const std::int64_t n = fileRead(fd, out.data(), out.size());
        if (n < 0)
            result = ReadResult::Failed;
        else
            out.resize(static_cast<std::size_t>(n));
        // A file that grew meanwhile is read to its end within the limit.
        char more[4096];
        std::int64_t m;
        while (result == ReadResult::Ok && (m = fileRead(fd, more, sizeof more)) > 0) {
            // The same exclusive limit applies to growth. With limit 100 and 90 bytes held, a
            // 10-byte chunk makes the result TooLarge.
            if (out.size() + static_cast<std::size_t>(m) >= limit)
                result = ReadResult::TooLarge;
            else
                out.append(more, static_cast<std::size_t>(m));
        }
    }
    ::close(fd);
    if (result != ReadResult::Ok)
        out.clear();
    return result;
}

std::string moveAside(std::string_view path)
{
    const std::string native = nativePath(path);
    // For example "cfg.bad.T", then "cfg.bad.T.1" and so on, where T is the current time in
    // seconds.
    const std::string base = native + ".bad." + std::to_string(static_cast<long long>(::time(nullptr)));
    for (int i = 0; i < 1000; ++i) {
        const std::string name = i ? base + "." + std::to_string(i) : base;
        // link then unlink: never replaces a file already set aside.
        if (::link(native.c_str(), name.c_str()) == 0) {
            ::unlink(native.c_str());
            return name;
        }
        // A taken name gives EEXIST and the next counter is tried; any other error gives up with
        // an empty name.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace zvk::platform
