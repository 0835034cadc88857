// The launcher's windows behind one interface, with three back-ends: real
// windows (FLTK), the console and a script for tests. The back-end follows
// the message-box seam's choice (ZVK_UI, or a display when one can be
// opened). The windows' logic lives in toolkit-free controllers
// (ProgressBar, ProgressCtrlX, TListCtrl); a back-end only shows them.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace zvk::launcher {

class ProgressBar;
class ProgramsList;

struct LoginValues {
    std::string server, user, password;
    bool operator==(const LoginValues&) const = default;
};

class LauncherUi {
public:
    virtual ~LauncherUi() = default;

    // The login dialog ("Введите пароль"), filled with `values`. True on OK
    // with the values entered; false on Cancel (the console answers Cancel at
    // the end of its input).
    virtual bool loginDialog(LoginValues& values) = 0;

    // The progress window: shown, changed (status text or a bar), closed.
    virtual void progressShown(ProgressBar& window) = 0;
    virtual void progressChanged(ProgressBar& window) = 0;
    virtual void progressClosed(ProgressBar& window) = 0;

    // The folder browser: the folder chosen, nothing on Cancel.
    virtual std::optional<std::string> browseFolder(const std::string& title, const std::string& start) = 0;

    // Whether the Shift key is held down at this moment.
    virtual bool shiftPressed() = 0;

    // The About box (modal).
    virtual void aboutBox() = 0;

    // The installer window over `dialog`: the user changes its folder, login
    // and check marks (its handlers do the buttons). True on OK, false on
    // Cancel; a back-end without this window answers Cancel.
    virtual bool installerDialog(ProgramsList& dialog)
    {
        (void)dialog;
        return false;
    }
};

// The back-end for this process: the one the message-box seam uses.
std::unique_ptr<LauncherUi> makeLauncherUi();

// The console back-end reading `in` (stdin when null) and writing progress to
// stderr.
std::unique_ptr<LauncherUi> makeConsoleUi(std::FILE* in = nullptr);

// The texts of the About box.
constexpr const char* kAboutCaption = "About RunOrvik";
constexpr const char* kAboutText = "RunOrvik Version 1.0";
// The caption of the login dialog.
constexpr const char* kLoginCaption = "Введите пароль";

} // namespace zvk::launcher
