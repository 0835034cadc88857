// Rules of the update engine that need no files: which server file counts
// as unchanged, and which names from the server may be used on disk.
#pragma once

#include <string>
#include <string_view>

#include "launcher/xtrun_records.h"

namespace zvk::launcher {

// CompareFileInfo: 0 when the local file counts as the same as the server's,
// 1 when it differs. Names are compared without regard to ASCII case; equal
// sizes and a time within 30 s, or within 30 s of one hour apart, or a server
// time of 0, count as the same.
int CompareFileInfo(const FileInfo& local, const FileInfo& server);

// The difference of the two times in whole seconds (for the Shift box).
long long timeDifference(const FileInfo& local, const FileInfo& server);

// A relative path from the server that may be joined to a local folder: not
// empty, not absolute, no drive, no empty, "." or ".." component, no
// control character. Components are separated by '\' or '/'; one trailing
// separator is allowed when `trailingSeparator` is true.
bool safeRelativePath(std::string_view path, bool trailingSeparator = false);

// A single file name: a safe relative path of one component.
bool safeFileName(std::string_view name);

// A listed file that may be used: every field terminated, a safe name, a
// safe (or empty) sub-folder, and a relative path equal to sub-folder + '\' +
// name (just the name in the root), separators compared as one.
bool safeFileEntry(const FileInfo& info);

// The relative path built from the listing's sub-folder and name, with '/'.
std::string localRelativePath(const FileInfo& info);

} // namespace zvk::launcher
