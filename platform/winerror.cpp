/*
 * Maps errno values onto WinError codes and gives English texts for some codes, using two small
 * tables scanned in order. win32FromErrno and fileFailureOf both look up kErrnoRows through
 * errnoRow, so one row decides both the code and the file-write failure for an errno.
 * lastWin32Error applies the mapping to the current errno. startErrorCode narrows the mapping for
 * failed program starts: it looks at the program's folder to tell a missing folder from a missing
 * file.
 */
#include "platform/winerror.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>

namespace zvk::platform {

namespace {

// One code and its text in kTexts.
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

// errno values, the code each maps to, and what a failed file write reads
// as to the user. An errno not listed is kErrorGenFailure, FileFailure::Generic.
struct ErrnoRow {
    int error;
    std::uint32_t code;
    // The default initializer lets a row give only errno and code, as most rows do.
    FileFailure failure = FileFailure::Generic;
};

// Several errno values share a code. EACCES, EPERM and EROFS all give kErrorAccessDenied, while
// ENOSPC, EFBIG and EDQUOT share kErrorGenFailure but are told apart by DiskFull.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied, FileFailure::AccessDenied},
    {EPERM, kErrorAccessDenied, FileFailure::AccessDenied},
    {EROFS, kErrorAccessDenied, FileFailure::AccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {ENOEXEC, kErrorBadFormat},
    {EBUSY, kErrorSharingViolation, FileFailure::AccessDenied},
    {ETXTBSY, kErrorSharingViolation, FileFailure::AccessDenied},
    {EEXIST, kErrorAlreadyExists},
    {EINVAL, kErrorInvalidParameter},
    {ERANGE, kErrorInvalidParameter},
    {ENAMETOOLONG, kErrorBadPathname},
    {EAGAIN, kErrorTimeout},
    {ETIMEDOUT, kErrorTimeout},
    {ENOSPC, kErrorGenFailure, FileFailure::DiskFull},
    {EFBIG, kErrorGenFailure, FileFailure::DiskFull},
    {EDQUOT, kErrorGenFailure, FileFailure::DiskFull},
};

// A linear scan that returns the first row matching the errno, or null when none does.
const ErrnoRow* errnoRow(int error)
{
    for (const ErrnoRow& row : kErrnoRows)
        if (row.error == error)
            return &row;
    return nullptr;
}

} // namespace

std::string winErrorText(std::uint32_t code)
{
    // Linear scan; a code with no row yields an empty string, not a generic text.
    for (const Row& row : kTexts)
        if (row.code == code)
            return row.text;
    return {};
}

std::uint32_t win32FromErrno(int error)
{
    // Zero is handled before the lookup, because no row lists errno 0.
    if (error == 0)
        return kErrorSuccess;
    const ErrnoRow* row = errnoRow(error);
    // An errno with no row, for example EIO, becomes kErrorGenFailure.
    return row ? row->code : kErrorGenFailure;
}

// Reads errno at the moment of the call, so it must run before anything else that could change
// errno.
std::uint32_t lastWin32Error() { return win32FromErrno(errno); }

std::uint32_t startErrorCode(int error, const std::string& path)
{
    switch (error) {
    // ENOENT may mean the program or its folder is missing; the parent is checked to choose
    // between them.
    case ENOENT: {
        const auto slash = path.find_last_of('/');
        // A path without a slash, or one whose only slash is the first character as in "/prog",
        // skips the folder check and reads as file not found.
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            // For "/opt/x/run" with "/opt/x" missing, or with "/opt/x" being a plain file, the
            // result is kErrorPathNotFound.
            if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return kErrorPathNotFound;
        }
        return kErrorFileNotFound;
    }
    // These five keep the general errno mapping.
    case ENOTDIR:
    case ENOEXEC:
    case EACCES:
    case EPERM:
    case ENOMEM:
        return win32FromErrno(error);
    default:
        // Every other errno of a failed start, EIO for example, reads as a missing file here, not
        // as kErrorGenFailure.
        return kErrorFileNotFound;
    }
}

FileFailure fileFailureOf(int error)
{
    const ErrnoRow* row = errnoRow(error);
    // An unlisted errno, or a listed row without a failure kind such as ENOENT, reads as Generic.
    return row ? row->failure : FileFailure::Generic;
}

} // namespace zvk::platform
