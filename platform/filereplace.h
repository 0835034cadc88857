// Files that must not be lost: whole-file reads with a size limit, whole-file
// replacement through a temporary file, and an exclusive lock held on a
// separate lock file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::platform {

enum class ReadResult { Ok, Missing, TooLarge, Failed };

// Reads the whole file into `out`. A file of `limit` bytes or more is not
// read (TooLarge); one that does not exist is Missing.
ReadResult readWholeFile(std::string_view path, std::string& out, std::uint64_t limit);

// Writes `bytes` in place of the file at `path`: into a new temporary file in
// the same folder, flushed to the device, then renamed over the old one, so
// that a reader sees the old file or the new one and never a part. A new file
// gets `newMode`; a rewritten one keeps the old file's permission bits.
// False (errno set) when a step failed: the old file is then untouched and
// no temporary file is left.
bool replaceFile(std::string_view path, std::string_view bytes, unsigned newMode = 0600);

// Moves the file at `path` aside to "<path>.bad.<seconds since 1970>" (with
// a counter behind when that name is taken). Returns the new name, or empty
// when it could not be moved.
std::string moveAside(std::string_view path);

// An exclusive lock on a lock file, from construction to destruction. flock,
// not fcntl: an fcntl lock is dropped by any close of the file in the
// process, a flock only with its own descriptor. The lock file is created
// (mode 0600) when missing and is never renamed, so every process locks the
// same file whatever happens to the file it guards.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(std::string_view lockPath);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace zvk::platform
