// A configuration file is judged on the descriptor its bytes are read from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/configtrust.h"

namespace pf = zvk::platform;
namespace fs = std::filesystem;

namespace {

TEST(ConfigTrust, OnlyTheUsersOwnUnsharedRegularFileIsReadAndOnlyItsBytes)
{
    // mkdtemp replaces the trailing X characters in place, so `pattern` holds the created folder's
    // name afterwards.
    char pattern[] = "/tmp/zvk-configtrust-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string file = (dir / "connect.ini").string();
    // Every regular file gets the same two-line text, which the Trusted cases expect to read back
    // verbatim; the result reports whether chmod succeeded.
    auto write = [&](const fs::path& path, mode_t mode) {
        std::ofstream(path) << "[a]\nk=v\n";
        return ::chmod(path.c_str(), mode) == 0;
    };
    const struct {
        const char* name;
        std::function<bool()> make; // puts something at `file`
        pf::ConfigTrust trust;
        const char* named; // the reason on stderr, when any
    } cases[] = {
        {"own, 0644", [&] { return write(file, 0644); }, pf::ConfigTrust::Trusted, nullptr},
        {"own, 0400", [&] { return write(file, 0400); }, pf::ConfigTrust::Trusted, nullptr},
        {"group-writable", [&] { return write(file, 0664); }, pf::ConfigTrust::Untrusted, "writable by group"},
        {"writable by others", [&] { return write(file, 0646); }, pf::ConfigTrust::Untrusted, "writable by group"},
        {"a link to an own file",
         [&] { return write(dir / "target", 0644) && (fs::create_symlink(dir / "target", file), true); },
         pf::ConfigTrust::Untrusted, "a symbolic link"},
        {"a dangling link", [&] { return fs::create_symlink(dir / "nowhere", file), true; }, pf::ConfigTrust::Untrusted,
         "a symbolic link"},
        {"nothing", [] { return true; }, pf::ConfigTrust::Missing, nullptr},
        {"a folder", [&] { return fs::create_directory(file) && ::chmod(file.c_str(), 0755) == 0; },
         pf::ConfigTrust::Unreadable, nullptr},
        // Opened without waiting for a writer.
        {"a FIFO", [&] { return ::mkfifo(file.c_str(), 0644) == 0; }, pf::ConfigTrust::Unreadable, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so the file, link, folder or FIFO left by the
        // case before cannot affect it.
        fs::remove_all(dir);
        fs::create_directory(dir);
        ASSERT_TRUE(c.make());
        // Preset so that a read can be seen; its content is asserted only for a Trusted verdict.
        std::string text = "old";
        testing::internal::CaptureStderr();
        const pf::ConfigTrust trust = pf::readTrustedConfigFile(file, &text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trust, c.trust);
        if (trust == pf::ConfigTrust::Trusted) {
            EXPECT_EQ(text, "[a]\nk=v\n");
        }
        // A named reason must appear after the path and a colon; a case without one must print
        // nothing at all.
        if (c.named) {
            EXPECT_NE(err.find(file + ": "), std::string::npos) << err;
            EXPECT_NE(err.find(c.named), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // Without a text only the check is made.
        testing::internal::CaptureStderr();
        // The verdict must match the one given with a text; this call's stderr is captured only to
        // keep it out of the output.
        EXPECT_EQ(pf::readTrustedConfigFile(file), c.trust);
        testing::internal::GetCapturedStderr();
    }
    // The loop leaves the last case's entry in place, so the folder is removed once more at the
    // end.
    fs::remove_all(dir);
}

} // namespace
