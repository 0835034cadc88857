// RunOrvik: the launcher program. The dialog and its logic live in
// zvk_launcher; this file only wires the process to it.
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/run_orvik.h"
#include "launcher/ui/launcher_ui.h"
#include "platform/fs.h"

namespace {

// Login, file service and update are not part of this program yet: a login
// fails, and the dialog stays open for Cancel.
class PendingActions : public zvk::launcher::LauncherActions {
public:
    void login(const zvk::launcher::LoginValues&) override
    {
        throw std::runtime_error("login is not available");
    }
    void createClient() override {}
    void runUpdate() override {}
    void runInstaller(const zvk::launcher::LoginValues&) override {}
    void finish() override {}
};

} // namespace

int main(int argc, char** argv)
{
    // The program's own path, captured before anything can change the
    // current directory (argv[0] may be a bare name).
    const std::string programPath = zvk::platform::programPath();
    std::vector<std::string> args(argv, argv + argc);
    auto ui = zvk::launcher::makeLauncherUi();
    PendingActions actions;
    zvk::launcher::RunOrvikDlg dialog(std::move(args), programPath, *ui, actions);
    return dialog.run();
}
