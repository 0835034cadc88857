// The launcher's command line. Every option scans the whole argument vector
// on its own, so an option is recognised wherever it stands (also among the
// arguments of -A); for each option the first matching argument counts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui.h"

namespace zvk::launcher {

struct AppOption {
    std::string path;
    bool withLogin = false;            // -A-L
    std::vector<std::string> arguments; // every argument after it
    bool operator==(const AppOption&) const = default;
};

struct LauncherOptions {
    std::optional<LoginValues> login;  // -L server;user;password
    std::optional<std::string> device; // -D
    bool subFolders = false;           // -S
    std::optional<AppOption> app;      // -A / -A-L
    bool noSelfUpdate = false;         // -NU
    bool noInstallScript = false;      // -NR
    bool installer = false;            // -I
};

LauncherOptions parseOptions(const std::vector<std::string>& argv);

// The usage text (box id 4).
extern const char* const kUsageText;

} // namespace zvk::launcher
