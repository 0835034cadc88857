// The original platform's system error codes: their texts, for the codes
// this client reports (a small table: there is no system message catalogue
// here), and the one mapping of errno values onto them.
#pragma once

#include <cstdint>
#include <string>

namespace zvk::platform {

// Error codes of the original platform that the client uses.
enum WinError : std::uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorBadFormat = 11,
    kErrorOutOfMemory = 14,
    kErrorSharingViolation = 32,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorModNotFound = 126,
    kErrorAlreadyExists = 183,
    kErrorMoreData = 234,
    kErrorNoMoreItems = 259,
    kErrorTimeout = 1460,
    kErrorBadPathname = 161,
    kErrorRegistryCorrupt = 1015,
    kErrorGenFailure = 31,
};

// The system's text for `code`, one line, without CR or LF; empty when the
// table has no text for it.
std::string winErrorText(std::uint32_t code);

// The original platform's code for an errno value (kErrorGenFailure for one
// without a closer match).
std::uint32_t win32FromErrno(int error);
// The thread's last error in the original platform's codes: errno mapped.
std::uint32_t lastWin32Error();

// The code of a failed start of the program `path` (errno of the start):
// ENOENT is kErrorPathNotFound when the program's folder is missing, else
// kErrorFileNotFound; ENOTDIR, ENOEXEC, EACCES, EPERM and ENOMEM map as
// above; any other errno reads as kErrorFileNotFound.
std::uint32_t startErrorCode(int error, const std::string& path);

// Why writing a file failed, from the errno of the failure.
enum class FileFailure { Generic, DiskFull, AccessDenied };
FileFailure fileFailureOf(int error);

} // namespace zvk::platform
