// An INI rewrite killed at random moments: the file is the old one or the
// new one, never a part, and what the killed writer left goes at the next
// rewrite.
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/kill_trials.h"
#include "zkrm32.h"

namespace {

using zvk::test::ScratchDir;

TEST(IniKill, AKilledRewriteLeavesAWholeFileAndTheNextRewriteCleansUp)
{
    ScratchDir dir;
    // Large enough that a kill often lands while the new copy is written.
    std::string filler = "[Filler]\r\n";
    for (int i = 0; i < 4000; ++i)
        filler += "key" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
    const std::string file = dir.write("big.ini", filler + "[S]\r\nk=start\r\n");
    const auto whole = [&](const std::string& text) {
        const std::string head = filler + "[S]\r\nk=";
        if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 3)
            return false;
        const std::string value = text.substr(head.size(), text.size() - head.size() - 2);
        return text.substr(text.size() - 2) == "\r\n" && !value.empty() &&
               (value == "start" || value.find_first_not_of("0123456789") == std::string::npos);
    };
    const std::set<std::string> expected{"big.ini", ".big.ini.lock"};

    std::mt19937 random(2718);
    int killsThatLeftAFile = 0, strayAfterLastKill = 0, strayBefore = 0;
    for (int trial = 0; trial < 20; ++trial) {
        int n = 0;
        ASSERT_TRUE(zvk::test::killWriterAtRandom(
            [&] { rm_iniSetPrivate("S", "k", std::to_string(++n).c_str(), file.c_str()); }, random, 20000));
        EXPECT_TRUE(whole(dir.read("big.ini"))) << "trial " << trial;
        strayAfterLastKill = zvk::test::strayEntries(dir.path(), expected);
        killsThatLeftAFile += strayAfterLastKill > strayBefore;
        ASSERT_EQ(rm_iniSetPrivate("S", "k", std::to_string(trial).c_str(), file.c_str()), 0);
        EXPECT_TRUE(whole(dir.read("big.ini")));
        EXPECT_EQ(dir.names(), expected) << "trial " << trial;
        strayBefore = zvk::test::strayEntries(dir.path(), expected);
    }
    std::cout << "killed INI rewrites that left a file: " << killsThatLeftAFile
              << " of 20; stray files after the "
                 "last kill: "
              << strayAfterLastKill << ", after the next rewrite: " << zvk::test::strayEntries(dir.path(), expected)
              << "\n";
}

} // namespace
