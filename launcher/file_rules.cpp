/*
 * Compares a local file with the server's listing and checks server-supplied names and folders
 * before they are used as local paths. Paths may use '\\' or '/' as separators, and
 * localRelativePath joins folder and name with '/'.
 */
#include "launcher/file_rules.h"

#include <cmath>
#include <strings.h>

namespace zvk::launcher {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

long long timeDifference(const FileInfo& local, const FileInfo& server)
{
    return static_cast<long long>(std::fabs(static_cast<double>(local.time) - static_cast<double>(server.time)));
}

int CompareFileInfo(const FileInfo& local, const FileInfo& server)
{
    // The size check comes before strcasecmp, which compares letters without regard to case.
    if (local.name.size() != server.name.size() || ::strcasecmp(local.name.c_str(), server.name.c_str()) != 0)
        return 1;
    if (local.size != server.size)
        return 1;
    // A server time of 0 means there is no time to compare, so name and size decide alone.
    if (server.time == 0)
        return 0;
    const double d = std::fabs(static_cast<double>(local.time) - static_cast<double>(server.time));
    // Two kinds of time difference count as equal: up to 30 seconds, or within 30 seconds of
    // exactly one hour. For example, 3605 s gives |3605 - 3600| = 5, which counts as equal.
    return d <= 30.0 || std::fabs(d - 3600.0) <= 30.0 ? 0 : 1;
}

bool safeRelativePath(std::string_view path, bool trailingSeparator)
{
    if (path.empty() || isSeparator(path.front()))
        return false;
    // Only one trailing separator is removed: "a//" leaves "a/", whose empty last part is refused.
    if (trailingSeparator && isSeparator(path.back()))
        path.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string_view part = path.substr(start, end - start);
        // Empty parts refuse leading, doubled and trailing separators, such as "a//b".
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part) {
            const auto u = static_cast<unsigned char>(c);
            // Refuses control characters, DEL and ':', so "C:x" fails.
            if (u < 0x20 || u == 0x7F || c == ':')
                return false;
        }
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

bool safeFileName(std::string_view name)
{
    if (!safeRelativePath(name))
        return false;
    for (const char c : name)
        if (isSeparator(c))
            return false;
    return true;
}

std::string localRelativePath(const FileInfo& info)
{
    std::string path = info.subFolder;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // With folder "a\\b" and name "f", the result is "a/b/f".
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + info.name;
}

bool safeFileEntry(const FileInfo& info)
{
    if (!info.terminated || !safeFileName(info.name))
        return false;
    if (!info.subFolder.empty() && !safeRelativePath(info.subFolder, true))
        return false;
    // The relative path with '/' for '\\' must be localRelativePath(info):
    // compared piece by piece, without building either string.
    auto slash = [](char c) { return c == '\\' ? '/' : c; };
    const std::string& relative = info.relativePath;
    const std::string& sub = info.subFolder;
    // For folder "a\\b" and name "f", the length is 3 + 1 + 1 = 5. Matching lengths keep every
    // relative[at++] below in range.
    const std::size_t length = sub.size() + (!sub.empty() && slash(sub.back()) != '/' ? 1 : 0) + info.name.size();
    if (relative.size() != length)
        return false;
    std::size_t at = 0;
    for (const char c : sub)
        if (slash(relative[at++]) != slash(c))
            return false;
    if (!sub.empty() && slash(sub.back()) != '/' && slash(relative[at++]) != '/')
        return false;
    for (const char c : info.name)
        if (slash(relative[at++]) != c)
            return false;
    return true;
}

} // namespace zvk::launcher
