// The user's folders come from one place, for the effective user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/userdirs.h"
#include "support/scratch_dir.h"

namespace pf = zvk::platform;
namespace fs = std::filesystem;

namespace {

// Sets or unsets a variable for one scope.
class EnvVar {
public:
    // Saves the variable's current value, if any, before changing it. A null value unsets the
    // variable instead of setting it.
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none, so each test or loop pass
    // leaves the environment as it found it.
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // The name pointer is kept, not copied, so the string must outlive the object. Every use here
    // passes a literal.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

// The cases show the rules. A trailing slash is dropped ("/h/u/" gives "/h/u" and "/c/" gives
// "/c"). Relative or empty XDG values fall back to HOME plus ".config" or ".local/state". The
// runtime folder has no fallback and comes back empty. A home of "/" gives "/.config", not
// "//.config".
TEST(UserFolders, FromTheEnvironmentWhenAbsolute)
{
    struct Case {
        const char* home;
        const char* config;
        const char* state;
        const char* runtime;
        const char* wantHome;
        const char* wantConfig;
        const char* wantState;
        const char* wantRuntime;
    } cases[] = {
        {"/h/u", nullptr, nullptr, nullptr, "/h/u", "/h/u/.config", "/h/u/.local/state", ""},
        {"/h/u/", "/c/", "/s", "/r", "/h/u", "/c", "/s", "/r"},
        {"/h/u", "relative", "", "run", "/h/u", "/h/u/.config", "/h/u/.local/state", ""},
        {"/", nullptr, nullptr, nullptr, "/", "/.config", "/.local/state", ""},
    };
    for (const auto& c : cases) {
        // The four objects are destroyed at the end of each pass, so each case starts from the
        // original environment.
        EnvVar h("HOME", c.home), x("XDG_CONFIG_HOME", c.config), s("XDG_STATE_HOME", c.state),
            r("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(pf::homeFolder(), c.wantHome) << c.home;
        EXPECT_EQ(pf::configFolder(), c.wantConfig) << c.home;
        EXPECT_EQ(pf::stateFolder(), c.wantState) << c.home;
        EXPECT_EQ(pf::runtimeFolder(), c.wantRuntime) << c.home;
    }
}

TEST(UserFolders, HomeFromThePasswordDatabaseWithoutHOME)
{
    // With HOME unset, homeFolder must still give an absolute path from somewhere else.
    EnvVar h("HOME", nullptr);
    const std::string home = pf::homeFolder();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.front(), '/');
}

class PrivateTemp : public ::testing::Test {
protected:
    // The expected folder is TMPDIR plus "/zvk-" plus the effective uid; uid 1000 gives
    // ".../zvk-1000". It is computed in SetUp because dir has to be set first.
    void SetUp() override { mine = dir + "/zvk-" + std::to_string(::geteuid()); }
    zvk::test::ScratchDir scratch{zvk::test::ScratchDir::Options{.prefix = "zvk-userdirs-"}};
    // Members are initialised in declaration order, so scratch must stay declared before dir,
    // which copies its path.
    std::string dir = scratch.path(), mine;
};

TEST_F(PrivateTemp, MadeClosedToOthers)
{
    // TMPDIR is given with a trailing slash, yet the result must have a single slash before
    // "zvk-".
    EnvVar t("TMPDIR", (dir + "/").c_str());
    EXPECT_EQ(pf::privateTempFolder(), mine);
    struct stat st {};
    ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the permission bits are compared. 0700 gives the owner full access and nobody else any.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(pf::isPrivateFolder(mine));
    EXPECT_EQ(pf::privateTempFolder(), mine) << "the second call finds it";
}

TEST_F(PrivateTemp, RefusedWhenOpenToOthersOrALink)
{
    EnvVar t("TMPDIR", dir.c_str());
    // The folder is made with 0700 and then chmod'ed to 0755, so the umask cannot change the mode
    // being tested.
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
    EXPECT_EQ(pf::privateTempFolder(), "");
    EXPECT_FALSE(pf::isPrivateFolder(mine));
    ASSERT_EQ(::rmdir(mine.c_str()), 0);

    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
    // A link at the expected name pointing to a private directory is refused. isPrivateFolder
    // judges the link itself, while the target alone passes.
    ASSERT_EQ(::symlink((dir + "/real").c_str(), mine.c_str()), 0);
    EXPECT_EQ(pf::privateTempFolder(), "");
    EXPECT_FALSE(pf::isPrivateFolder(mine));
    EXPECT_TRUE(pf::isPrivateFolder(dir + "/real"));
}

TEST_F(PrivateTemp, MakeFolders)
{
    EXPECT_TRUE(pf::makeFolders(dir + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
    EXPECT_TRUE(pf::makeFolders(dir + "/a/b/c/")) << "already there";
    // creat makes a plain file at dir/file. close returning 0 confirms that creat gave a valid
    // descriptor.
    ASSERT_EQ(::close(::creat((dir + "/file").c_str(), 0600)), 0);
    // An existing plain file is not a folder, and nothing can be made beneath it, so both calls
    // fail.
    EXPECT_FALSE(pf::makeFolders(dir + "/file"));
    EXPECT_FALSE(pf::makeFolders(dir + "/file/sub"));
}

} // namespace
