// Files that must not be lost: whole-file reads with a size limit, whole-file
// replacement through a temporary file, and an exclusive lock held on a
// separate lock file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/atomicfile.h"

namespace zvk::platform {

enum class ReadResult { Ok, Missing, TooLarge, Failed };

// Reads the whole file into `out`. A file of `limit` bytes or more is not
// read (TooLarge); one that does not exist is Missing.
ReadResult readWholeFile(std::string_view path, std::string& out, std::uint64_t limit);

// Writes `bytes` in place of the file at `path` through the atomic writer
// (writeFileAtomically): a reader sees the old file or the new one and
// never a part. A new file gets `newMode`; a rewritten one keeps the old
// file's permission bits. False (errno set) when a step failed: the old file
// is then untouched and no temporary file is left.
bool replaceFile(std::string_view path, std::string_view bytes, unsigned newMode = 0600);

// Moves the file at `path` aside to "<path>.bad.<seconds since 1970>" (with
// a counter behind when that name is taken). Returns the new name, or empty
// when it could not be moved.
std::string moveAside(std::string_view path);

// The lock file of a read-modify-write: FileLock (platform/atomicfile.h)
// under the name its first users knew.
using ExclusiveFileLock = FileLock;

} // namespace zvk::platform
