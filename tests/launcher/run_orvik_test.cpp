// The launcher's main dialog driven in-process: the script back-ends answer
// the dialog and the message boxes, fake actions stand for login and update.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "launcher/error_msg.h"
#include "launcher/run_orvik.h"
#include "launcher/ui/script_ui.h"
#include "platform/ui.h"
#include "support/scratch_dir.h"

namespace zvk::launcher {
namespace {

// How FakeActions::runUpdate fails: File throws FileException, Status an int32 status, Long a
// long, and Other a std::runtime_error.
enum class Failure { None, File, Status, Long, Other };

// Records every call as one string so that a test can compare the order of calls. Each login
// throws an int32 -1 while failLogins is above zero, counting it down, so that only the first
// failLogins logins fail.
struct FakeActions : LauncherActions {
    std::vector<std::string> calls;
    int failLogins = 0;
    Failure failUpdate = Failure::None;

    void login(const LoginValues& v) override
    {
        // The record joins server, user and password with ';' in the same way as the -L argument,
        // so "-Lsrv;usr;pw" is recorded as "login srv;usr;pw".
        calls.push_back("login " + v.server + ";" + v.user + ";" + v.password);
        if (failLogins > 0) {
            --failLogins;
            throw std::int32_t{-1};
        }
    }
    void createClient() override { calls.push_back("client"); }
    void runUpdate() override
    {
        calls.push_back("update");
        switch (failUpdate) {
        case Failure::File:
            throw FileException{"x"};
        case Failure::Status:
            throw std::int32_t{-5};
        case Failure::Long:
            throw 7L;
        case Failure::Other:
            throw std::runtime_error("boom");
        case Failure::None:
            break;
        }
    }
    void runInstaller(const LoginValues& v) override { calls.push_back("installer " + v.user); }
    void finish() override { calls.push_back("finish"); }
};

// Each test gets a fresh scratch folder, ScriptUi and FakeActions. SetUp sends the platform
// message boxes to the script back-end, so shown() holds what the dialog displayed.
class RunOrvik : public ::testing::Test {
protected:
    void SetUp() override { platform::ui_script::use(); }

    int run(std::vector<std::string> argv)
    {
        // The program path lies under scratch/bin, so the dialog's own folder is scratch/bin/, as
        // the TargetFolder test checks.
        RunOrvikDlg dialog(std::move(argv), scratch.path() + "/bin/RunOrvik", script, actions);
        return dialog.run();
    }

    zvk::test::ScratchDir scratch{true};
    ScriptUi script;
    FakeActions actions;
};

TEST_F(RunOrvik, WithoutDeviceOrInstallerShowsTheUsageBoxAndEndsWithOne)
{
    // None of these command lines gives a device (-D) or installer mode (-I): an empty one,
    // --help, and -L with -S but no -D.
    for (const auto& argv :
         std::vector<std::vector<std::string>>{{"RunOrvik"}, {"RunOrvik", "--help"}, {"RunOrvik", "-Ls;u;p", "-S"}}) {
        // Cleared for each command line so that shown() holds only that run's boxes.
        platform::ui_script::reset();
        EXPECT_EQ(run(argv), kExitUsage);
        const auto shown = platform::ui_script::shown();
        ASSERT_EQ(shown.size(), 1u);
        // The hand icon gives the "Ошибка" caption, followed by the error number 4 (see
        // ErrorMsg.CaptionsByIcon).
        EXPECT_EQ(shown[0].caption, "Ошибка - 4");
        EXPECT_EQ(shown[0].text, kUsageText);
        EXPECT_EQ(shown[0].style, platform::MB_ICONHAND | platform::MB_SYSTEMMODAL);
    }
    // The usage box ends the run before the dialog opens or any action is called.
    EXPECT_TRUE(script.calls.empty());
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(RunOrvik, LoginOnTheCommandLinePressesOkAtOnce)
{
    // With -L and -D the OK press is automatic: the script is never asked, and the actions run
    // login, client, update, finish in that order.
    EXPECT_EQ(run({"RunOrvik", "-Lsrv;usr;pw", "-DDEV"}), kExitDone);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"login srv;usr;pw", "client", "update", "finish"}));
    EXPECT_TRUE(platform::ui_script::shown().empty());
}

