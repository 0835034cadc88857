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
    // Backdating the copied launcher by one day (86400 seconds) leaves it older than the
    // RUN_CLIENT entry stamped kTime, so the launcher sees its own file as out of date and updates
    // itself.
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

    // After the run the launcher on disk holds the same bytes as the RUN_CLIENT entry.
    EXPECT_EQ(readBytes(launcher), readBytes(ZVK_RUNORVIK));
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    // The updated launcher takes the entry's modification time, kTime, and stays executable for
    // its owner.
    EXPECT_EQ(st.st_mtime, kTime);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(readBytes(own_ / "a.txt"), pattern(5000));
    EXPECT_EQ(readBytes(own_ / "sub/b.txt"), pattern(70000, 2));

    // Two launchers listed RUN_CLIENT; the launcher was fetched once.
    std::size_t selfLists = 0, selfReads = 0;
    // Every call the module recorded is tallied by function number and device, across both
    // launcher runs.
    for (const auto& c : module_->calls()) {
        selfLists += c.function == 1 && c.device == "RUN_CLIENT";
        selfReads += c.function == 2 && c.device == "RUN_CLIENT";
    }
    EXPECT_EQ(selfLists, 2u);
    // Reads of RUN_CLIENT are counted in 40960-byte chunks, rounded up. A 100000-byte launcher
    // gives (100000 + 40959) / 40960 = 3 reads, so a second fetch would double the count.
    EXPECT_EQ(selfReads, (readBytes(ZVK_RUNORVIK).size() + 40959) / 40960);
    std::size_t logins = 0;
    for (const auto& r : rpc_->requests())
        logins += r.module == 0 && r.function == 0;
    // Requests with module 0 and function 0 are counted as logins, and there must be exactly two,
    // one for each launcher run.
    EXPECT_EQ(logins, 2u);
}

// Each test runs once with kNative and once with kXdr, and formName names the instance.
INSTANTIATE_TEST_SUITE_P(Forms, Program, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
#endif
