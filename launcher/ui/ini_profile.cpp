/*
 * Keeps integer settings in one INI file: IniProfile reads and writes single keys on a fixed path
 * through the rm_ini calls, and makeIniProfile picks that path from the environment.
 */
#include "launcher/ui/ini_profile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/system.h"
#include "zkrm32.h"

namespace zvk::launcher {

namespace {

class IniProfile : public Profile {
public:
    explicit IniProfile(std::string path) : path_(std::move(path)) {}

    int getInt(const std::string& section, const std::string& key, int fallback) override
    {
        char buffer[32] = {};
        // A nonzero result is taken as a miss; a value that does not start with an integer also
        // gives the fallback.
        if (rm_iniGetPrivate(section.c_str(), key.c_str(), buffer, sizeof buffer, 0, path_.c_str()) != 0)
            return fallback;
        int value = 0;
        return std::sscanf(buffer, "%d", &value) == 1 ? value : fallback;
    }

    void setInt(const std::string& section, const std::string& key, int value) override
    {
        std::error_code ignored;
        // Errors creating the folder are dropped, and the write is tried anyway.
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
        rm_iniSetPrivate(section.c_str(), key.c_str(), std::to_string(value).c_str(), path_.c_str());
    }

private:
    std::string path_;
};

} // namespace

std::unique_ptr<Profile> makeIniProfile(const std::string& name)
{
    const auto config = platform::getEnv("XDG_CONFIG_HOME");
    const auto home = platform::getEnv("HOME");
    // Example: HOME=/home/u and no XDG_CONFIG_HOME, with name p.ini, give
    // /home/u/.config/zvk/p.ini.
    const std::string dir = config && !config->empty() ? *config : home ? *home + "/.config" : std::string(".");
    return std::make_unique<IniProfile>(dir + "/zvk/" + name);
}

} // namespace zvk::launcher
