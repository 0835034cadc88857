// Installer mode: the program list, the launcher copy and the shortcuts as
// .desktop files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher/installer.h"
#include "support/program.h"
#include "update_fixture.h"

namespace zvk::test {
namespace {

constexpr std::int64_t kTime = 1'700'000'000;

// Copies each character of s into one byte, so text passed to writeBytes can be compared with what
// readBytes returns.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The argument vector of an Exec value, read the way a desktop reads it:
// the string escapes first, then the quoting of the Exec key.
std::vector<std::string> parseExec(const std::string& value)
{
    // First pass: a backslash before s, n, t or r gives a space, newline, tab or carriage return,
    // and before any other character gives that character, so a doubled backslash becomes one; a
    // lone backslash at the very end is kept as it is.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> argv;
    std::size_t i = 0;
    // Second pass: the text is split into arguments at spaces, and runs of spaces are skipped so
    // that they never yield empty arguments; for example a\sb "c d" becomes a b "c d" in the first
    // pass and then {"a", "b", "c d"}.
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (unescaped[i] == '"') {
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\' && i + 1 < unescaped.size())
                    ++i;
                arg += unescaped[i];
            }
            // Steps over the closing quote; if that quote is missing, i ends one past the end and
            // the outer loop stops.
            ++i;
        } else {
            // An unquoted argument ends at the next space, and backslashes in it are not treated
            // specially.
            for (; i < unescaped.size() && unescaped[i] != ' '; ++i)
                arg += unescaped[i];
        }
        // In each argument "%%" collapses to a single "%" and any other percent sequence stays
        // literal, so "50%%" gives "50%" and the "%x" in the test password passes through
        // unchanged.
        std::string fields;
        for (std::size_t k = 0; k < arg.size(); ++k) {
            fields += arg[k];
            if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
                ++k;
        }
        argv.push_back(fields);
    }
    return argv;
}

