// The scripted back-end of the launcher's windows, for tests: records every
// call and answers from queues (an empty queue answers Cancel, no folder and
// no Shift key).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui.h"

namespace zvk::launcher {

class ScriptUi : public LauncherUi {
public:
    // Every call, oldest first: "login <server>;<user>;<password>",
    // "progress shown", "progress <status>|<top pos>/<top upper>|<bottom pos>/<bottom upper>",
    // "progress closed", "browse <title>|<start>", "shift", "about", "installer".
    std::vector<std::string> calls;
    std::deque<std::optional<LoginValues>> logins; // nullopt: Cancel
    std::deque<std::optional<std::string>> folders;
    std::deque<bool> shift;
    // Each installer window runs the next action (which may press the
    // dialog's buttons) and answers what it returns; none left: Cancel.
    std::deque<std::function<bool(ProgramsList&)>> installer;

    bool loginDialog(LoginValues& values) override;
    void progressShown(ProgressBar& window) override;
    void progressChanged(ProgressBar& window) override;
    void progressClosed(ProgressBar& window) override;
    std::optional<std::string> browseFolder(const std::string& title, const std::string& start) override;
    bool shiftPressed() override;
    void aboutBox() override;
    bool installerDialog(ProgramsList& dialog) override;
};

} // namespace zvk::launcher
