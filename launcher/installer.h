// Installer mode (ProgramsList, "Установка программ"): lists the programs
// that the server offers, copies the launcher into the installation folder
// and creates shortcuts as .desktop files: one that starts the launcher in
// installer mode and one per chosen program, each on the desktop and in the
// installation folder. The files carry the login, so they are private to
// the user (mode 0700).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/list_ctrl.h"
#include "launcher/xtrun_service.h"

namespace zvk::launcher {

class UpdateEngine;

inline constexpr const char kInstallerCaption[] = "Установка программ";
inline constexpr const char kInstallerShortcut[] = "Орвик - установщик";
inline constexpr const char kShortcutExtension[] = ".desktop";

// One shortcut.
struct DesktopEntry {
    std::string name;                 // shown name
    std::vector<std::string> command; // program and arguments
    std::string workingFolder;        // empty: none
    std::string icon;                 // empty: none
};

// The Exec value of a command: every argument in double quotes, with '"',
// '`', '$' and '\' escaped, '%' doubled, and the string escapes of the
// format applied, so that each argument reads back as it was.
std::string desktopExec(const std::vector<std::string>& command);
// The whole file.
std::string desktopFileText(const DesktopEntry& entry);
// Writes the file at `path` (mode 0700), replacing one there.
bool writeDesktopFile(const std::string& path, const DesktopEntry& entry);

class ProgramsList {
public:
    // Column titles and widths of the list.
    static constexpr int kColumns = 4;

    ProgramsList(LoginValues login, XtRunService& client, UpdateEngine& engine, LauncherUi& ui);

    // Fills the list from function 3 (a failure shows its message and leaves
    // the list empty); the folder becomes ~/Orvik590.
    void initDialog();
    // Runs the dialog until it closes: OK that made the shortcuts, or Cancel
    // (which throws an int32_t status after a failure message).
    void run();

    // The handlers.
    void checkAll(bool checked);
    void browse();
    // OK: false when the dialog stays open (no folder, or no launcher to
    // point the shortcuts at: the server offers none).
    bool createShortcuts();

    TListCtrl list;
    std::string folder;                 // edit 1011
    LoginValues login;                  // edits 1003 to 1005
    std::vector<ShortcutInfo> programs; // the reply, by index
    std::vector<std::string> created;   // the shortcut files written, in order

private:
    XtRunService& client_;
    UpdateEngine& engine_;
    LauncherUi& ui_;
    bool failed_ = false;
};

// A free shortcut name on the desktop: name, name1, name2, ... + ".desktop".
std::string freeShortcutName(const std::string& desktop, const std::string& name);

} // namespace zvk::launcher
