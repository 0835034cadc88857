// The account store killed at random moments while an account is saved:
// the store stays readable with every account it held, and the next save
// removes what the killed writer left.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "dbyname/account.h"
#include "platform/registry.h"
#include "support/registry_scratch.h"
#include "support/kill_trials.h"

namespace {

namespace reg = zvk::platform::registry;

// Names of the entries directly inside dir, for comparing with the set that should remain.
std::set<std::string> namesIn(const std::filesystem::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

TEST(AccountStoreKill, AKilledSaveLeavesAWholeStoreAndTheNextSaveCleansUp)
{
    zvk::test::ScratchRegistry scratch;
    constexpr int kAccounts = 40;
    // Large enough that a kill often lands while the new copy is written.
    const std::vector<std::uint8_t> filler(4000, 0x5a);
    // Seeds 40 accounts in one update before any kill, so every trial must find all of them.
    ASSERT_EQ(reg::RegistryStore(scratch.file()).update([&](reg::Hive& h) -> std::uint32_t {
        for (int i = 0; i < kAccounts; ++i)
            if (const auto s = h.setValue("Software\\Orvik\\Accounts\\Prog\\a" + std::to_string(i), "Password",
                                          reg::kRegBinary, filler.data(), filler.size());
                s != reg::kOk)
                return s;
        return reg::kOk;
    }),
              reg::kOk);
    // Reads the store fresh from the file, and is true only when it parses and all 40 values still
    // equal filler.
    const auto whole = [&] {
        reg::Hive hive;
        if (reg::RegistryStore(scratch.file()).read(hive) != reg::kOk)
            return false;
        reg::Value v;
        for (int i = 0; i < kAccounts; ++i)
            if (hive.queryValue("Software\\Orvik\\Accounts\\Prog\\a" + std::to_string(i), "Password", v) != reg::kOk ||
                v.data != filler)
                return false;
        return true;
    };
    const std::filesystem::path folder = std::filesystem::path(scratch.file()).parent_path();
    // After a clean save only the store and its lock file may remain in the folder.
    const std::set<std::string> expected{"registry", "registry.lock"};
    // Each call saves a different password; SetSavePassword makes Save write the Password value as
    // well.
    const auto save = [](int n) {
        ucNamedAccount account("Prog", "Work", "alias", "user", ("secret" + std::to_string(n)).c_str(), 0, 0, 0);
        account.SetSavePassword(1);
        account.Save();
    };

    // A fixed seed gives the same kill moments on every run.
    std::mt19937 random(31415);
    int killsThatLeftAFile = 0, strayAfterLastKill = 0, strayBefore = 0;
    for (int trial = 0; trial < 20; ++trial) {
        int n = 0;
        ASSERT_TRUE(zvk::test::killWriterAtRandom([&] { save(++n); }, random, 20000));
        EXPECT_TRUE(whole()) << "trial " << trial;
        strayAfterLastKill = zvk::test::strayEntries(folder, expected);
        // A trial counts as leaving a file when there are more stray entries than before it.
        killsThatLeftAFile += strayAfterLastKill > strayBefore;
        // A save in this process must remove what the killed writer left, so afterwards only the
        // expected names remain.
        save(-trial);
        EXPECT_TRUE(whole());
        EXPECT_EQ(namesIn(folder), expected) << "trial " << trial;
        strayBefore = zvk::test::strayEntries(folder, expected);
    }
    // Only printed, not checked, since where a kill lands varies from trial to trial.
    std::cout << "killed account saves that left a file: " << killsThatLeftAFile
              << " of 20; stray files after the "
                 "last kill: "
              << strayAfterLastKill << ", after the next save: " << zvk::test::strayEntries(folder, expected) << "\n";
}

} // namespace
