// The launcher's self-update from the device "RUN_CLIENT": backup by
// relative path, restore after a failed copy, old backups, and the restart.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>

#include "platform/atomicfile.h"

#include "support/scratch_dir.h"
#include "update_fixture.h"

namespace zvk::test {
namespace {

using Outcome = launcher::UpdateEngine::Outcome;
// Modification time given to every server file in these tests.
constexpr std::int64_t kTime = 1'700'000'000;

std::string text(const fs::path& p)
{
    // Reads the whole file; a missing file yields an empty string, because the unopened stream
    // gives no characters.
    const auto b = readBytes(p);
    return std::string(b.begin(), b.end());
}

// Converts text to the byte vector that XtRunModule::setFile takes.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Self-update tests: the files on the device "RUN_CLIENT" are mirrored into own_, the launcher's
// folder, while "DEMO" goes to target_.
class SelfUpdate : public LauncherSession {
protected:
    // settings() turns self-update off, so it is switched on here. subFolders lets server paths
    // such as "lib\\x.so" reach own_/lib.
    launcher::UpdateSettings selfSettings() const
    {
        auto s = settings();
        s.noSelfUpdate = false;
        s.subFolders = true;
        return s;
    }

    // Collects entries directly in own_, folders or files, whose name starts with "TRun_Temp.",
    // leaving out symlinks. A leftover "TRun_Temp.*.journal" file is therefore counted as well.
    std::vector<fs::path> backups() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(own_))
            if (e.path().filename().string().starts_with("TRun_Temp.") && !e.is_symlink())
                out.push_back(e.path());
        return out;
    }
};

TEST_P(SelfUpdate, ReplacesTheLaunchersFilesWithABackupAndAsksForARestart)
{
    writeBytes(own_ / "RunOrvik", "old launcher");
    writeBytes(own_ / "lib" / "x.so", "old lib");
    writeBytes(own_ / "keep.txt", "unrelated");
    ::chmod((own_ / "RunOrvik").c_str(), 0751);
    // The server path uses '\\'; the file is expected at own_/lib/x.so.
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("new launcher"), kTime);
    module_->setFile("RUN_CLIENT", "lib\\x.so", bytes("new lib"), kTime);
    module_->setFile("RUN_CLIENT", "lib\\y.so", bytes("new only"), kTime);
    // Restart means that new launcher files were written and the launcher must start again.
    ASSERT_EQ(run(selfSettings()), Outcome::Restart);
    EXPECT_EQ(text(own_ / "RunOrvik"), "new launcher");
    EXPECT_EQ(text(own_ / "lib/x.so"), "new lib");
    EXPECT_EQ(text(own_ / "lib/y.so"), "new only");
    EXPECT_EQ(text(own_ / "keep.txt"), "unrelated");
    struct stat st {};
    ASSERT_EQ(::stat((own_ / "RunOrvik").c_str(), &st), 0);
    // The old file had mode 0751, and the mode is kept through the replacement.
    EXPECT_EQ(st.st_mode & 07777, 0751u); // a replaced file keeps its mode
    const auto saved = backups();
    ASSERT_EQ(saved.size(), 1u);
    // The backup holds only files that existed and were replaced: lib/y.so had no old copy, and
    // keep.txt is not on the server.
    EXPECT_EQ(tree(saved[0]), (std::vector<std::string>{"RunOrvik", "lib/x.so"}));
    EXPECT_EQ(text(saved[0] / "lib/x.so"), "old lib");
    // Nothing of the device itself was touched in this run.
    for (const auto& c : module_->calls())
        EXPECT_EQ(c.device, "RUN_CLIENT");
}

TEST_P(SelfUpdate, NothingNewMeansNoBackupAndTheRunGoesOn)
{
    // Same content and same time as on the server, so CompareFileInfo reports no change: no backup
    // is made and the run goes on to "DEMO".
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("same"), kTime);
    writeBytes(own_ / "RunOrvik", "same");
    const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
    ::utimensat(AT_FDCWD, (own_ / "RunOrvik").c_str(), times, 0);
    module_->setFile("DEMO", "a.txt", bytes("a"), kTime);
    ASSERT_EQ(run(selfSettings()), Outcome::Done);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(text(target_ / "a.txt"), "a");
}

TEST_P(SelfUpdate, ARestartedLauncherDoesNotRestartAgain)
{
    writeBytes(own_ / "RunOrvik", "old");
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("newer still"), kTime);
    auto s = selfSettings();
    // Marks the run as the one after a restart; a new launcher found again then fails the run
    // instead of restarting once more.
    s.restarted = true;
    EXPECT_EQ(run(s), Outcome::Failed);
    EXPECT_EQ(platform::ui_script::shown().back().text,
              "Не удается запустить " + s.ownProgram + ".\nПовторите попытку самостоятельно.");
}

