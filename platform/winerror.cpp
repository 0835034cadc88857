#include "platform/winerror.h"

#include <cerrno>
#include <iterator>

namespace zvk::platform {

namespace {

struct Row {
    std::uint32_t code;
    const char* text;
};

// The user's default language of the original platform is English here.
constexpr Row kTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidFunction, "Incorrect function."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorPathNotFound, "The system cannot find the path specified."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough storage is available to process this command."},
    {kErrorOutOfMemory, "Not enough storage is available to complete this operation."},
    {kErrorSharingViolation, "The process cannot access the file because it is being used by another process."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kErrorModNotFound, "The specified module could not be found."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorMoreData, "More data is available."},
    {kErrorNoMoreItems, "No more data is available."},
    {kErrorTimeout, "This operation returned because the timeout period expired."},
    {kErrorBadPathname, "The specified path is invalid."},
    {kErrorRegistryCorrupt, "The configuration registry database is corrupt."},
    {kErrorGenFailure, "A device attached to the system is not functioning."},
};

} // namespace

std::string winErrorText(std::uint32_t code)
{
    for (const Row& row : kTexts)
        if (row.code == code)
            return row.text;
    return {};
}

std::uint32_t win32FromErrno(int error)
{
    switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case ERANGE: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorBadPathname;
    case EAGAIN:
    case ETIMEDOUT: return kErrorTimeout;
    default: return kErrorGenFailure;
    }
}

std::uint32_t lastWin32Error()
{
    return win32FromErrno(errno);
}

} // namespace zvk::platform
