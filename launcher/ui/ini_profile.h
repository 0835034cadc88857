// Where the launcher's windows keep small settings between runs: integers
// by section and key, and the launcher's INI file of them under the user's
// configuration directory.
#pragma once

#include <memory>
#include <string>

namespace zvk::launcher {

// The place where the list keeps its state: profile integers of a section.
class Profile {
public:
    virtual ~Profile() = default;
    virtual int getInt(const std::string& section, const std::string& key, int fallback) = 0;
    virtual void setInt(const std::string& section, const std::string& key, int value) = 0;
};

// The launcher's profile: the INI file `name` under the user's configuration
// directory ($XDG_CONFIG_HOME/zvk, else ~/.config/zvk).
std::unique_ptr<Profile> makeIniProfile(const std::string& name);

} // namespace zvk::launcher
