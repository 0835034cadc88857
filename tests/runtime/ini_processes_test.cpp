// INI rewrites from two processes at once, in one directory: every call
// succeeds, and every file ends up holding what was written to it and
// nothing else.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "zkrm32.h"

namespace {

using zvk::test::ScratchDir;

constexpr int kRounds = 300;

// Forks one writer per file name; writer i sets "n" of section "P<i>" to
// 0..kRounds-1 in its file. Returns the writers' failed calls.
int rewriteSideBySide(const std::vector<std::string>& files)
{
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            const std::string section = "P" + std::to_string(i);
            int failed = 0;
            for (int n = 0; n < kRounds; ++n)
                failed += rm_iniSetPrivate(section.c_str(), "n", std::to_string(n).c_str(), files[i].c_str()) != 0;
            ::_exit(failed > 255 ? 255 : failed);
        }
        children.push_back(child);
    }
    int failed = 0;
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        failed += WEXITSTATUS(status);
    }
    return failed;
}

std::string expected(std::initializer_list<int> writers)
{
    std::string out;
    for (const int i : writers)
        out += "[P" + std::to_string(i) + "]\r\nn=" + std::to_string(kRounds - 1) + "\r\n";
    return out;
}

TEST(IniProcesses, TwoFilesOfOneDirectoryKeepTheirOwnSections)
{
    ScratchDir dir;
    ASSERT_EQ(rewriteSideBySide({dir.file("a.ini"), dir.file("b.ini")}), 0);
    EXPECT_EQ(dir.read("a.ini"), expected({0}));
    EXPECT_EQ(dir.read("b.ini"), expected({1}));
    // No temporary file is left behind, only the lock files of the rewrites.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a.ini", ".a.ini.lock", "b.ini", ".b.ini.lock"}));
}

TEST(IniProcesses, OneFileKeepsTheSectionsOfBothWriters)
{
    ScratchDir dir;
    const std::string file = dir.file("c.ini");
    ASSERT_EQ(rewriteSideBySide({file, file}), 0);
    const std::string text = dir.read("c.ini");
    EXPECT_TRUE(text == expected({0, 1}) || text == expected({1, 0})) << text;
    EXPECT_EQ(dir.names(), (std::set<std::string>{"c.ini", ".c.ini.lock"}));
}

} // namespace
