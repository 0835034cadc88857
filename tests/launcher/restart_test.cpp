// The launcher program against the development server: it updates itself,
// starts again once with the same arguments, and mirrors the device.
#ifdef ZVK_RUNORVIK
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/program.h"
#include "update_fixture.h"

namespace zvk::test {
namespace {

constexpr std::int64_t kTime = 1'700'000'000;

class Program : public LauncherSession {};

TEST_P(Program, UpdatesItselfRestartsOnceAndMirrors)
{
    const fs::path launcher = own_ / "RunOrvik";
    fs::copy_file(ZVK_RUNORVIK, launcher);
    const struct timespec old[2] = {{kTime - 86400, 0}, {kTime - 86400, 0}};
    ::utimensat(AT_FDCWD, launcher.c_str(), old, 0);
    module_->setFile("RUN_CLIENT", "RunOrvik", readBytes(ZVK_RUNORVIK), kTime);
    module_->setFile("DEMO", "a.txt", pattern(5000), kTime);
    module_->setFile("DEMO", "sub\\b.txt", pattern(70000, 2), kTime);
    ::setenv("ZVK_UI", "console", 1);
    ::unsetenv("ZVK_RUNORVIK_RESTARTED");
    SpawnedProgram program(launcher.c_str(), {"-L" + env_->alias() + ";user;pw", "-DDEMO", "-S"});
    ASSERT_GT(program.pid, 0);
    const int status = program.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(readBytes(launcher), readBytes(ZVK_RUNORVIK));
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kTime);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(readBytes(own_ / "a.txt"), pattern(5000));
    EXPECT_EQ(readBytes(own_ / "sub/b.txt"), pattern(70000, 2));

    // Two launchers listed RUN_CLIENT; the launcher was fetched once.
    std::size_t selfLists = 0, selfReads = 0;
    for (const auto& c : module_->calls()) {
        selfLists += c.function == 1 && c.device == "RUN_CLIENT";
        selfReads += c.function == 2 && c.device == "RUN_CLIENT";
    }
    EXPECT_EQ(selfLists, 2u);
    EXPECT_EQ(selfReads, (readBytes(ZVK_RUNORVIK).size() + 40959) / 40960);
    std::size_t logins = 0;
    for (const auto& r : rpc_->requests())
        logins += r.module == 0 && r.function == 0;
    EXPECT_EQ(logins, 2u);
}

std::string textOf(const fs::path& p)
{
    const auto b = readBytes(p);
    return std::string(b.begin(), b.end());
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST_P(Program, TheRestartCarriesNoMarkerOnAndNoPasswordInItsCommandLine)
{
    const fs::path launcher = own_ / "RunOrvik";
    fs::copy_file(ZVK_RUNORVIK, launcher);
    const struct timespec old[2] = {{kTime - 86400, 0}, {kTime - 86400, 0}};
    ::utimensat(AT_FDCWD, launcher.c_str(), old, 0);
    module_->setFile("RUN_CLIENT", "RunOrvik", readBytes(ZVK_RUNORVIK), kTime);
    // The install script runs while the restarted launcher waits for it: it
    // records that launcher's command line and its own environment. The
    // program records its arguments and environment.
    module_->setFile("DEMO", "RunInsObj.cmd",
                     bytesOf("tr '\\000' ' ' </proc/$PPID/cmdline >cmdline.txt\nenv >env.txt\n"), kTime);
    module_->setFile("DEMO", "app.sh",
                     bytesOf("#!/bin/sh\nenv >\"$(dirname \"$0\")/appenv.txt\"\n"
                             "echo \"$@\" >\"$(dirname \"$0\")/args.tmp\"\n"
                             "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n"),
                     kTime);
    ::setenv("ZVK_UI", "console", 1);
    ::unsetenv("ZVK_RUNORVIK_RESTARTED");
    const std::string login = "-L" + env_->alias() + ";user;secret-pw";
    SpawnedProgram program(launcher.c_str(), {"-DDEMO", login, "-A-L" + (own_ / "app.sh").string(), "x"});
    ASSERT_GT(program.pid, 0);
    const int status = program.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < 500 && !fs::exists(own_ / "args.txt"); ++i)
        ::usleep(10000);

    // The restarted launcher ran with the same options but no password on
    // its command line; it logged in with the one it was handed.
    const std::string cmdline = textOf(own_ / "cmdline.txt");
    EXPECT_NE(cmdline.find("-DDEMO"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("secret-pw"), std::string::npos) << cmdline;
    std::size_t logins = 0;
    for (const auto& r : rpc_->requests())
        logins += r.module == 0 && r.function == 0;
    EXPECT_EQ(logins, 2u);
    // Neither the script nor the program inherits the marker.
    EXPECT_EQ(textOf(own_ / "env.txt").find("ZVK_RUNORVIK_RESTARTED"), std::string::npos);
    EXPECT_EQ(textOf(own_ / "appenv.txt").find("ZVK_RUNORVIK_RESTARTED"), std::string::npos);
    // The program still gets the login (it was -A-L), after its own arguments.
    EXPECT_EQ(textOf(own_ / "args.txt"), "x " + login + "\n");
}

TEST_P(Program, AFileSizeLimitEndsTheCopyWithDiskFullAndTwo)
{
    const fs::path launcher = own_ / "RunOrvik";
    fs::copy_file(ZVK_RUNORVIK, launcher);
    writeBytes(own_ / "big.bin", "old");
    module_->setFile("DEMO", "big.bin", pattern(1 << 20), kTime);
    ::setenv("ZVK_UI", "console", 1);
    SpawnedProgram program("/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", launcher.string(),
                                       "-L" + env_->alias() + ";user;pw", "-DDEMO", "-NU"});
    ASSERT_GT(program.pid, 0);
    const int status = program.wait();
    const std::string errors = SpawnedProgram::rest(program.err);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(errors.find("Не могу скопировать файл. Диск полон!"), std::string::npos) << errors;
    EXPECT_EQ(textOf(own_ / "big.bin"), "old");
    for (const auto& e : fs::directory_iterator(own_))
        EXPECT_EQ(e.path().filename().string().find("zvk"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Forms, Program, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
#endif
