// The launcher's self-update from the device "RUN_CLIENT": backup by
// relative path, restore after a failed copy, old backups, and the restart.
#include <fcntl.h>
#include <sys/stat.h>

#include "update_fixture.h"

namespace zvk::test {
namespace {

using Outcome = launcher::UpdateEngine::Outcome;
constexpr std::int64_t kTime = 1'700'000'000;

std::string text(const fs::path& p)
{
    const auto b = readBytes(p);
    return std::string(b.begin(), b.end());
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class SelfUpdate : public LauncherSession {
protected:
    launcher::UpdateSettings selfSettings() const
    {
        auto s = settings();
        s.noSelfUpdate = false;
        s.subFolders = true;
        return s;
    }

    // Backup folders are the entries of own_ whose names start with TRun_Temp. and that are not
    // symlinks, so a link given such a name is never counted as a backup.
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
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("new launcher"), kTime);
    // Device names use backslashes, and the checks below read the same files as lib/x.so on disk.
    module_->setFile("RUN_CLIENT", "lib\\x.so", bytes("new lib"), kTime);
    module_->setFile("RUN_CLIENT", "lib\\y.so", bytes("new only"), kTime);
    // Replacing the launcher's own files ends the run with Restart instead of going on to the
    // device.
    ASSERT_EQ(run(selfSettings()), Outcome::Restart);
    EXPECT_EQ(text(own_ / "RunOrvik"), "new launcher");
    EXPECT_EQ(text(own_ / "lib/x.so"), "new lib");
    EXPECT_EQ(text(own_ / "lib/y.so"), "new only");
    EXPECT_EQ(text(own_ / "keep.txt"), "unrelated");
    struct stat st {};
    ASSERT_EQ(::stat((own_ / "RunOrvik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u); // a replaced file keeps its mode
    const auto saved = backups();
    ASSERT_EQ(saved.size(), 1u);
    // The backup holds only the replaced files. lib/y.so was new, and keep.txt has no RUN_CLIENT
    // entry, so neither is saved.
    EXPECT_EQ(tree(saved[0]), (std::vector<std::string>{"RunOrvik", "lib/x.so"}));
    EXPECT_EQ(text(saved[0] / "lib/x.so"), "old lib");
    // Nothing of the device itself was touched in this run.
    for (const auto& c : module_->calls())
        EXPECT_EQ(c.device, "RUN_CLIENT");
}

TEST_P(SelfUpdate, NothingNewMeansNoBackupAndTheRunGoesOn)
{
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("same"), kTime);
    writeBytes(own_ / "RunOrvik", "same");
    // The same content and the same time kTime as the entry mean nothing on RUN_CLIENT is newer.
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
    s.restarted = true;
    // When a restarted launcher would need to restart again, the run fails and shows this message
    // through ui_script instead.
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
    module_->injectFault({dev::XtRunFaultKind::EarlyEnd, 2, 0, 1, 0, -1});
    module_->setFile("DEMO", "a.txt", bytes("a"), kTime);
    // The run goes on with the device after the failed self-update.
    EXPECT_EQ(run(selfSettings()), Outcome::Done);
    EXPECT_EQ(text(target_ / "a.txt"), "a");
    EXPECT_EQ(text(own_ / "RunOrvik"), "old launcher");
    EXPECT_EQ(text(own_ / "lib/x.so"), "old lib");
    // After the old files are put back, the backup folder itself is removed.
    EXPECT_TRUE(backups().empty());
}

TEST_P(SelfUpdate, OldBackupsGoButALinkNamedLikeOneIsNotFollowed)
{
    const fs::path precious = env_->directory() / "precious";
    writeBytes(precious / "file.txt", "keep me");
    fs::create_directory_symlink(precious, own_ / "TRun_Temp.link");
    writeBytes(own_ / "TRun_Temp.200101_000000" / "sub" / "old.bin", "old");
    writeBytes(own_ / "sub" / "old.bin", "newer");
    // A backup that keeps a file the folder lacks is the only copy of it.
    writeBytes(own_ / "TRun_Temp.200102_000000" / "gone.bin", "only here");
    module_->setFile("RUN_CLIENT", "RunOrvik", bytes("new"), kTime);
    ASSERT_EQ(run(selfSettings()), Outcome::Restart);
    // This backup's only file also exists in own_, so the folder is deleted.
    EXPECT_FALSE(fs::exists(own_ / "TRun_Temp.200101_000000"));
    // The backup holding gone.bin, which own_ lacks, is kept.
    EXPECT_EQ(text(own_ / "TRun_Temp.200102_000000" / "gone.bin"), "only here");
    // The link named like a backup is neither followed nor removed, so its target keeps its file.
    EXPECT_EQ(text(precious / "file.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(own_ / "TRun_Temp.link"));
}

TEST(DeleteFolderTree, RemovesLinksAsLinks)
{
    // The process id makes the folder name unique per process, and remove_all clears anything a
    // previous run left behind.
    const fs::path root = fs::temp_directory_path() / ("zvk-tree-" + std::to_string(::getpid()));
    fs::remove_all(root);
    writeBytes(root / "outside" / "keep.txt", "keep");
    writeBytes(root / "tree" / "a" / "b.txt", "b");
    fs::create_directory_symlink(root / "outside", root / "tree" / "a" / "link");
    // The call returns true once the tree is gone. The directory link inside is removed as a link,
    // so outside/keep.txt survives.
    EXPECT_TRUE(launcher::UpdateEngine::DeleteFolderTree((root / "tree").string()));
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
    fs::remove_all(root);
}

// Each test runs once with kNative and once with kXdr.
INSTANTIATE_TEST_SUITE_P(Forms, SelfUpdate, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
