// Files that must not be lost: whole-file reads with a size limit, and a
// damaged file moved aside. Writing goes through platform/atomicfile.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::platform {

enum class ReadResult { Ok, Missing, TooLarge, Failed };

// Reads the whole file into `out`. A file of `limit` bytes or more is not
// read (TooLarge); one that does not exist is Missing.
ReadResult readWholeFile(std::string_view path, std::string& out, std::uint64_t limit);

// Moves the file at `path` aside to "<path>.bad.<seconds since 1970>" (with
// a counter behind when that name is taken). Returns the new name, or empty
// when it could not be moved.
std::string moveAside(std::string_view path);

} // namespace zvk::platform
