// The launcher's command line: argv -> options.
#include <gtest/gtest.h>

#include "launcher/options.h"

namespace zvk::launcher {
namespace {

struct Case {
    std::vector<std::string> argv;
    std::optional<LoginValues> login;
    std::optional<std::string> device;
    bool subFolders, noSelfUpdate, noInstallScript, installer;
    std::optional<AppOption> app;
};

TEST(LauncherOptions, TableOfCommandLines)
{
    const Case cases[] = {
        {{"RunOrvik"}, {}, {}, false, false, false, false, {}},
        {{"RunOrvik", "-Lsrv;usr;pw", "-DDEV"}, LoginValues{"srv", "usr", "pw"}, "DEV", false, false, false, false, {}},
        {{"RunOrvik", "/Lsrv;usr;pw", "/DDEV"}, LoginValues{"srv", "usr", "pw"}, "DEV", false, false, false, false, {}},
        // One or three ';' is not a login; the first argument that is counts.
        {{"RunOrvik", "-Lsrv;usr", "-La;b;c;d", "Lx;y;z", "-Lp;q;r"},
         LoginValues{"x", "y", "z"},
         {},
         false,
         false,
         false,
         false,
         {}},
        // The program name is scanned for -L and -I too.
        {{"Lhost;me;secret"}, LoginValues{"host", "me", "secret"}, {}, false, false, false, false, {}},
        {{"-Ix"}, {}, {}, false, false, false, true, {}},
        {{"RunOrvik", "/I"}, {}, {}, false, false, false, false, {}},
        // -D: the rest, possibly empty; the first one counts; not argv[0].
        {{"-Dzero", "-D", "-Dsecond"}, {}, "", false, false, false, false, {}},
        {{"RunOrvik", "-S", "-NU", "-NR", "-I"}, {}, {}, true, true, true, true, {}},
        {{"RunOrvik", "-N", "-NX", "-s", "-dlow"}, {}, {}, false, false, false, false, {}},
        // -A-L is tested before -A; every later argument goes to the program
        // and is still read as a launcher option.
        {{"RunOrvik", "-A-Lc:\\app\\prog.exe", "-DDEV"},
         {},
         "DEV",
         false,
         false,
         false,
         false,
         AppOption{"c:\\app\\prog.exe", true, {"-DDEV"}}},
        {{"RunOrvik", "-DDEV", "-Ac:\\app\\prog.exe", "x", "-S", "y"},
         {},
         "DEV",
         true,
         false,
         false,
         false,
         AppOption{"c:\\app\\prog.exe", false, {"x", "-S", "y"}}},
        {{"RunOrvik", "/Aprog", "-A-Lother"},
         {},
         {},
         false,
         false,
         false,
         false,
         AppOption{"prog", false, {"-A-Lother"}}},
        // A password with ';' cannot be given.
        {{"RunOrvik", "-Ls;u;p;w"}, {}, {}, false, false, false, false, {}},
        {{"RunOrvik", "-L;;"}, LoginValues{"", "", ""}, {}, false, false, false, false, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv)
            line += a + " ";
        const auto o = parseOptions(c.argv);
        EXPECT_EQ(o.login, c.login) << line;
        EXPECT_EQ(o.device, c.device) << line;
        EXPECT_EQ(o.subFolders, c.subFolders) << line;
        EXPECT_EQ(o.noSelfUpdate, c.noSelfUpdate) << line;
        EXPECT_EQ(o.noInstallScript, c.noInstallScript) << line;
        EXPECT_EQ(o.installer, c.installer) << line;
        EXPECT_EQ(o.app, c.app) << line;
    }
}

} // namespace
} // namespace zvk::launcher