// Returns the value of the first "key=" line, or an empty string when there is none. The match
// needs a newline right before the key, so a key on the file's first line is not found, and asking
// for "Exec" never matches a "TryExec=" line.
std::string keyOf(const fs::path& file, const std::string& key)
{
    const auto b = readBytes(file);
    const std::string text(b.begin(), b.end());
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    // Skips the newline and the '=' that wrap the key; when no newline follows, find gives npos
    // and substr keeps the rest of the file.
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

// The fixture gives each test a fresh HOME with its own desktop folder. It places a launcher file
// on the module's RUN_CLIENT device and offers four programs, the last two of which use ".." as
// the name or the device.
class Installer : public LauncherSession {
protected:
    void SetUp() override
    {
        LauncherSession::SetUp();
        home_ = env_->directory() / "home";
        fs::create_directories(home_ / ".config");
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        // XDG_CONFIG_HOME is unset so that this user-dirs.dirs under HOME/.config names the
        // desktop; desktop_ must match the folder written here, because the tests look for
        // shortcuts in it.
        writeBytes(home_ / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
        desktop_ = home_ / "Рабочий стол";
        // These four bytes are what the copy in the install folder is compared against.
        module_->setFile("RUN_CLIENT", "RunOrvik", std::vector<std::uint8_t>{'\x7f', 'E', 'L', 'F'}, kTime);
        // The listing test expects these fields in list columns 0 to 3 in this order.
        module_->addProgram({"Склад", "STORE", "bin\\store", "складской учёт", true});
        module_->addProgram({"Касса", "CASH", "cash", "", true});
        // Neither ".." entry may appear in the list, so initDialog must show only two rows.
        module_->addProgram({"..", "CASH", "cash", "a name that is no file name", true});
        module_->addProgram({"Evil", "..", "cash", "a device that leaves the folder", true});
        connect();
        // Every dialog made by dialog() gets the same engine, as *engine_.
        engine_ = std::make_unique<launcher::UpdateEngine>(settings(), *client_, ui_);
    }

    // The default login is used where its text does not matter; the shortcut test passes one with
    // spaces and special characters to check quoting.
    launcher::ProgramsList dialog(launcher::LoginValues login = {"devsrv", "user", "pw"})
    {
        return launcher::ProgramsList(login, *client_, *engine_, ui_);
    }

    fs::path home_, desktop_;
    std::unique_ptr<launcher::UpdateEngine> engine_;
};

TEST_P(Installer, ListsTheOfferedProgramsWithSafeNames)
{
    auto d = dialog();
    d.initDialog();
    // The default install folder lies directly under HOME.
    EXPECT_EQ(d.folder, (home_ / "Orvik590").string());
    ASSERT_EQ(d.list.itemCount(), 2);
    EXPECT_EQ(d.list.itemText(0, 0), "Склад");
    EXPECT_EQ(d.list.itemText(0, 1), "STORE");
    EXPECT_EQ(d.list.itemText(0, 2), "bin\\store");
    EXPECT_EQ(d.list.itemText(0, 3), "складской учёт");
    // The second row's user data is expected to be 1.
    EXPECT_EQ(d.list.getItemUserData(1), 1u);
    ASSERT_EQ(d.list.columns().size(), 4u);
    EXPECT_EQ(d.list.columns()[2].heading, "Исполняемый модуль");
}

TEST_P(Installer, AListFailureShowsItsStatusAndLeavesTheListEmpty)
{
    // The injected fault makes the listing fail with status 10006; that status must appear at the
    // start of the box text, and the list stays empty.
    module_->injectFault({dev::XtRunFaultKind::Result, 3, 10006, 1, 0, 1});
    auto d = dialog();
    d.initDialog();
    EXPECT_EQ(d.list.itemCount(), 0);
    const auto box = platform::ui_script::shown().back();
    EXPECT_TRUE(box.text.starts_with("Ошибка получения списка программ 10006: ")) << box.text;
    EXPECT_EQ(box.caption, "Ошибка - 7");
}

TEST_P(Installer, AnEmptyFolderKeepsTheDialogOpen)
{
    auto d = dialog();
    d.initDialog();
    // The folder is cleared after initDialog filled in its default.
    d.folder.clear();
    // False keeps the dialog open, and nothing is recorded in created.
    EXPECT_FALSE(d.createShortcuts());
    EXPECT_EQ(platform::ui_script::shown().back().text, "Введите путь установки программ\n");
    EXPECT_TRUE(d.created.empty());
}

TEST_P(Installer, CreatesShortcutsThatStartTheLauncherWithTheirArguments)
{
    // The user name has a space; the password has a quote, a percent sign, a dollar sign, a
    // backslash and a backtick, all of which the Exec quoting or field codes treat specially.
    // parseExec must give them back unchanged inside loginArg.
    const launcher::LoginValues login{"devsrv", "us er", "p\"w %x $y \\z`"};
    auto d = dialog(login);
    d.initDialog();
    d.folder = (env_->directory() / "inst").string();
    // Only row 0 (Склад) is checked, so the last line expects no shortcut for Касса.
    d.list.setCheck(0, true);
    ASSERT_TRUE(d.createShortcuts());
    const fs::path f = env_->directory() / "inst";
    const std::string launcherPath = (f / "RunOrvik").string();
    EXPECT_EQ(readBytes(f / "RunOrvik"), (std::vector<std::uint8_t>{'\x7f', 'E', 'L', 'F'}));

    // The login argument is -L followed by server, user and password joined by semicolons.
    const std::string loginArg = "-Ldevsrv;us er;p\"w %x $y \\z`";
    // The desktop folder and the install folder must each get the same two shortcuts, and both
    // must point at the copy in the install folder.
    for (const fs::path& place : {desktop_, f}) {
        const fs::path installer = place / "Орвик - установщик.desktop";
        const fs::path program = place / "Склад.desktop";
        ASSERT_TRUE(fs::exists(installer)) << installer;
        ASSERT_TRUE(fs::exists(program)) << program;
        EXPECT_EQ(parseExec(keyOf(installer, "Exec")), (std::vector<std::string>{launcherPath, loginArg, "-I"}));
        // The program shortcut passes the device with -D, then -S, then -A with the executable's
        // absolute path; the backslash in "bin\\store" becomes a path separator under the device
        // folder f/STORE.
        EXPECT_EQ(parseExec(keyOf(program, "Exec")),
                  (std::vector<std::string>{launcherPath, loginArg, "-DSTORE", "-S",
                                            "-A" + (f / "STORE" / "bin" / "store").string()}));
        EXPECT_EQ(keyOf(program, "Path"), (f / "STORE").string());
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0);
        // Only the owner may read, write and run the shortcut.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Validation runs only when desktop-file-validate is installed. Single quotes work around
        // the paths because none of them contains one.
        if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
            const std::string check = "desktop-file-validate '" + program.string() + "' '" + installer.string() + "'";
            EXPECT_EQ(std::system(check.c_str()), 0);
        }
    }
    EXPECT_FALSE(fs::exists(desktop_ / "Касса.desktop"));
}