TEST_P(SelfUpdate, AFailedCopyPutsTheBackupBack)
{
    writeBytes(own_ / "RunOrvik", "old launcher");
    writeBytes(own_ / "lib" / "x.so", "old lib");
    // The launcher arrives in one chunk; the library's first chunk claims to
    // be its last, which fails it.
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("new launcher"), kTime);
    module_->setFile("RUN_CLIENT", "lib\\x.so", std::vector<std::uint8_t>(50000, 'n'), kTime);
    // Makes the transfer of lib\\x.so fail after RunOrvik was already written, so the restore must
    // undo a partly applied update.
    module_->injectFault({dev::XtRunFaultKind::EarlyEnd, 2, 0, 1, 0, -1});
    module_->setFile("DEMO", "a.txt", bytes("a"), kTime);
    // The run goes on with the device after the failed self-update.
    EXPECT_EQ(run(selfSettings()), Outcome::Done);
    EXPECT_EQ(text(target_ / "a.txt"), "a");
    EXPECT_EQ(text(own_ / "RunOrvik"), "old launcher");
    EXPECT_EQ(text(own_ / "lib/x.so"), "old lib");
    EXPECT_TRUE(backups().empty());
}

TEST_P(SelfUpdate, OldBackupsGoButALinkNamedLikeOneIsNotFollowed)
{
    const fs::path precious = env_->directory() / "precious";
    writeBytes(precious / "file.txt", "keep me");
    fs::create_directory_symlink(precious, own_ / "TRun_Temp.link");
    // This backup's file sub/old.bin still exists in the folder, so the backup can go. The backup
    // from the next day holds the only copy of gone.bin and must stay. The link, named like a
    // backup, is neither entered nor removed.
    writeBytes(own_ / "TRun_Temp.200101_000000" / "sub" / "old.bin", "old");
    writeBytes(own_ / "sub" / "old.bin", "newer");
    // A backup that keeps a file the folder lacks is the only copy of it.
    writeBytes(own_ / "TRun_Temp.200102_000000" / "gone.bin", "only here");
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("new"), kTime);
    ASSERT_EQ(run(selfSettings()), Outcome::Restart);
    EXPECT_FALSE(fs::exists(own_ / "TRun_Temp.200101_000000"));
    EXPECT_EQ(text(own_ / "TRun_Temp.200102_000000" / "gone.bin"), "only here");
    EXPECT_EQ(text(precious / "file.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(own_ / "TRun_Temp.link"));
}

// A launcher stand-in that starts and says which it is, padded to several
// chunks.
std::string launcherScript(const std::string& which, std::size_t size)
{
    // A shell script that prints its word and exits, padded with 80-byte comment lines ("# ", 77
    // copies of the word's first letter, a newline) until it reaches at least size bytes, so that
    // it arrives in several chunks.
    std::string text = "#!/bin/sh\necho " + which + "\nexit 0\n";
    while (text.size() < size)
        text += "# " + std::string(77, which[0]) + "\n";
    return text;
}

std::string runScript(const fs::path& program)
{
    // Runs the file with sh and returns what it prints, with stderr discarded. The result is empty
    // if popen fails or the script prints nothing, as a torn file might.
    const std::string command = "sh '" + program.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class SelfUpdateKill : public SelfUpdate {
protected:
    // Resets own_ to the old launcher (150000 bytes, executable) and a 90000-byte old library;
    // lib/b.so is absent, so the update both replaces and adds files.
    void oldFiles()
    {
        fs::remove_all(own_);
        fs::create_directories(own_);
        writeBytes(own_ / "RunOrvik", launcherScript("old", 150000));
        writeBytes(own_ / "lib" / "a.so", std::string(90000, 'o'));
        ::chmod((own_ / "RunOrvik").c_str(), 0755);
    }

    // One self-update in a child process: this test program started again
    // to run SelfUpdateChild.Run alone, with its own login. Its exit code
    // says whether it asked for a restart.
    pid_t startChild(bool mirrorOnly = false)
    {
        // The child runs this same test binary again through /proc/self/exe, filtered to
        // SelfUpdateChild.Run. The own folder, the server alias and the mirror flag are passed as
        // environment variables, and its stdout goes to /dev/null.
        const std::string filter = "--gtest_filter=SelfUpdateChild.Run";
        const std::string own = own_.string() + "/", alias = env_->alias();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("ZVK_TEST_SELF_UPDATE_OWN", own.c_str(), 1);
            ::setenv("ZVK_TEST_SELF_UPDATE_ALIAS", alias.c_str(), 1);
            if (mirrorOnly)
                ::setenv("ZVK_TEST_SELF_UPDATE_MIRROR", "1", 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execl("/proc/self/exe", "test_runorvik", filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    static int waitChild(pid_t pid)
    {
        int status = 0;
        // Retries a wait interrupted by a signal and returns the raw status for the WIFEXITED
        // checks.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(own_))
            if (platform::isTemporaryName(e.path().filename().string()) ||
                e.path().filename().string().ends_with(".journal"))
                out.push_back(e.path().string());
        return out;
    }
};

TEST_P(SelfUpdateKill, KilledAtRandomTheFolderHoldsALauncherThatStartsAndTheNextRunCompletes)
{
    const std::string newLauncher = launcherScript("new", 150000);
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes(newLauncher), kTime);
    module_->setFile("RUN_CLIENT", "lib\\a.so", std::vector<std::uint8_t>(90000, 'n'), kTime);
    module_->setFile("RUN_CLIENT", "lib\\b.so", std::vector<std::uint8_t>(60000, 'b'), kTime);

    // How long one whole self-update takes: the kills fall within it.
    oldFiles();
    // Calibration: one run without a kill gives the time span that the random kills fall into, at
    // least 1000 microseconds.
    const auto started = std::chrono::steady_clock::now();
    const int calibration = waitChild(startChild());
    ASSERT_TRUE(WIFEXITED(calibration) && WEXITSTATUS(calibration) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const unsigned maxDelay = static_cast<unsigned>(std::max<long long>(span.count(), 1000));

    // A fixed seed offset by the wire form, so each form gets its own repeatable kill times.
    std::mt19937 random(20261212u + GetParam());
    int noLauncher = 0, notCompleted = 0;
    for (int trial = 0; trial < 20; ++trial) {
        oldFiles();
        const pid_t pid = startChild();
        ASSERT_GT(pid, 0);
        ::usleep(std::uniform_int_distribution<unsigned>(0, maxDelay - 1)(random));
        ::kill(pid, SIGKILL);
        waitChild(pid);
        // Old or new, whole, and it starts.
        const std::string launcher = text(own_ / "RunOrvik");
        const std::string said = runScript(own_ / "RunOrvik");
        // After any kill, RunOrvik must be byte-for-byte the old or the new script and must print
        // the matching word when run; anything else counts as a missing launcher.
        if (!((launcher == launcherScript("old", 150000) && said == "old\n") ||
              (launcher == newLauncher && said == "new\n")))
            ++noLauncher;
        // The next run puts back what it must and completes the update (or
        // finds it complete), leaving no temporary file and no journal.
        const int status = waitChild(startChild());
        if (!WIFEXITED(status) || text(own_ / "RunOrvik") != newLauncher ||
            text(own_ / "lib/a.so") != std::string(90000, 'n') || text(own_ / "lib/b.so") != std::string(60000, 'b') ||
            !temporaries().empty() || backups().size() > 1) {
            ++notCompleted;
            ADD_FAILURE() << "trial " << trial << ": status " << status << ", left "
                          << testing::PrintToString(temporaries()) << ", files " << testing::PrintToString(tree(own_));
        }
    }
    EXPECT_EQ(noLauncher, 0);
    EXPECT_EQ(notCompleted, 0);
}

// The child of the kill test (does nothing when run on its own).
TEST(SelfUpdateChild, Run)
{
    const char* own = std::getenv("ZVK_TEST_SELF_UPDATE_OWN");
    const char* alias = std::getenv("ZVK_TEST_SELF_UPDATE_ALIAS");
    // Started on its own, without the kill test's environment, the test is skipped.
    if (!own || !alias)
        GTEST_SKIP() << "started by the kill test only";
    platform::ui_script::use();
    launcher::UpdateSettings s;
    // The own folder is also the target. In mirror mode noSelfUpdate is set and only "DEMO" is
    // mirrored into it; otherwise the self-update from "RUN_CLIENT" runs first.
    s.ownFolder = s.targetFolder = own;
    s.ownProgram = std::string(own) + "RunOrvik";
    s.device = "DEMO";
    s.subFolders = true;
    s.noInstallScript = true;
    s.noSelfUpdate = std::getenv("ZVK_TEST_SELF_UPDATE_MIRROR") != nullptr;
    s.login = {alias, "user", "pw"};
    launcher::CLogin login(alias, "user", "pw");
    launcher::CRpcClient client(login);
    launcher::ScriptUi ui;
    launcher::UpdateEngine engine(s, client, ui);
    const Outcome outcome = engine.RunUpdate();
    ::_exit(outcome == Outcome::Restart || (s.noSelfUpdate && outcome == Outcome::Done) ? 0 : 1);
}

TEST_P(SelfUpdateKill, AMirrorKilledAtRandomLeavesWholeFilesAndTheNextRunLeavesNothingBehind)
{
    module_->setFile("DEMO", "big.bin", std::vector<std::uint8_t>(300000, 'N'), kTime);
    module_->setFile("DEMO", "sub\\c.bin", std::vector<std::uint8_t>(100000, 'C'), kTime);
    // Each trial starts from a 300000-byte old big.bin and no sub folder.
    auto reset = [this] {
        fs::remove_all(own_);
        writeBytes(own_ / "big.bin", std::string(300000, 'O'));
    };
    reset();
    const auto started = std::chrono::steady_clock::now();
    const int calibration = waitChild(startChild(true));
    ASSERT_TRUE(WIFEXITED(calibration) && WEXITSTATUS(calibration) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const unsigned maxDelay = static_cast<unsigned>(std::max<long long>(span.count(), 1000));

    std::mt19937 random(7u + GetParam());
    int torn = 0, left = 0;
    for (int trial = 0; trial < 20; ++trial) {
        reset();
        const pid_t pid = startChild(true);
        ASSERT_GT(pid, 0);
        ::usleep(std::uniform_int_distribution<unsigned>(0, maxDelay - 1)(random));
        ::kill(pid, SIGKILL);
        waitChild(pid);
        const std::string big = text(own_ / "big.bin");
        // A torn file is any content other than all 'O' or all 'N'.
        if (big != std::string(300000, 'O') && big != std::string(300000, 'N'))
            ++torn;
        const int status = waitChild(startChild(true));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text(own_ / "big.bin") != std::string(300000, 'N') ||
            text(own_ / "sub/c.bin") != std::string(100000, 'C') || !temporaries().empty())
            ++left;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(left, 0);
}

TEST_P(SelfUpdate, AnUnfinishedUpdateIsRestoredBeforeAnythingElse)
{
    // What a launcher killed after replacing RunOrvik left: its journal, the
    // backup of the two files it had, a new file and a new launcher.
    writeBytes(own_ / "RunOrvik", "new launcher");
    writeBytes(own_ / "lib" / "x.so", "old lib");
    writeBytes(own_ / "lib" / "y.so", "new only");
    writeBytes(own_ / "TRun_Temp.260101_000000" / "RunOrvik", "old launcher");
    writeBytes(own_ / "TRun_Temp.260101_000000" / "lib" / "x.so", "old lib");
    writeBytes(own_ / "TRun_Temp.260101_000000.journal", "E RunOrvik\nE lib/x.so\nN lib/y.so\n");
    module_->setFile("DEMO", "a.txt", bytes("a"), kTime);
    // The server offers nothing new now: only the restore happens, also in
    // a run that does not update the launcher.
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("old launcher"), 0);
    module_->setFile("RUN_CLIENT", "lib\\x.so", bytes("old lib"), 0);
    auto s = selfSettings();
    // The restore must run even with self-update switched off; the XDR form checks that case.
    s.noSelfUpdate = GetParam() == kXdr;
    ASSERT_EQ(run(s), Outcome::Done);
    EXPECT_EQ(text(own_ / "RunOrvik"), "old launcher");
    EXPECT_EQ(text(own_ / "lib/x.so"), "old lib");
    EXPECT_FALSE(fs::exists(own_ / "lib/y.so"));
    EXPECT_FALSE(fs::exists(own_ / "TRun_Temp.260101_000000.journal"));
    EXPECT_TRUE(backups().empty());
}

TEST(DeleteFolderTree, RemovesLinksAsLinks)
{
    const zvk::test::ScratchDir scratch{zvk::test::ScratchDir::Options{.prefix = "zvk-tree-"}};
    const fs::path root = scratch.path();
    writeBytes(root / "outside" / "keep.txt", "keep");
    writeBytes(root / "tree" / "a" / "b.txt", "b");
    fs::create_directory_symlink(root / "outside", root / "tree" / "a" / "link");
    // The link inside the tree is removed as a link; the folder it points to keeps its file.
    EXPECT_TRUE(launcher::UpdateEngine::DeleteFolderTree((root / "tree").string()));
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
}

// Every test runs once in each wire form, named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, SelfUpdate, testing::Values(kNative, kXdr), formName);
INSTANTIATE_TEST_SUITE_P(Forms, SelfUpdateKill, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
