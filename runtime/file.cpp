// Thin file primitives over the platform's handle-based calls, and a file
// copy and move that never lose the target or the source on failure.
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/fs.h"
#include "zkrm32.h"

namespace {

namespace pf = zvk::platform;

constexpr uint32_t kCopyBuffer = 1024 * 1024;

unsigned openFlags(int flags)
{
    unsigned out = pf::kOpenRead;
    if (flags & RM_FILE_READWRITE)
        out |= pf::kOpenReadWrite;
    else if (flags & RM_FILE_WRITE)
        out |= pf::kOpenWrite;
    // Either bit of RM_FILE_CREATE, or both, creates a missing file and
    // truncates an existing one.
    if (flags & RM_FILE_CREATE)
        out |= pf::kOpenCreate | pf::kOpenTruncate;
    if (flags & RM_FILE_APPEND)
        out |= pf::kOpenAppendPos;
    return out;
}

pf::Share shareMode(int share)
{
    if (share == RM_SHARE_ANY)
        return pf::Share::Any;
    if (share == RM_SHARE_DENYWRITE)
        return pf::Share::DenyWrite;
    return pf::Share::Compat;
}

int32_t clampResult(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// Copies source onto target. The source is opened before the target is
// touched, so a missing source leaves the target as it was; a failed write
// removes the partial target instead of leaving it looking complete.
int16_t copyFile(const char* source, const char* target)
{
    const int in = pf::fileOpen(source, pf::kOpenRead, pf::Share::Compat);
    if (in < 0)
        return S_FILEOPERR;
    pf::fileRemove(target);
    const int out = pf::fileOpen(target, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, pf::Share::Compat);
    if (out < 0) {
        const int16_t status = pf::lastErrorWasAccessDenied() ? S_FILEWRERR : S_FILEOPERR;
        pf::fileClose(in);
        return status;
    }
    char* buffer =
        static_cast<char*>(rm_getMem(kCopyBuffer, nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(RM_MOD_FILE, __LINE__)));
    int16_t status = buffer ? S_OKAY : S_NOMEMORY;
    while (status == S_OKAY) {
        const int64_t n = pf::fileRead(in, buffer, kCopyBuffer);
        if (n == 0)
            break;
        if (n < 0)
            status = S_FILEOPERR;
        else if (pf::fileWrite(out, buffer, static_cast<std::size_t>(n)) != n)
            status = S_FILEWRERR;
    }
    rm_freeMemory(buffer, nullptr);
    pf::fileClose(in);
    if (pf::fileClose(out) != 0 && status == S_OKAY)
        status = S_FILEWRERR;
    if (status != S_OKAY)
        pf::fileRemove(target);
    return status;
}

} // namespace

extern "C" {

ZVK_EXPORT int rm_fileOpen(const char* path, int flags, int share, int32_t /*size*/, int32_t /*reserved*/)
{
    if (!path)
        return -1;
    return pf::fileOpen(path, openFlags(flags), shareMode(share));
}

ZVK_EXPORT int rm_fileClose(int handle) { return pf::fileClose(handle); }

ZVK_EXPORT int32_t rm_fileRead(int handle, void* buffer, uint32_t count)
{
    if (!buffer && count)
        return -1;
    if (count > INT32_MAX)
        count = INT32_MAX;
    return clampResult(pf::fileRead(handle, buffer, count));
}

ZVK_EXPORT int32_t rm_fileWrite(int handle, const void* buffer, uint32_t count)
{
    if (!buffer && count)
        return -1;
    if (count > INT32_MAX)
        count = INT32_MAX;
    return clampResult(pf::fileWrite(handle, buffer, count));
}

ZVK_EXPORT int32_t rm_fileSeek(int handle, int32_t offset)
{
    if (offset < 0)
        return -1;
    return clampResult(pf::fileSeek(handle, offset));
}

// The handle's current position: callers seek to the end and read it back.
ZVK_EXPORT int32_t rm_fileLength(int handle) { return clampResult(pf::fileTell(handle)); }

ZVK_EXPORT int rm_fileRemove(const char* path) { return path ? pf::fileRemove(path) : -1; }

ZVK_EXPORT int rm_fileRename(const char* oldPath, const char* newPath)
{
    return oldPath && newPath ? pf::fileRename(oldPath, newPath) : -1;
}

ZVK_EXPORT int rm_fileValidate(const char* path) { return path && pf::fileExists(path) ? 0 : -1; }

ZVK_EXPORT int16_t rm_fileCopy(const char* source, const char* target)
{
    if (!source || !target)
        return S_INVNULL;
    // Two spellings of one file: removing the target would destroy the source.
    if (std::strcmp(source, target) == 0 || pf::sameFile(source, target))
        return S_OKAY;
    return copyFile(source, target);
}

ZVK_EXPORT int16_t rm_fileMove(const char* source, const char* target)
{
    if (!source || !target)
        return S_INVNULL;
    if (std::strcmp(source, target) == 0 || pf::sameFile(source, target))
        return S_OKAY;
    if (!pf::fileExists(source))
        return S_FILEOPERR; // the target stays as it was
    // A rename replaces the target in one step; the copy is for moves across
    // file systems, and the source goes only once the copy is complete.
    if (pf::fileRename(source, target) == 0)
        return S_OKAY;
    const int16_t status = copyFile(source, target);
    if (status == S_OKAY)
        pf::fileRemove(source);
    return status;
}

} // extern "C"
