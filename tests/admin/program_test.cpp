// The development server program's administration state: values given
// with --ini are read back by s_iniGet, and files go to and come from the
// directory given with --files, through a real login.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/dev_server_env.h"
#include "support/program.h"
#include "zkadm32.h"

namespace {

// Starts the development server program with two settings written section|key|value; the second
// value keeps its own '|', so only the first two separators divide a setting.
TEST(DevServerProgramIni, ValuesGivenOnTheCommandLineAreServed)
{
    zvk::test::SpawnedProgram prog(ZVK_DEVSERVER_PROGRAM,
                                   {"--ini", "EXTMODULE_USER|x_EvSys|x_EvSys_2", "--ini", "Paths|Data|/srv/a|b"});
    ASSERT_GT(prog.pid, 0);
    const std::string line = prog.firstLine();
    // The program's first output line is "port N"; the text after its first five characters is the
    // port written into connect.ini.
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;

    // connect.ini names the program under the alias "prog".
    zvk::test::DevServerSettings settings;
    settings.extraSections = "[prog]\nhost=127.0.0.1\nport=" + line.substr(5) + "\nProtocol=TCP/IP\n";
    // The environment writes connect.ini with the extra section, so the login below can resolve
    // the alias prog.
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();

    std::uint16_t session = 0;
    ASSERT_EQ(s_login("prog", "admin", "secret", "tests", &session), S_OKAY);
    char buffer[64];
    EXPECT_EQ(s_iniGet("EXTMODULE_USER", "x_EvSys", buffer, sizeof buffer, 0, session), S_OKAY);
    EXPECT_STREQ(buffer, "x_EvSys_2");
    // Section and key match without regard to case: "paths" and "data" find the value given under
    // Paths and Data.
    EXPECT_EQ(s_iniGet("paths", "data", buffer, sizeof buffer, 0, session), S_OKAY);
    EXPECT_STREQ(buffer, "/srv/a|b");
    // A key that is not present returns 2 rather than S_OKAY.
    EXPECT_EQ(s_iniGet("Paths", "Missing", buffer, sizeof buffer, 0, session), 2);
    EXPECT_EQ(s_logout(session), S_OKAY);
}

TEST(DevServerProgramIni, AMalformedSettingIsRefused)
{
    // A setting without separators, and a --files directory that does not exist, each make the
    // program exit with status 2.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--ini", "Section-only"},
                                                 std::vector<std::string>{"--files", "/nonexistent/zvk-files"}}) {
        zvk::test::SpawnedProgram prog(ZVK_DEVSERVER_PROGRAM, args);
        ASSERT_GT(prog.pid, 0);
        const int status = prog.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}

TEST(DevServerProgramFiles, UploadsAndDownloadsUseTheDirectoryGiven)
{
    // The scratch directory of the environment holds the server's directory
    // and the local files; connect.ini is written again once the port is known.
    zvk::test::DevServerEnv env;
    ASSERT_TRUE(env.ok()) << env.error();
    const std::filesystem::path served = env.directory() / "served";
    std::filesystem::create_directory(served);
    zvk::test::SpawnedProgram prog(ZVK_DEVSERVER_PROGRAM, {"--files", served.string()});
    ASSERT_GT(prog.pid, 0);
    const std::string line = prog.firstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    zvk::test::DevServerSettings settings;
    settings.extraSections = "[prog]\nhost=127.0.0.1\nport=" + line.substr(5) + "\nProtocol=TCP/IP\n";
    // connect.ini is written a second time, now with the [prog] section naming the program's port.
    ASSERT_TRUE(env.writeConnectIni(settings));

    std::uint16_t session = 0;
    ASSERT_EQ(s_login("prog", "admin", "secret", "tests", &session), S_OKAY);
    const std::filesystem::path local = env.directory() / "report.txt";
    std::ofstream(local) << "quarterly figures";
    // With an empty remote name the upload is stored in the served directory under the local
    // file's name.
    ASSERT_EQ(s_fileSend(local.c_str(), "", session), S_OKAY);
    std::ifstream stored(served / "report.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "quarterly figures");

    // Changing the served copy and downloading it again overwrites the local file with the new
    // content.
    std::ofstream(served / "report.txt") << "revised";
    ASSERT_EQ(s_fileRecv(local.c_str(), "", session), S_OKAY);
    std::ifstream back(local);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "revised");
    EXPECT_EQ(s_logout(session), S_OKAY);
}

} // namespace
