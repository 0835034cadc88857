// The RunOrvik program itself on the console: misuse shows the usage box and
// ends with 1; --help prints the usage and ends with 0; the end of the input
// cancels the dialog and ends with 0, or with 2 after a failure; bytes from
// outside reach the terminal escaped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/options.h"

#ifdef ZVK_RUNORVIK
namespace {

struct Outcome {
    int code;
    std::string output;
};

Outcome runProgram(const std::string& args, bool withErrors = true)
{
    // An empty folder of server aliases: no alias is known.
    const std::string connpath = ::testing::TempDir() + "runorvik-noalias";
    std::system(("mkdir -p " + connpath).c_str());
    const std::string command = "env -u DISPLAY ZVK_UI=console CONNPATH=" + connpath + " " ZVK_RUNORVIK " " + args +
                                " </dev/null" + (withErrors ? " 2>&1" : " 2>/dev/null");
    Outcome out{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.output.append(buffer, n);
    const int status = pclose(pipe);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(RunOrvikProgram, MisuseShowsTheUsageBoxAndEndsWithOne)
{
    const auto out = runProgram("-S -help");
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.output, std::string("[Ошибка - 4] ") + zvk::launcher::kUsageText + "\n");
}

TEST(RunOrvikProgram, HelpPrintsTheUsageOnStandardOutputAndEndsWithZero)
{
    const auto out = runProgram("--help", false);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.output, zvk::launcher::helpText());
    for (const char* part : {"-A-L", "-NU", "CONNPATH", "ZVK_UI", " 2 - "})
        EXPECT_NE(out.output.find(part), std::string::npos) << part;
}

TEST(RunOrvikProgram, CancelAfterAFailedLoginEndsWithTwoAndServerBytesAreEscaped)
{
    // An alias that no connect.ini knows, with an escape sequence in it.
    const auto out = runProgram("'-Lno\033[2Jsuch;u;p' -DDEV -NU");
    EXPECT_EQ(out.code, 2);
    EXPECT_NE(out.output.find("Не могу установить соединение с сервером обновлений"), std::string::npos);
    EXPECT_EQ(out.output.find('\033'), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("no\\x1b[2Jsuch"), std::string::npos) << out.output;
}

TEST(RunOrvikProgram, EndOfInputCancelsTheDialog)
{
    const auto out = runProgram("-DDEV -NU");
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.output.find("Введите пароль"), std::string::npos);
}

} // namespace
#endif
