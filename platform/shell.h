// Places of the user's desktop session.
#pragma once

#include <string>

namespace zvk::platform {

// The user's home folder ($HOME, else the password database); no trailing
// slash.
std::string homeDirectory();

// The XDG desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in the user's
// configuration folder, else ~/Desktop; no trailing slash.
std::string desktopDirectory();

} // namespace zvk::platform