TEST_F(RunOrvik, FailedLoginLeavesTheDialogOpenAndTheNextOkTakesWhatWasTyped)
{
    // The -L login fails once. The dialog is then shown with the -L values, and the script's
    // queued answer supplies the values for the second login.
    actions.failLogins = 1;
    script.logins.push_back(LoginValues{"other", "me", "new"});
    EXPECT_EQ(run({"RunOrvik", "-Lsrv;usr;pw", "-DDEV"}), kExitDone);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"login srv;usr;pw"}));
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"login srv;usr;pw", "login other;me;new", "client", "update", "finish"}));
}

TEST_F(RunOrvik, CancelAfterAFailedLoginEndsWithTwo)
{
    struct Case {
        int failLogins;
        std::vector<std::optional<LoginValues>> answers;
        int code;
    } cases[] = {
        {1, {}, kExitFailed},                           // -L fails, nobody answers
        {2, {LoginValues{"s", "u", "p"}}, kExitFailed}, // the typed values fail too
        {1, {LoginValues{"s", "u", "p"}}, kExitDone},   // the second login succeeds
    };
    for (const auto& c : cases) {
        actions.calls.clear();
        actions.failLogins = c.failLogins;
        // Replaces the queue left over from the previous case.
        script.logins.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(run({"RunOrvik", "-Lsrv;usr;pw", "-DDEV"}), c.code) << c.failLogins;
    }
}

TEST_F(RunOrvik, CancelEndsWithoutLoginAndWithZero)
{
    // Without -L the dialog opens with empty fields ("login ;;"). With no answer queued it is
    // cancelled, no action runs, and a cancel before any failed login still ends with kExitDone.
    EXPECT_EQ(run({"RunOrvik", "-DDEV"}), kExitDone);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"login ;;"}));
    EXPECT_TRUE(actions.calls.empty());
}

// With -I the dialog is shown even though -L is given. The typed values drive the login, and
// runInstaller replaces runUpdate.
TEST_F(RunOrvik, InstallerModeNeverPressesOkAndRunsTheInstaller)
{
    script.logins.push_back(LoginValues{"s", "typed", "p"});
    EXPECT_EQ(run({"RunOrvik", "-I", "-Lsrv;usr;pw"}), kExitDone);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"login srv;usr;pw"}));
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"login s;typed;p", "client", "installer typed", "finish"}));
}

TEST_F(RunOrvik, FailuresAfterLoginEndTheRunWithTwo)
{
    struct Case {
        Failure failure;
        bool box;
    } cases[] = {{Failure::File, false}, {Failure::Status, false}, {Failure::Long, false}, {Failure::Other, true}};
    for (const auto& c : cases) {
        platform::ui_script::reset();
        actions.calls.clear();
        actions.failUpdate = c.failure;
        EXPECT_EQ(run({"RunOrvik", "-La;b;c", "-DDEV"}), kExitFailed);
        EXPECT_EQ(actions.calls.back(), "finish");
        const auto shown = platform::ui_script::shown();
        ASSERT_EQ(shown.size(), c.box ? 1u : 0u);
        if (c.box) {
            // The unknown-error box carries error number 0.
            EXPECT_EQ(shown[0].caption, "Ошибка - 0");
            EXPECT_EQ(shown[0].text, "Произошла неизвестная ошибка!");
        }
    }
}

TEST_F(RunOrvik, TargetFolder)
{
    const std::string cwd = scratch.path();
    struct Case {
        std::vector<std::string> argv;
        std::string folder;
    } cases[] = {
        // The launcher's own folder, whatever argv[0] says.
        {{"RunOrvik", "-DDEV"}, cwd + "/bin/"},
        {{"RunOrvik", "-DDEV", "-Ac:\\app\\prog.exe", "x"}, "c:\\app\\"},
        {{"RunOrvik", "-DDEV", "-A-Lsub\\dir\\prog"}, cwd + "/sub\\dir\\"},
        {{"RunOrvik", "-DDEV", "-Aprog"}, cwd + "/"},
        {{"RunOrvik", "-DDEV", "-A/opt/app/prog"}, "/opt/app/"},
    };
    for (const auto& c : cases) {
        RunOrvikDlg dialog(c.argv, cwd + "/bin/RunOrvik", script, actions);
        // argv[2] names the failing case.
        EXPECT_EQ(dialog.targetFolder(), c.folder) << c.argv[2];
        EXPECT_EQ(dialog.ownFolder(), cwd + "/bin/");
        EXPECT_EQ(dialog.device(), "DEV");
    }
    EXPECT_TRUE(platform::ui_script::shown().empty());
}

