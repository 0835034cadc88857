// The fatal-error report: the texts of the box and of ERRLOG.LOG, and the
// report itself, which ends the process (death tests; the box is answered
// by the scripted back-end).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

#include "errlog_fixture.h"
#include "platform/ui.h"
#include "rpclink/fatal.h"
#include "rpclink9.h"

namespace {

namespace platform = zvk::platform;
using zvk::test::readErrlog;
using zvk::test::reportLines;

TEST(FatalReport, IdsAreShownWithTheirPrefix)
{
    const struct {
        std::uint32_t id;
        const char* shown;
    } cases[] = {
        {2, "CO00000000002"},     {100000, "CO00000100000"}, {200065, "VE00000000065"},
        {65521, "CO00000065521"}, {100001, "VE-0000099999"},
    };
    for (const auto& c : cases) {
        const std::string message = zvk::rpclink::fatalMessage(c.id, 7, 12);
        EXPECT_EQ(
            message.rfind(std::string("Fatal Error ID=[") + c.shown + "] in Module=[00007] in Line=[00012].\n", 0), 0u)
            << message;
    }
    const std::string message = zvk::rpclink::fatalMessage(2, 0, 0);
    EXPECT_NE(message.find("\nDo you want to store in Log file?"), std::string::npos);
    // The question is 34 characters including its leading newline, so the message ends exactly
    // with it.
    EXPECT_EQ(message.substr(message.size() - 34), "\nDo you want to store in Log file?");
}

TEST(FatalReport, BannerAndLineFollowTheLayout)
{
    const auto banner = zvk::rpclink::errlogBanner();
    const std::string border = "+" + std::string(77, '-') + "+\n";
    // Eight parts: an empty line, the framed block of six lines, and a final empty line; banner[5]
    // is checked only for its length.
    ASSERT_EQ(banner.size(), 8u);
    EXPECT_EQ(banner.front(), "\n");
    EXPECT_EQ(banner[1], border);
    // 1 + 34 + 8 + 35 + 1 = 79 characters before the newline, the same width as the border.
    EXPECT_EQ(banner[2], "|" + std::string(34, ' ') + "WARNING!" + std::string(35, ' ') + "|\n");
    EXPECT_EQ(banner[3],
              "|" + std::string(22, ' ') + "THIS IS A MACHINE-GENERATED FILE." + std::string(22, ' ') + "|\n");
    // 1 + 24 + 29 + 24 + 1 = 79, the text being 29 characters.
    EXPECT_EQ(banner[4], "|" + std::string(24, ' ') + "DON'T REMOVE ANY INFORMATION." + std::string(24, ' ') + "|\n");
    EXPECT_EQ(banner[6], border);
    EXPECT_EQ(banner.back(), "\n");
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_EQ(banner[i].size(), 80u) << i; // 79 characters and the newline

    // tm_year counts from 1900 and tm_mon from 0; the expected line puts the day before the month.
    std::tm t{};
    t.tm_mday = 3;
    t.tm_mon = 0;
    t.tm_year = 126;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    EXPECT_EQ(zvk::rpclink::errlogLine(t, "RPC_Call", 6, 0, 0),
              "03/01/2026 04:05:06 CLASS=[RPC_Call] ID=[CO00000000006] MODULE=[00000] LINE=[00000]\n");
    // A null class is shown as -----, and 200001 becomes VE00000000001.
    EXPECT_EQ(zvk::rpclink::errlogLine(t, nullptr, 200001, 4096, 300),
              "03/01/2026 04:05:06 CLASS=[-----] ID=[VE00000000001] MODULE=[04096] LINE=[00300]\n");
}

TEST(FatalReport, NotReportedUntilItRuns)
{
    // Nothing has been reported yet in this process, so IsFatalError is 0.
    EXPECT_EQ(IsFatalError(), 0);
    EXPECT_STREQ(__unknow_fatal_error, "UnknowFatalError");
}

TEST(FatalReportDeath, YesWritesTheBannerOnceThenOneLinePerReport)
{
    const zvk::test::ErrlogDirectory dir;
    // The first child finds no log and writes the banner before its line; the second appends only
    // its line.
    EXPECT_DEATH(__system_fatal_error("First", 2, 11, 22), "");
    EXPECT_DEATH(__system_fatal_error(nullptr, 200065, 4096, 300), "");
    const std::string log = readErrlog(dir);
    std::string banner;
    for (const std::string& part : zvk::rpclink::errlogBanner())
        banner += part;
    EXPECT_EQ(log.rfind(banner, 0), 0u);
    EXPECT_EQ(log.find("WARNING!", banner.size()), std::string::npos); // banner once
    const auto lines = reportLines(log);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex first(
        R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d CLASS=\[First\] ID=\[CO00000000002\] MODULE=\[00011\] LINE=\[00022\])");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    EXPECT_NE(lines[1].find("CLASS=[-----] ID=[VE00000000065] MODULE=[04096] LINE=[00300]"), std::string::npos);
    // The 2 accounts for the two newlines that getline strips from the report lines.
    EXPECT_EQ(log.size(), banner.size() + lines[0].size() + lines[1].size() + 2);
}

TEST(FatalReportDeath, AnExistingLogIsAppendedToNeverTruncated)
{
    const zvk::test::ErrlogDirectory dir;
    {
        std::ofstream old(dir / "ERRLOG.LOG", std::ios::binary);
        old << "earlier report\n";
    }
    EXPECT_DEATH(__system_fatal_error("Cls", 3, 0, 0), "");
    const std::string log = readErrlog(dir);
    EXPECT_EQ(log.rfind("earlier report\n", 0), 0u);
    // The file was not empty, so no banner is written ahead of the new line.
    EXPECT_EQ(log.find("WARNING!"), std::string::npos); // not empty: no banner
    EXPECT_EQ(reportLines(log).size(), 1u);
}

TEST(FatalReportDeath, NoWritesNothingAndStillEnds)
{
    const zvk::test::ErrlogDirectory dir;
    EXPECT_DEATH(
        {
            platform::ui_script::use();
            platform::ui_script::pushAnswer(platform::IDNO);
            __system_fatal_error("Cls", 2, 0, 0);
        },
        "");
    // Answering No means the log is never even created.
    EXPECT_FALSE(std::filesystem::exists(dir / "ERRLOG.LOG"));
}

TEST(FatalReportDeath, ALogThatCannotBeOpenedStillEnds)
{
    const zvk::test::ErrlogDirectory dir;
    // A directory with the log's name makes opening the file fail; the process must still end, and
    // the directory is left as it was.
    std::filesystem::create_directory(dir / "ERRLOG.LOG");
    EXPECT_DEATH(__system_fatal_error("Cls", 2, 0, 0), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ERRLOG.LOG"));
}

TEST(FatalReportDeath, TheBoxShowsTheReport)
{
    const zvk::test::ErrlogDirectory dir;
    // The box is seen through the console back-end, which prints it.
    setenv("ZVK_UI", "console", 1);
    EXPECT_DEATH(
        __system_fatal_error("Cls", 30821, 0, 0),
        R"(\[Fatal error system report\] Fatal Error ID=\[CO00000030821\] in Module=\[00000\] in Line=\[00000\])");
}

TEST(FatalReportDeath, ParameterLimitsAndBadBlocksAreFatal)
{
    const zvk::test::ErrlogDirectory dir;
    // The failures below occur while adding parameters or delivering data, before anything is
    // sent, so the session and module arguments are never used.
    RPC_Param<char> a(4), b(4), c(4);
    EXPECT_DEATH(
        {
            RPC_Call call(1, 1, 1, 2);
            call << a << b << c;
        },
        "");
    EXPECT_DEATH(
        {
            RPC_Call call(1, 1, 1, 1);
            call >> a >> b;
        },
        "");
    EXPECT_DEATH(
        {
            RPC_ArrayParam<char> array(64);
            const char notABlock[40] = "no signature here";
            array.SetBuffer(notABlock, sizeof notABlock);
        },
        "");
    // Index 2 is one past a two-element array and is reported with ID 3.
    EXPECT_DEATH(
        {
            AGDArray<int> small(2);
            small[2] = 1;
        },
        "");
    const auto lines = reportLines(readErrlog(dir));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("CLASS=[RPC_Call] ID=[CO00000000006] MODULE=[00000] LINE=[00000]"), std::string::npos);
    EXPECT_NE(lines[1].find("CLASS=[RPC_Call] ID=[CO00000000007]"), std::string::npos);
    EXPECT_NE(lines[2].find("CLASS=[RPC_ArrayParam<char>] ID=[CO00000065521]"), std::string::npos);
    EXPECT_NE(lines[3].find("CLASS=[AGDArray<int>] ID=[CO00000000003]"), std::string::npos);
}

} // namespace