TEST_P(Installer, ASecondInstallationGetsANumberedName)
{
    auto d = dialog();
    d.initDialog();
    d.folder = (env_->directory() / "inst").string();
    d.checkAll(true);
    ASSERT_TRUE(d.createShortcuts());
    auto again = dialog();
    again.initDialog();
    again.folder = d.folder;
    again.checkAll(true);
    ASSERT_TRUE(again.createShortcuts());
    EXPECT_TRUE(fs::exists(desktop_ / "Склад.desktop"));
    EXPECT_TRUE(fs::exists(desktop_ / "Склад1.desktop"));
    EXPECT_TRUE(fs::exists(desktop_ / "Касса1.desktop"));
    EXPECT_TRUE(fs::exists(env_->directory() / "inst" / "Склад1.desktop"));
    EXPECT_EQ(launcher::freeShortcutName(desktop_.string(), "Склад"), "Склад2.desktop");
}

TEST_P(Installer, InstallingIntoTheLaunchersOwnFolderCopiesNothing)
{
    auto d = dialog();
    d.initDialog();
    // own_ with "." and an empty last part gives a path such as own_/./ that is spelled
    // differently but names the same folder.
    d.folder = (own_ / "." / "").string(); // the same folder, written otherwise
    writeBytes(own_ / "RunOrvik", "the launcher");
    // After clearCalls, callsOf(1) counts only calls made during createShortcuts.
    module_->clearCalls();
    ASSERT_TRUE(d.createShortcuts());
    EXPECT_EQ(callsOf(1), 0u);
    // The launcher already in its own folder keeps its content and is not replaced by the server's
    // file.
    EXPECT_EQ(readBytes(own_ / "RunOrvik"), bytesOf("the launcher"));
    EXPECT_TRUE(fs::exists(own_ / "Орвик - установщик.desktop"));
}

TEST_P(Installer, TheWindowRunsUntilOk)
{
    ui_.installer.push_back([](launcher::ProgramsList& d) {
        d.folder.clear();
        return true; // OK without a folder: the dialog stays
    });
    ui_.installer.push_back([this](launcher::ProgramsList& d) {
        d.folder = (env_->directory() / "inst").string();
        d.list.setCheck(1, true);
        return true;
    });
    auto d = dialog();
    d.run();
    EXPECT_EQ(std::count(ui_.calls.begin(), ui_.calls.end(), "installer"), 2);
    EXPECT_TRUE(fs::exists(desktop_ / "Касса.desktop"));
    EXPECT_FALSE(fs::exists(desktop_ / "Склад.desktop"));
}