TEST_F(RunOrvik, BadProgramPathKeepsTheOwnFolderWithAMessage)
{
    // A directory name PATH_MAX characters long makes the -A path unusable: the target stays at
    // the own folder, and error 5 names the folder part with its trailing '/'.
    const std::string longDir(PATH_MAX, 'x');
    RunOrvikDlg dialog({"RunOrvik", "-DDEV", "-A" + longDir + "/prog"}, "/opt/bin/RunOrvik", script, actions);
    EXPECT_EQ(dialog.targetFolder(), "/opt/bin/");
    const auto shown = platform::ui_script::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Ошибка - 5");
    EXPECT_EQ(shown[0].text, "Синтаксическая ошибка в пути - " + longDir + "/!");
}

TEST_F(RunOrvik, TargetFolderIsCreatedAndAFailureStopsTheAutomaticOk)
{
    // A missing target folder is created with all its parents before the automatic OK.
    EXPECT_EQ(run({"RunOrvik", "-La;b;c", "-DDEV", "-Anew/deeper/prog"}), kExitDone);
    EXPECT_TRUE(std::filesystem::is_directory(scratch.file("new/deeper")));

    // A regular file named "file" blocks the creation of file/sub/. That gives error 10, and then
    // the dialog is shown instead of the OK press; with no answer queued it is cancelled, so
    // kExitFailed is returned and no action runs.
    scratch.write("file", "");
    actions.calls.clear();
    // Cancel after the failure message ends with the failure code.
    EXPECT_EQ(run({"RunOrvik", "-La;b;c", "-DDEV", "-Afile/sub/prog"}), kExitFailed);
    const auto shown = platform::ui_script::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Ошибка - 10");
    EXPECT_EQ(shown[0].text, "Не могу создать директорию\"" + scratch.path() + "/file/sub/\"");
    // The dialog is shown (and cancelled) instead of pressing OK.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"login a;b;c"}));
    EXPECT_TRUE(actions.calls.empty());
}

TEST(ErrorMsg, CaptionsByIcon)
{
    // The caption is the icon's word (hand gives "Ошибка", exclamation gives "Предупреждение",
    // others give nothing), then " - " and the number. The style gains MB_SYSTEMMODAL, and Show
    // returns the script's queued answer.
    struct Case {
        unsigned flags;
        const char* caption;
    } cases[] = {
        {platform::MB_ICONHAND, "Ошибка - 3"},
        {platform::MB_ICONEXCLAMATION | platform::MB_YESNO, "Предупреждение - 3"},
        {platform::MB_ICONINFORMATION, " - 3"},
        {platform::MB_OK, " - 3"},
    };
    platform::ui_script::use();
    for (const auto& c : cases) {
        platform::ui_script::reset();
        // Queued answer that Show must return unchanged.
        platform::ui_script::pushAnswer(platform::IDNO);
        EXPECT_EQ(CErrorMsg().Show(3, "текст\r\nвторая", c.flags), platform::IDNO);
        const auto shown = platform::ui_script::shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, c.caption);
        EXPECT_EQ(shown[0].text, "текст\r\nвторая"); // recorded exactly
        EXPECT_EQ(shown[0].style, c.flags | platform::MB_SYSTEMMODAL);
    }
    platform::ui_script::reset();
    // The overload taking an unsigned number shows a stored string for that number instead of a
    // given text.
    CErrorMsg().Show(1, 101u, platform::MB_OK);
    EXPECT_EQ(platform::ui_script::shown().at(0).text, "&О программе RunOrvik...");
}

} // namespace
} // namespace zvk::launcher
