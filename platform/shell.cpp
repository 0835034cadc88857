#include "platform/shell.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "platform/system.h"

namespace zvk::platform {

std::string homeDirectory()
{
    if (const auto home = getEnv("HOME"); home && !home->empty())
        return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string desktopDirectory()
{
    const std::string home = homeDirectory();
    const auto config = getEnv("XDG_CONFIG_HOME");
    const std::string dirs = (config && !config->empty() ? *config : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        // XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path, in quotes.
        const std::string key = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME"))
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home + "/Desktop";
}

} // namespace zvk::platform
