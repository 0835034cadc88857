// The one errno mapping, as each of its readers sees it. The three headers
// are included together on purpose: they once defined the same names.
#include "platform/winerror.h"

#include "platform/dirtree.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

using namespace zvk::platform;

// One row per errno, with what each of the three readers must return for it.
struct Case {
    int error;
    std::uint32_t code;      // win32FromErrno
    // For "/bin/program", whose folder exists, only ENOENT, ENOTDIR, EACCES, EPERM, ENOMEM and
    // ENOEXEC keep their own code. Every other errno in the table gives 2.
    std::uint32_t startCode; // startErrorCode of a program whose folder exists
    FileFailure failure;     // fileFailureOf
};

// The last row shows that errno 0 maps to code 0 and to the generic failure, yet still starts as
// code 2.
constexpr Case kCases[] = {
    {ENOENT, 2, 2, FileFailure::Generic},
    {ENOTDIR, 3, 3, FileFailure::Generic},
    {EACCES, 5, 5, FileFailure::AccessDenied},
    {EPERM, 5, 5, FileFailure::AccessDenied},
    {EROFS, 5, 2, FileFailure::AccessDenied},
    {EBUSY, 32, 2, FileFailure::AccessDenied},
    {ETXTBSY, 32, 2, FileFailure::AccessDenied},
    {ENOMEM, 8, 8, FileFailure::Generic},
    {ENOEXEC, 11, 11, FileFailure::Generic},
    {EBADF, 6, 2, FileFailure::Generic},
    {EEXIST, 183, 2, FileFailure::Generic},
    {EINVAL, 87, 2, FileFailure::Generic},
    {ERANGE, 87, 2, FileFailure::Generic},
    {ENAMETOOLONG, 161, 2, FileFailure::Generic},
    {EAGAIN, 1460, 2, FileFailure::Generic},
    {ETIMEDOUT, 1460, 2, FileFailure::Generic},
    {ENOSPC, 31, 2, FileFailure::DiskFull},
    {EFBIG, 31, 2, FileFailure::DiskFull},
    {EDQUOT, 31, 2, FileFailure::DiskFull},
    {EIO, 31, 2, FileFailure::Generic},
    {0, 0, 2, FileFailure::Generic},
};

TEST(ErrnoMapping, EachReaderOfTheOneTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(win32FromErrno(c.error), c.code);
        EXPECT_EQ(startErrorCode(c.error, "/bin/program"), c.startCode);
        EXPECT_EQ(fileFailureOf(c.error), c.failure);
    }
    // lastWin32Error reads the current errno, so ENOTDIR must give 3, as in the table.
    errno = ENOTDIR;
    EXPECT_EQ(lastWin32Error(), 3u);
}

TEST(ErrnoMapping, AProgramMissingWithItsFolderIsAPathNotFound)
{
    // This folder must not exist. The assert stops the test rather than let a stray folder turn
    // the path-not-found cases into file-not-found.
    const auto folder = std::filesystem::temp_directory_path() / "zvk-no-such-folder-8e1c";
    const std::string nowhere = (folder / "program").string();
    ASSERT_FALSE(std::filesystem::exists(folder));
    // For ENOENT, an existing folder gives file not found. A missing folder, or a folder part that
    // is a file, gives path not found. A bare name with no folder part gives file not found.
    EXPECT_EQ(startErrorCode(ENOENT, "/bin/program"), kErrorFileNotFound);
    EXPECT_EQ(startErrorCode(ENOENT, nowhere), kErrorPathNotFound);
    EXPECT_EQ(startErrorCode(ENOENT, "/etc/passwd/program"), kErrorPathNotFound) << "the folder is a file";
    EXPECT_EQ(startErrorCode(ENOENT, "program"), kErrorFileNotFound) << "no folder named";
}

} // namespace
