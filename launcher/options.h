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
    bool withLogin = false;             // -A-L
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

// The index of the argument that -L takes its values from (the first that
// reads as one), when there is one.
std::optional<std::size_t> loginArgumentIndex(const std::vector<std::string>& argv);

// The usage text (box id 4).
extern const char* const kUsageText;

// True when an argument after the program name is "--help".
bool wantsHelp(const std::vector<std::string>& argv);
// What "RunOrvik --help" prints on standard output: the options, the
// environment the launcher reads and its exit codes.
std::string helpText();

} // namespace zvk::launcher
