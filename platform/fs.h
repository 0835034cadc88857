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
    kOpenWrite = 1, // write only
    kOpenReadWrite = 2,
    kOpenCreate = 4, // create when missing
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
// Places.
std::string programPath();      // the running program's file (/proc/self/exe)
std::string programDirectory(); // its directory, no trailing slash
std::string windowsDirectory(); // "/etc"
std::string currentDirectory();

} // namespace zvk::platform