TEST_P(Installer, WithoutALauncherOnTheServerNoShortcutIsWritten)
{
    module_->removeFile("RUN_CLIENT", "RunOrvik");
    ui_.installer.push_back([this](launcher::ProgramsList& d) {
        d.folder = (env_->directory() / "inst").string();
        d.checkAll(true);
        return true;
    });
    auto d = dialog();
    // The box says why; Cancel after it ends the run as a failure.
    EXPECT_THROW(d.run(), std::int32_t);
    const auto box = platform::ui_script::shown().back();
    EXPECT_EQ(box.caption, "Ошибка - 12");
    EXPECT_EQ(box.text, "Сервер не предлагает программу запуска RunOrvik (устройство RUN_CLIENT): ярлыки не созданы.");
    EXPECT_TRUE(d.created.empty());
    EXPECT_FALSE(fs::exists(desktop_ / "Орвик - установщик.desktop"));
}

#if defined(ZVK_RUNORVIK) && defined(ZVK_CMAKE)
TEST_P(Installer, AnInstalledLauncherInstallsAndItsShortcutLogsInAndMirrors)
{
    // The build is installed into a scratch prefix with cmake. The installed binary is served as
    // the launcher, next to a DEMO program made of a shell script and a 5000-byte data file.
    const fs::path prefix = env_->directory() / "prefix";
    const std::string install =
        std::string("'" ZVK_CMAKE "' --install '" ZVK_BUILD_DIR "' --prefix '") + prefix.string() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path installed = prefix / "bin" / "RunOrvik";
    module_->setFile("RUN_CLIENT", "RunOrvik", readBytes(installed), kTime);
    module_->setFile("DEMO", "app.sh", bytesOf("#!/bin/sh\necho started >\"$(dirname \"$0\")/started.txt\"\n"), kTime);
    module_->setFile("DEMO", "data\\d.txt", pattern(5000), kTime);
    module_->addProgram({"Demo", "DEMO", "app.sh", "", true});
    ::setenv("ZVK_UI", "console", 1);
    const fs::path f = env_->directory() / "inst";

    // The installer: the login as given, the folder, every program.
    {
        // In sh -c, the first argument after the script becomes $0, so the installed binary is $0,
        // the folder is $1 and the login is $2; printf puts the folder into the answers piped to
        // the console installer.
        SpawnedProgram installer("/bin/sh", {"-c", "printf '\\n\\n\\n%s\\n*\\n' \"$1\" | exec \"$0\" \"$2\" -I",
                                             installed.string(), f.string(), "-L" + env_->alias() + ";user;pw"});
        ASSERT_GT(installer.pid, 0);
        const int status = installer.wait();
        const std::string errors = SpawnedProgram::rest(installer.err);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0) << errors;
    }
    ASSERT_TRUE(fs::exists(f / "RunOrvik"));
    // The Demo shortcut's Exec line is parsed as a desktop would parse it and then run directly;
    // its first argument must be the copy, not the installed binary.
    const auto argv = parseExec(keyOf(f / "Demo.desktop", "Exec"));
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[0], (f / "RunOrvik").string());

    // The shortcut's command line: the copy logs in, mirrors and starts the
    // program.
    SpawnedProgram shortcut(argv[0].c_str(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    ASSERT_GT(shortcut.pid, 0);
    const int status = shortcut.wait();
    const std::string errors = SpawnedProgram::rest(shortcut.err);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_EQ(readBytes(f / "DEMO" / "data" / "d.txt"), pattern(5000));
    // The script writes started.txt on its own, possibly after the launcher has exited, so the
    // test waits up to 500 times 10 ms, five seconds in all.
    for (int i = 0; i < 500 && !fs::exists(f / "DEMO" / "started.txt"); ++i)
        ::usleep(10000);
    EXPECT_TRUE(fs::exists(f / "DEMO" / "started.txt"));
}
#endif

// Each test runs twice, once with kNative and once with kXdr, and formName builds the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Forms, Installer, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
