/*
 * Splits paths into drive and directory, creates folder chains, and runs the launcher's login
 * loop. The constructor parses the command line once and settles the device and the target folder.
 * run() calls initDialog(), then alternates the LauncherUi login dialog with onOk() until OK
 * closes the dialog or Cancel ends it. onOk() and initDialog() set loginFailed_, failureShown_ and
 * failed_, and run() reads them to choose the exit code.
 */
#include "launcher/run_orvik.h"

#include <sys/stat.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdint>

#include "launcher/error_msg.h"
#include "platform/fs.h"
#include "platform/ui.h"

namespace zvk::launcher {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(const std::string& path)
{
    // A drive is a letter followed by a colon: "C:\x\y.exe" has one, while "1:" and "ab" do not.
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The directory part of a path without its drive, up to its last separator.
std::string directoryPart(const std::string& path)
{
    // For example, "C:\a\b.exe" gives start 2 and last 4, so the result is substr(2, 3) = "\a\". A
    // bare "b.exe" has no separator and gives an empty string.
    const std::size_t start = hasDrive(path) ? 2 : 0;
    const auto last = path.find_last_of("\\/");
    return last == std::string::npos || last < start ? std::string{} : path.substr(start, last + 1 - start);
}

// The directory made absolute against the current directory; empty when
// that cannot be done.
std::string fullPath(const std::string& dir)
{
    std::string full;
    // A leading separator means the directory is already absolute. Anything else is joined to the
    // current directory, so an empty dir yields the current directory with a trailing '/'.
    if (!dir.empty() && isSeparator(dir[0])) {
        full = dir;
    } else {
        const std::string cwd = platform::currentDirectory();
        if (cwd.empty())
            return {};
        full = cwd + "/" + dir;
    }
    // A result too long for PATH_MAX counts as failure, like a missing current directory; the
    // caller then shows box id 5.
    if (full.size() >= PATH_MAX)
        return {};
    if (!isSeparator(full.back()))
        full += '/';
    return full;
}

} // namespace

std::string folderOf(const std::string& path)
{
    // For example, "C:\a\b.exe" gives "C:" + "\a\" = "C:\a\", and "b.exe" gives an empty string.
    return (hasDrive(path) ? path.substr(0, 2) : std::string{}) + directoryPart(path);
}

bool createFolderPath(const std::string& base, const std::string& relative)
{
    std::string current = base, rest = relative;
    while (!rest.empty()) {
        // Each pass takes one level together with its trailing separator. When the separator
        // follows a colon, the drive is joined to the next level: "C:\a\" becomes a single part
        // "C:\a\".
        const auto sep = rest.find_first_of("\\/");
        std::string part;
        if (sep == std::string::npos) {
            part = rest;
        } else if (sep > 0 && rest[sep - 1] == ':') {
            const auto next = rest.find_first_of("\\/", sep + 1);
            part = next == std::string::npos ? rest : rest.substr(0, next + 1);
        } else {
            part = rest.substr(0, sep + 1);
        }
        const std::string folder = current + part;
        // EEXIST counts as success, so levels that already exist are passed over; any other mkdir
        // error stops with box id 10.
        if (::mkdir(platform::nativePath(folder).c_str(), 0777) != 0 && errno != EEXIST) {
            CErrorMsg().Show(10, "Не могу создать директорию\"" + folder + "\"", platform::MB_ICONHAND);
            return false;
        }
        current = folder;
        // rest shrinks by the part just made, so the loop ends once every level is handled.
        rest.erase(0, part.size());
    }
    return true;
}

RunOrvikDlg::RunOrvikDlg(std::vector<std::string> argv, std::string programPath, LauncherUi& ui,
                         LauncherActions& actions)
    : argv_(std::move(argv)), ui_(ui), actions_(actions), options_(parseOptions(argv_))
{
    ownProgram_ = programPath;
    ownFolder_ = folderOf(programPath);
    // Without -D and without -I, the usage box is shown and run() returns kExitUsage without
    // opening the dialog.
    if (!options_.device && !options_.installer) {
        CErrorMsg().Show(4, kUsageText, platform::MB_ICONHAND);
        usageError_ = true;
        return;
    }
    device_ = options_.device.value_or("");
    // The launcher's own folder is the default target. An -A path with a drive uses its folder as
    // written; any other path has its directory made absolute, and if that fails box 5 is shown
    // and the default is kept.
    targetFolder_ = ownFolder_;
    if (options_.app) {
        const std::string& path = options_.app->path;
        if (hasDrive(path)) {
            targetFolder_ = folderOf(path);
        } else {
            const std::string dir = directoryPart(path);
            const std::string full = fullPath(dir);
            if (full.empty()) {
                CErrorMsg().Show(5, "Синтаксическая ошибка в пути - " + dir + "!", platform::MB_ICONHAND);
            } else {
                targetFolder_ = full;
            }
        }
    }
}

bool RunOrvikDlg::initDialog()
{
    // The -L values prefill the fields the dialog shows.
    if (options_.login)
        fields_ = *options_.login;
    // The whole target folder is created level by level from an empty base. On failure
    // failureShown_ is set, so a later Cancel exits with kExitFailed.
    if (!createFolderPath("", targetFolder_)) {
        failureShown_ = true;
        return false;
    }
    // True only with -L and without -I; run() then presses OK at once, without showing the dialog
    // first.
    return options_.login && !options_.installer;
}

bool RunOrvikDlg::onOk()
{
    // The -L values count until a login with them failed; the installer
    // always takes what the dialog holds.
    const LoginValues values = !options_.login || loginFailed_ || options_.installer ? fields_ : *options_.login;
    // Cleared here so that only this attempt's outcome decides which values the next OK uses.
    loginFailed_ = false;
    try {
        actions_.login(values);
    } catch (...) {
        // Returning false keeps the dialog open, and run() shows it again. On that next OK,
        // fields_ replaces the -L values.
        loginFailed_ = true;
        failureShown_ = true;
        return false;
    }
    // After a successful login, later failures are recorded only in failed_.
    failureShown_ = false;
    try {
        actions_.createClient();
        if (options_.installer)
            actions_.runInstaller(values);
        else
            actions_.runUpdate();
    } catch (const FileException&) {
        // These steps have already shown their own message, so only the failure is noted. Any
        // other exception gets the generic box id 0.
        failed_ = true;
    } catch (std::int32_t) {
        failed_ = true;
    } catch (long) {
        failed_ = true;
    } catch (...) {
        CErrorMsg().Show(0, "Произошла неизвестная ошибка!", platform::MB_ICONHAND);
        failed_ = true;
    }
    // finish() runs after every outcome past the login, failure included, so the logout always
    // happens before the dialog closes.
    actions_.finish();
    return true;
}

int RunOrvikDlg::run()
{
    if (usageError_)
        return kExitUsage;
    bool pressOk = initDialog();
    for (;;) {
        // Cancel ends the program; after a failure that nobody answered
        // (a wrong password, a folder that cannot be made) it is a failure.
        if (!pressOk && !ui_.loginDialog(fields_))
            return failureShown_ ? kExitFailed : kExitDone;
        // Only the first pass may skip the dialog.
        pressOk = false;
        if (onOk())
            return failed_ ? kExitFailed : kExitDone;
    }
}

} // namespace zvk::launcher
