// The launcher's main dialog (CRunOrvikDlg) without a toolkit: reads the
// command line, asks for (or is given) server, user and password, and on OK
// logs in and runs the update or, with -I, the installer window. The window
// itself is the LauncherUi's login dialog; the steps after OK are the
// LauncherActions.
#pragma once

#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/ui/launcher_ui.h"

namespace zvk::launcher {

// Exit codes of the launcher.
enum ExitCode : int {
    kExitDone = 0,   // a completed run, or Cancel before any failure
    kExitUsage = 1,  // the command line lacks -D (and -I)
    kExitFailed = 2, // a failure message ended the run, or Cancel after one
};

// A file failure during the update; the message has been shown.
struct FileException {
    std::string path;
};

// What OK does after the dialog: each step may throw. login() throws when
// the login fails (its message shown); createClient(), runUpdate() and
// runInstaller() throw a FileException or an int32_t status after their own
// message, anything else for an unexpected failure. finish() logs out and
// drops the client.
class LauncherActions {
public:
    virtual ~LauncherActions() = default;
    virtual void login(const LoginValues& values) = 0;
    virtual void createClient() = 0;
    virtual void runUpdate() = 0;
    virtual void runInstaller(const LoginValues& values) = 0;
    virtual void finish() = 0;
};

class RunOrvikDlg {
public:
    // `argv` is the argument vector, `programPath` the launcher's own file
    // as captured at start (argv[0] may be a bare name).
    RunOrvikDlg(std::vector<std::string> argv, std::string programPath, LauncherUi& ui, LauncherActions& actions);

    // Runs the dialog to its end; returns the exit code.
    int run();

    const LauncherOptions& options() const { return options_; }
    const std::string& targetFolder() const { return targetFolder_; }
    const std::string& device() const { return device_; }
    // The self-update's folder and program (the -NU object).
    const std::string& ownFolder() const { return ownFolder_; }
    const std::string& ownProgram() const { return ownProgram_; }
    bool usageError() const { return usageError_; }

private:
    bool initDialog();
    // The OK handler; true when the dialog closes.
    bool onOk();

    std::vector<std::string> argv_;
    LauncherUi& ui_;
    LauncherActions& actions_;
    LauncherOptions options_;
    std::string targetFolder_, device_, ownFolder_, ownProgram_;
    LoginValues fields_;
    bool usageError_ = false;
    bool loginFailed_ = false;
    bool failed_ = false;
    // A failure message was shown and no login has succeeded since.
    bool failureShown_ = false;
};

// Creates each missing level of base + relative ("Не могу создать
// директорию" with the folder, box id 10, on failure).
bool createFolderPath(const std::string& base, const std::string& relative);

// The folder (with its trailing separator) of a path: drive and directory.
std::string folderOf(const std::string& path);

} // namespace zvk::launcher
