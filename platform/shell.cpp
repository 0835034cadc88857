/*
 * Finds the user's home and desktop folders: the home falls back to the root folder when none is
 * known, and the desktop comes from the XDG_DESKTOP_DIR line of user-dirs.dirs, else from Desktop
 * under the home.
 */
#include "platform/shell.h"

#include <fstream>

#include "platform/userdirs.h"

namespace zvk::platform {

std::string homeDirectory()
{
    const std::string home = homeFolder();
    return home.empty() ? std::string("/") : home;
}

std::string desktopDirectory()
{
    const std::string home = homeDirectory();
    const std::string config = configFolder();
    const std::string dirs = (config.empty() ? home + "/.config" : config) + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        // XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path, in quotes.
        const std::string key = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Only a leading $HOME is expanded: "$HOME/Work" with home /home/u gives /home/u/Work,
        // while a value that stays relative or empty is skipped and the next line is read.
        if (value.starts_with("$HOME"))
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home + "/Desktop";
}

} // namespace zvk::platform
