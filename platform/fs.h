// Files, paths and places. The system builds paths with backslashes; every
// path is turned into the native form here, at the boundary to the OS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::platform {

// Every backslash becomes a slash.
std::string nativePath(std::string_view path);

// Open flags, independent of the OS.
enum OpenFlags : unsigned {
    kOpenRead = 0,
    kOpenWrite = 1,      // write only
    kOpenReadWrite = 2,
    kOpenCreate = 4,     // create when missing
    kOpenTruncate = 8,
    kOpenAppendPos = 16, // position at the end after opening
};
enum class Share { Compat, Any, DenyWrite };

// Returns a handle (>= 0) or -1; errno is left as the OS set it. Every open
// through here honours the share modes of the others, in this process and
// in any other: an open with write access fails (EACCES, nothing truncated)
// while another handle denies writers, and an open that denies writers
// fails while another handle has write access.
int fileOpen(std::string_view path, unsigned flags, Share share);
// Creates a new file of a unique name in directory (empty: the current
// one), the name beginning with prefix, for writing; the permissions are
// those of any new file. Returns the handle and sets path, or -1.
int fileCreateUnique(std::string_view directory, std::string_view prefix, std::string& path);
int fileClose(int handle);
// Read and write loop over interruptions; they return the bytes moved or -1.
std::int64_t fileRead(int handle, void* buffer, std::size_t count);
std::int64_t fileWrite(int handle, const void* buffer, std::size_t count);
// Absolute seek; returns the new position or -1.
std::int64_t fileSeek(int handle, std::int64_t offset);
// The handle's current position.
std::int64_t fileTell(int handle);
// 0 on success, -1 on failure (errno set).
int fileRemove(std::string_view path);
// Replaces newPath atomically when both lie on one file system.
int fileRename(std::string_view oldPath, std::string_view newPath);
bool fileExists(std::string_view path);
bool lastErrorWasAccessDenied();
// True when both paths name one existing file (same device and inode), so
// that "a" and "./a" are recognised as the same file.
bool sameFile(std::string_view a, std::string_view b);
// Flushes the handle's data to the device; 0 on success.
int fileSync(int handle);
// Creates a new file in `directory` (empty: the current one) named
// `prefix` and six characters that make the name one nobody else has
// taken, open for reading and writing with mode 0600; its path goes to
// *path. Returns the handle or -1.
int fileCreateTemp(std::string_view directory, std::string_view prefix, std::string* path);
// Gives the open file the permission bits of the file at path (when that
// exists), so that a file rewritten through a temporary copy keeps them.
void copyPermissions(std::string_view fromPath, int toHandle);

// An exclusive lock on a directory, held from construction to destruction
// and waited for; processes that rewrite files of one directory through a
// temporary file take it so that one does not replace what another has
// just written. Where the file system has no such lock, none is held.
class DirectoryLock {
public:
    explicit DirectoryLock(std::string_view directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

// Places.
std::string programPath();       // the running program's file (/proc/self/exe)
std::string programDirectory();  // its directory, no trailing slash
std::string windowsDirectory();  // "/etc"
std::string currentDirectory();

} // namespace zvk::platform
