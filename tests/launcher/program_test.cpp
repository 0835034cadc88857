// The RunOrvik program itself on the console: misuse shows the usage box and
// ends with 1; the end of the input cancels the dialog and ends with 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "launcher/options.h"

#ifdef ZVK_RUNORVIK
namespace {

struct Outcome {
    int code;
    std::string output;
};

Outcome runProgram(const std::string& args)
{
    const std::string command =
        "env -u DISPLAY ZVK_UI=console " ZVK_RUNORVIK " " + args + " </dev/null 2>&1";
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
    const auto out = runProgram("--help");
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.output, std::string("[Ошибка - 4] ") + zvk::launcher::kUsageText + "\n");
}

TEST(RunOrvikProgram, EndOfInputCancelsTheDialog)
{
    const auto out = runProgram("-DDEV -NU");
    EXPECT_EQ(out.code, 0);
    EXPECT_NE(out.output.find("Введите пароль"), std::string::npos);
}

} // namespace
#endif
