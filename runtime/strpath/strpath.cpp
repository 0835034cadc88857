// String and path utilities. This one source serves several libraries: the
// runtime library compiles it in and exports it, the others link the static
// copy and reach rm_getMem, rm_catpath and rm_UpdatePath through the
// runtime library.
//
// Every function that writes a terminated text into a caller's buffer
// writes nothing when the size is 0 or less. A cut at the byte limit copies
// the bytes as they are: the text may be in a single-byte code page, where
// bytes that look like UTF-8 continuation bytes are letters. A 16-bit text
// is never cut between the halves of a surrogate pair.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "zkrm32.h"

namespace {

#define STRPATH_TAG RM_TAG(RM_MOD_STRPATH, __LINE__)

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t wcsLength(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Appends text to buffer[*used..], keeping room for a terminator within
// size; false when text did not fit whole (what fits is copied).
bool appendCut(char* buffer, std::size_t size, std::size_t* used, const char* text)
{
    const std::size_t length = std::strlen(text);
    const std::size_t room = size - 1 - *used;
    const std::size_t n = std::min(length, room);
    std::memcpy(buffer + *used, text, n);
    *used += n;
    buffer[*used] = '\0';
    return n == length;
}

// "." alone (or followed by separators only) names the current directory.
bool isCurrentDirectory(const char* dir)
{
    if (dir[0] != '.')
        return false;
    for (const char* p = dir + 1; *p; ++p)
        if (!isSeparator(*p))
            return false;
    return true;
}

// Directory of ut_makePath: slashes turned into backslashes, a leading "."
// or ".." resolved against the configured base directory. With no base, "."
// drops out (the name then stands relative to the current directory) and
// any other relative directory is kept as it is.
// A block of the runtime's memory, released when it goes out of scope.
struct FreeBlock {
    void operator()(const char* p) const { rm_freeMemory(p, nullptr); }
};
using Block = std::unique_ptr<const char, FreeBlock>;

// Fails (false) only when memory runs out, so that a path is never built
// without the directory that the caller asked for.
bool effectiveDirectory(const char* directory, std::string& dir)
{
    dir.clear();
    if (!directory || !*directory)
        return true;
    const char* updated = rm_UpdatePath(directory);
    if (!updated)
        return false;
    const Block updatedBlock(updated != directory ? updated : nullptr);
    try {
        dir = updated;
        if (dir[0] == '.') {
            if (const Block resolved{ut_resolveDots(dir.c_str())})
                dir = resolved.get();
            else if (isCurrentDirectory(dir.c_str()))
                dir.clear();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The base directory (its parent for ".."), a backslash and the rest of a
// path that began with "." or "..".
char* resolveAgainst(const char* base, bool parent, const char* rest)
{
    std::string dir(base);
    while (dir.size() > 1 && isSeparator(dir.back()))
        dir.pop_back();
    if (parent) {
        const std::size_t at = dir.find_last_of("\\/");
        dir = at == std::string::npos ? std::string() : dir.substr(0, at);
    }
    while (isSeparator(*rest))
        ++rest;
    const std::string out = dir + "\\" + rest;
    return static_cast<char*>(rm_getMem(0, nullptr, RM_MEM_STRDUP, out.c_str(), STRPATH_TAG));
}

bool nameHoldsPath(const char* name)
{
    return name && (std::strchr(name, '\\') || std::strchr(name, ':') || std::strchr(name, '/'));
}

} // namespace

extern "C" {

ZVK_EXPORT int ut_isDigits(const char* text)
{
    if (!text)
        return 1;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

ZVK_EXPORT char* ut_strncpyz(char* target, const char* source, int size)
{
    if (!target || size <= 0)
        return target;
    if (!source)
        source = "";
    const std::size_t n = std::min(std::strlen(source), static_cast<std::size_t>(size) - 1);
    std::memmove(target, source, n);
    target[n] = '\0';
    return target;
}

ZVK_EXPORT char16_t* ut_wcsncpyz(char16_t* target, const char16_t* source, int size)
{
    if (!target || size <= 0)
        return target;
    if (!source)
        source = u"";
    const std::size_t length = wcsLength(source);
    std::size_t n = static_cast<std::size_t>(size) - 1;
    if (n >= length)
        n = length;
    else if (n > 0 && source[n - 1] >= 0xD800 && source[n - 1] <= 0xDBFF)
        --n; // the high half of a pair whose low half does not fit
    std::memmove(target, source, n * sizeof(char16_t));
    target[n] = 0;
    return target;
}

ZVK_EXPORT int16_t ut_splitWords(char* text, int* count, char*** words, void* pool)
{
    if (!count || !words)
        return S_INVNULL;
    *count = 0;
    *words = nullptr;
    if (!text)
        return S_OKAY;
    std::size_t n = 0;
    for (const char* p = text; *p;) {
        while (isBlank(*p))
            ++p;
        if (!*p)
            break;
        ++n;
        while (*p && !isBlank(*p))
            ++p;
    }
    if (n == 0)
        return S_OKAY;
    // The count is an int and the array's size 32 bits: more words than
    // that cannot be handed back (a wrapped size would be overrun).
    if (n > INT_MAX || n > UINT32_MAX / sizeof(char*))
        return S_NOMEMORY;
    auto** array = static_cast<char**>(
        rm_getMem(static_cast<uint32_t>(n * sizeof(char*)), pool, RM_MEM_ZERO, nullptr, STRPATH_TAG));
    if (!array)
        return S_NOMEMORY;
    int i = 0;
    for (char* p = text; *p;) {
        while (isBlank(*p))
            *p++ = '\0';
        if (!*p)
            break;
        array[i++] = p;
        while (*p && !isBlank(*p))
            ++p;
    }
    *count = static_cast<int>(n);
    *words = array;
    return S_OKAY;
}

ZVK_EXPORT char* ut_join(const char* const* parts, int n, void* pool)
{
    std::size_t total = 1;
    for (int i = 0; parts && i < n; ++i)
        if (parts[i])
            total += std::strlen(parts[i]);
    if (total > UINT32_MAX)
        return nullptr;
    char* out = static_cast<char*>(rm_getMem(static_cast<uint32_t>(total), pool, RM_MEM_ZERO, nullptr, STRPATH_TAG));
    if (!out)
        return nullptr;
    std::size_t used = 0;
    for (int i = 0; parts && i < n; ++i) {
        if (!parts[i])
            continue;
        const std::size_t len = std::strlen(parts[i]);
        std::memcpy(out + used, parts[i], len);
        used += len;
    }
    return out;
}

ZVK_EXPORT int ut_joinTo(const char* const* parts, int n, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    buffer[0] = '\0';
    std::size_t used = 0;
    for (int i = 0; parts && i < n; ++i) {
        if (parts[i] && !appendCut(buffer, static_cast<std::size_t>(size), &used, parts[i]))
            return -1;
    }
    return 0;
}

ZVK_EXPORT char* ut_getLine(char* buffer, int n, void* stream)
{
    FILE* in = static_cast<FILE*>(stream);
    if (!buffer || n <= 0 || !in)
        return nullptr;
    std::fflush(stdout);
    if (!std::fgets(buffer, n, in))
        return nullptr;
    const std::size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == '\n') {
        buffer[len - 1] = '\0';
    } else {
        int c;
        do
            c = std::fgetc(in);
        while (c != '\n' && c != EOF);
    }
    return buffer;
}

ZVK_EXPORT const char* ut_baseName(const char* path)
{
    if (!path)
        return nullptr;
    const char* back = std::strrchr(path, '\\');
    const char* slash = std::strrchr(path, '/');
    if (slash && (!back || slash > back))
        back = slash;
    if (back)
        return back + 1;
    if (const char* colon = std::strrchr(path, ':'))
        return colon + 1;
    return path;
}

ZVK_EXPORT int ut_pathParts(const char* directory, const char* name, const char* extension, const char** parts)
{
    if (!parts)
        return 0;
    int n = 0;
    if (directory && *directory) {
        parts[n++] = directory;
        const char last = directory[std::strlen(directory) - 1];
        if (last != '\\' && last != ':' && last != '/')
            parts[n++] = "\\";
    }
    if (name && *name)
        parts[n++] = name;
    if (extension && *extension) {
        parts[n++] = ".";
        parts[n++] = extension;
    }
    return n;
}

ZVK_EXPORT char* ut_resolveDots(const char* path)
{
    if (!path || path[0] != '.')
        return nullptr;
    const bool parent = path[1] == '.';
    const char* rest = path + (parent ? 2 : 1);
    if (*rest && !isSeparator(*rest))
        return nullptr; // ".name" or "...": not a relative directory
    const char* base = rm_catpath();
    if (!base || !*base)
        return nullptr;
    try {
        return resolveAgainst(base, parent, rest);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ZVK_EXPORT char* ut_makePath(const char* directory, const char* name, const char* extension, void* pool)
{
    if (nameHoldsPath(name))
        return static_cast<char*>(rm_getMem(0, pool, RM_MEM_STRDUP, name, STRPATH_TAG));
    std::string dir;
    if (!effectiveDirectory(directory, dir))
        return nullptr;
    const char* parts[5];
    const int n = ut_pathParts(dir.c_str(), name, extension, parts);
    return ut_join(parts, n, pool);
}

ZVK_EXPORT int ut_makePathTo(char* buffer, int size, const char* directory, const char* name, const char* extension)
{
    if (!buffer || size <= 0)
        return -1;
    if (nameHoldsPath(name))
        return ut_joinTo(&name, 1, buffer, size);
    std::string dir;
    if (!effectiveDirectory(directory, dir)) {
        buffer[0] = '\0';
        return -1;
    }
    const char* parts[5];
    const int n = ut_pathParts(dir.c_str(), name, extension, parts);
    return ut_joinTo(parts, n, buffer, size);
}

} // extern "C"
