// The development server program's administration state: values given
// with --ini are read back by s_iniGet through a real login.
#include <gtest/gtest.h>

#include <string>

#include "support/dev_server_env.h"
#include "support/program.h"
#include "zkadm32.h"

namespace {

TEST(DevServerProgramIni, ValuesGivenOnTheCommandLineAreServed)
{
    // Each --ini is Section|Key|Value. The "/srv/a|b" check below shows that only the first two
    // bars split, and a later bar stays part of the value.
    zvk::test::SpawnedProgram prog(ZVK_DEVSERVER_PROGRAM, {"--ini", "EXTMODULE_USER|x_EvSys|x_EvSys_2",
                                                           "--ini", "Paths|Data|/srv/a|b"});
    ASSERT_GT(prog.pid, 0);
    const std::string line = prog.firstLine();
    // The program's first line must read "port N". substr(5) then takes N, the text after "port ".
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;

    // connect.ini names the program under the alias "prog".
    zvk::test::DevServerSettings settings;
    settings.extraSections = "[prog]\nhost=127.0.0.1\nport=" + line.substr(5) + "\nProtocol=TCP/IP\n";
    // DevServerEnv writes connect.ini from these settings, so s_login can resolve the alias.
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();

    std::uint16_t session = 0;
    ASSERT_EQ(s_login("prog", "admin", "secret", "tests", &session), S_OKAY);
    char buffer[64];
    EXPECT_EQ(s_iniGet("EXTMODULE_USER", "x_EvSys", buffer, sizeof buffer, 0, session), S_OKAY);
    EXPECT_STREQ(buffer, "x_EvSys_2");
    // "paths" and "data" find the setting given as "Paths|Data", so section and key match
    // regardless of case.
    EXPECT_EQ(s_iniGet("paths", "data", buffer, sizeof buffer, 0, session), S_OKAY);
    EXPECT_STREQ(buffer, "/srv/a|b");
    // A key absent from an existing section gives status 2, not an error below zero.
    EXPECT_EQ(s_iniGet("Paths", "Missing", buffer, sizeof buffer, 0, session), 2);
    EXPECT_EQ(s_logout(session), S_OKAY);
}

TEST(DevServerProgramIni, AMalformedSettingIsRefused)
{
    // "Section-only" has no bar, so the setting cannot be split into section, key and value.
    zvk::test::SpawnedProgram prog(ZVK_DEVSERVER_PROGRAM, {"--ini", "Section-only"});
    ASSERT_GT(prog.pid, 0);
    const int status = prog.wait();
    // The program must exit on its own with code 2 rather than start serving; a signal or any
    // other code fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

} // namespace
