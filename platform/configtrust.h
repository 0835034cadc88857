// Whether a configuration file found by search may be used, decided on the
// descriptor its bytes are read from.
#pragma once

#include <string>
#include <string_view>

namespace zvk::platform {

enum class ConfigTrust {
    Trusted,    // may be used (its bytes were read when asked for)
    Untrusted,  // another user's, writable by others, or a link: named on stderr
    Missing,    // nothing at the path
    Unreadable, // there, but not a regular file, or it cannot be opened or read
};

// Opens the file at `path` for reading without following a link in its
// place (and without waiting on a FIFO) and checks the open descriptor: it
// may be read as configuration when it is owned by the effective user or by
// root and neither its group nor others may write it (as ssh treats its
// files). A file that fails the test, or a symbolic link in the file's
// place, is named on standard error with the reason. When the file is
// trusted and `text` is not null, its bytes are read from that same
// descriptor into *text, so that a file swapped in after the check is never
// the one read.
ConfigTrust readTrustedConfigFile(std::string_view path, std::string* text = nullptr);

} // namespace zvk::platform
