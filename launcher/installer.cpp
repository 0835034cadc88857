/*
 * Runs installer mode. ProgramsList fills its list from the server's program listing and keeps
 * each row's index into the reply as the row's user data. On OK, createShortcuts makes the
 * installation folder and, unless that folder is already the launcher's own, copies the launcher
 * there through the update engine; it then writes the .desktop files. desktopExec quotes the
 * command, escapeValue applies the string escapes, desktopFileText assembles the keys and
 * writeDesktopFile replaces the file with mode 0700. run repeats the dialog until an OK succeeds,
 * and turns a Cancel after a failed OK into a thrown status.
 */
#include "launcher/installer.h"

#include <sys/stat.h>

#include "launcher/error_msg.h"
#include "launcher/file_rules.h"
#include "launcher/run_orvik.h"
#include "launcher/update_engine.h"
#include "platform/dirtree.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "zkadm32.h"

namespace zvk::launcher {

namespace {

// Turns every '\' into '/' and makes sure there is one trailing '/', so a file name can be
// appended directly; "a\b" becomes "a/b/", and an empty string becomes "/".
std::string withSlash(std::string folder)
{
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string slashes(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The string escapes of a desktop-entry value.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    // A leading space is written as "\s" so that the value keeps it when the entry is read back.
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

bool offered(const ShortcutInfo& p)
{
    // Only listings whose name and device are single components and whose program is a safe
    // relative path are shown; the device and program later become parts of paths under the
    // installation folder.
    return p.terminated && safeFileName(p.name) && safeFileName(p.device) && safeRelativePath(p.program);
}

} // namespace

// Each argument is quoted and escaped first, then the whole line goes through escapeValue, so
// backslashes are doubled twice. For example, the argument a"b becomes "a\"b" and then "a\\"b" in
// the file. An empty command gives an empty Exec value.
std::string desktopExec(const std::vector<std::string>& command)
{
    std::string exec;
    for (const auto& argument : command) {
        if (!exec.empty())
            exec += ' ';
        exec += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                exec += '\\';
            // '%' is doubled so that it is not taken as a field code.
            if (c == '%')
                exec += '%';
            exec += c;
        }
        exec += '"';
    }
    return escapeValue(exec);
}

std::string desktopFileText(const DesktopEntry& entry)
{
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + escapeValue(entry.name) + "\n";
    text += "Exec=" + desktopExec(entry.command) + "\n";
    // Path and Icon are written only when set; the installer shortcut has neither.
    if (!entry.workingFolder.empty())
        text += "Path=" + escapeValue(entry.workingFolder) + "\n";
    if (!entry.icon.empty())
        text += "Icon=" + escapeValue(entry.icon) + "\n";
    text += "Terminal=false\n";
    return text;
}

bool writeDesktopFile(const std::string& path, const DesktopEntry& entry)
{
    const std::string text = desktopFileText(entry);
    platform::FileReplacement file(path);
    // The mode is set before open, so the file that carries the login is never readable by others.
    // Open, write and commit run in that order and stop at the first failure, which gives false.
    file.setMode(0700);
    return file.open() && file.write(text.data(), text.size()) && file.commit(0);
}

std::string freeShortcutName(const std::string& desktop, const std::string& name)
{
    std::string candidate = name + kShortcutExtension;
    // Only the desktop folder is checked for a free name, counting from 1: "name.desktop", then
    // "name1.desktop" and so on. The same name is then used in the installation folder, where an
    // existing file is replaced.
    for (unsigned n = 1; platform::fileFacts(withSlash(desktop) + candidate); ++n)
        candidate = name + std::to_string(n) + kShortcutExtension;
    return candidate;
}

// The client, engine and UI are held by reference and must outlive this object.
ProgramsList::ProgramsList(LoginValues values, XtRunService& client, UpdateEngine& engine, LauncherUi& ui)
    : login(std::move(values)), client_(client), engine_(engine), ui_(ui)
{}

void ProgramsList::initDialog()
{
    // The folder is set before the listing is requested, so it stays filled even when the request
    // fails.
    folder = platform::homeDirectory() + "/Orvik590";
    list.insertColumn(0, "Имя", 0, 120);
    list.insertColumn(1, "Путь", 0, 200);
    list.insertColumn(2, "Исполняемый модуль", 0, 200);
    list.insertColumn(3, "Примечание к программе", 0, 200);
    std::vector<ShortcutInfo> reply;
    const std::int16_t status = client_.ListPrograms(reply);
    if (status != 0) {
        char info[100] = {};
        s_errinfo(status, info, sizeof info, 0);
        CErrorMsg().Show(7, "Ошибка получения списка программ " + std::to_string(status) + ": " + info,
                         platform::MB_ICONHAND);
        return;
    }
    // programs is replaced only after a successful reply; a failure leaves it and the list empty.
    programs = std::move(reply);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const ShortcutInfo& p = programs[i];
        if (!offered(p))
            continue; // a name that could leave the installation folder
        const int row = list.insertItem(list.itemCount(), "");
        list.setItemText(row, 0, p.name);
        list.setItemText(row, 2, p.program);
        list.setItemText(row, 1, p.device);
        list.setItemText(row, 3, p.note);
        // The user data is the index into programs, counted over the whole reply, so it stays
        // valid when earlier listings were skipped.
        list.setItemUserData(row, static_cast<std::uint32_t>(i));
    }
}

void ProgramsList::run()
{
    initDialog();
    while (ui_.installerDialog(*this))
        if (createShortcuts())
            return;
    // Cancel after a failure ends the run as failed.
    if (failed_)
        throw std::int32_t{-1};
}

void ProgramsList::checkAll(bool checked)
{
    for (int row = 0; row < list.itemCount(); ++row)
        list.setCheck(row, checked);
}

void ProgramsList::browse()
{
    // The folder changes only when a folder was chosen; cancelling the browse box keeps the old
    // one.
    if (const auto chosen = ui_.browseFolder("Выберите папку", platform::homeDirectory()))
        folder = *chosen;
}

bool ProgramsList::createShortcuts()
{
    if (folder.empty()) {
        CErrorMsg().Show(5, "Введите путь установки программ\n", platform::MB_ICONHAND);
        return false;
    }
    const std::string f = withSlash(folder);
    ::mkdir(platform::nativePath(f).c_str(), 0777);
    const std::string d = withSlash(platform::desktopDirectory());
    createFolderPath("", d);

    // The launcher is copied unless the folder is its own (one directory,
    // however the two paths are written).
    UpdateSettings& s = engine_.settings();
    // engine_.settings() is a reference, so targetFolder and device set here stay in the engine's
    // settings for the rest of the run. If the listing fails, CopyFiles still runs with an empty
    // list.
    if (!platform::sameFile(f, s.ownFolder)) {
        std::vector<FileInfo> files;
        WorkList work;
        if (client_.ListFiles(kSelfDevice, -1, files) == 0) {
            for (auto& file : files)
                if (safeFileEntry(file))
                    work.push_back(std::move(file));
        }
        s.targetFolder = f;
        s.device = kSelfDevice;
        engine_.CopyFiles(work);
    }
    // The launcher's file name is whatever follows the last '/', or the whole path when there is
    // none: "/opt/x/RunOrvik" gives "RunOrvik".
    const std::string own = s.ownProgram.substr(s.ownProgram.find_last_of('/') + 1);
    const std::string launcher = f + own;
    // Shortcuts to a launcher that is not there would start nothing.
    const auto facts = platform::fileFacts(launcher);
    // If the launcher is missing or not a regular file, the dialog stays open and a later Cancel
    // throws.
    if (!facts || facts->kind != platform::EntryKind::File) {
        CErrorMsg().Show(12,
                         "Сервер не предлагает программу запуска " + own + " (устройство " + kSelfDevice +
                             "): ярлыки не созданы.",
                         platform::MB_ICONHAND);
        failed_ = true;
        return false;
    }
    // The login goes into each shortcut in the "-Lserver;user;password" form that the option
    // parser reads back.
    const std::string loginArgument = "-L" + login.server + ";" + login.user + ";" + login.password;

    auto make = [&](const std::string& linkName, const DesktopEntry& entry) {
        // Each shortcut is written to the desktop first and then to the installation folder. Only
        // writes that succeed are recorded in created, and a failed write does not stop the rest.
        for (const std::string& place : {d, f}) {
            if (writeDesktopFile(place + linkName, entry))
                created.push_back(place + linkName);
        }
    };
    make(std::string(kInstallerShortcut) + kShortcutExtension,
         DesktopEntry{kInstallerShortcut, {launcher, loginArgument, "-I"}, {}, {}});
    for (int row = 0; row < list.itemCount(); ++row) {
        if (!list.getCheck(row))
            continue;
        // The values come from the row texts, not from programs. With f "/home/u/Orvik590/",
        // device "APP" and program "bin\x" the working folder is "/home/u/Orvik590/APP" and the
        // program path, which is also the icon, is "/home/u/Orvik590/APP/bin/x".
        const std::string device = list.itemText(row, 1), program = list.itemText(row, 2), name = list.itemText(row, 0);
        const std::string w = f + device;
        const std::string programPath = w + "/" + slashes(program);
        DesktopEntry entry{name, {launcher, loginArgument, "-D" + device, "-S", "-A" + programPath}, w, programPath};
        make(freeShortcutName(d, name), entry);
    }
    // OK succeeds once the launcher exists, even if some shortcut files could not be written.
    return true;
}

} // namespace zvk::launcher
