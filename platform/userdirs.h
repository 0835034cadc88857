// The user's folders, found in one place. Each answer is an absolute path
// without a trailing slash, or empty when it cannot be found. The user is
// the effective user (geteuid) everywhere.
#pragma once

#include <string>

namespace zvk::platform {

// $HOME, else the password database's home of the effective user.
std::string homeFolder();
// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::string configFolder();
// $XDG_STATE_HOME when absolute, else <home>/.local/state.
std::string stateFolder();
// $XDG_RUNTIME_DIR when absolute, else empty.
std::string runtimeFolder();
// A folder private to the user for temporary files: "<$TMPDIR or /tmp>/zvk-<uid>",
// created 0700 when missing; used only when it is a real folder (not a
// link), owned by the user and closed to others. Empty otherwise.
std::string privateTempFolder();
// True when `path` is a folder (not a link) owned by the effective user and
// not open to group or others.
bool isPrivateFolder(const std::string& path);
// Makes `path` and its missing parents (mode 0700 each); true when it is a
// folder afterwards.
bool makeFolders(const std::string& path, unsigned mode = 0700);

} // namespace zvk::platform
