// The classic administration operations against the development server's
// own state, in both wire forms: the server INI file (set, read back, a
// missing key, buffer sizes), the log, the version text (the server's, and
// this library's own without any server), and the status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/adm_fixture.h"
#include "devserver/classic_admin.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {

using ServerState = zvk::test::AdminSession;

TEST_P(ServerState, IniValuesAreWrittenAndReadBack)
{
    ASSERT_EQ(s_iniSet("Paths", "Data", "/srv/data", session_), S_OKAY);
    EXPECT_EQ(admin_->ini("PATHS", "data"), "/srv/data");

    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    ASSERT_EQ(s_iniGet("paths", "DATA", buffer, sizeof buffer, 0, session_), S_OKAY);
    EXPECT_STREQ(buffer, "/srv/data");

    ASSERT_EQ(s_iniSet("Paths", "Data", "", session_), S_OKAY); // an empty value is a value
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(s_iniGet("Paths", "Data", buffer, sizeof buffer, 0, session_), S_OKAY);
    EXPECT_STREQ(buffer, "");
}

TEST_P(ServerState, IniReadOfAMissingKeyAnswers2)
{
    admin_->setIni("Known", "Key", "v");
    char buffer[8];
    EXPECT_EQ(s_iniGet("Known", "Other", buffer, sizeof buffer, 0, session_), zvk::dev::kIniMissing);
    EXPECT_EQ(s_iniGet("Unknown", "Key", buffer, sizeof buffer, 0, session_), zvk::dev::kIniMissing);
}

TEST_P(ServerState, IniReadFitsTheBufferItIsGiven)
{
    admin_->setIni("S", "K", "abcdefgh");
    struct Case {
        std::int16_t size;
        std::string expected; // the buffer's first `size` bytes
    };
    const Case cases[] = {
        {9, std::string("abcdefgh") + '\0'}, // exactly the value and its terminator
        {8, std::string("abcdefg") + '\0'},  // one short: cut, still terminated
        {2, std::string("a") + '\0'},
        {1, std::string(1, '\0')}, // room for the terminator only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(s_iniGet("S", "K", buffer, c.size, 0, session_), S_OKAY);
        EXPECT_EQ(std::string(buffer, c.size), c.expected);
        EXPECT_EQ(buffer[c.size], 'X');
    }
    for (const std::int16_t size : {0, -5}) {
        SCOPED_TRACE(size);
        char buffer[4] = {'X', 'X', 'X', 'X'};
        EXPECT_EQ(s_iniGet("S", "K", buffer, size, 0, session_), S_OKAY); // the status still comes
        EXPECT_EQ(std::string(buffer, 4), "XXXX");
    }
}

TEST_P(ServerState, RequiredPointersAreCheckedBeforeSending)
{
    EXPECT_EQ(s_iniGet("S", "K", nullptr, 10, 0, session_), S_INVNULL);
    EXPECT_EQ(s_version(nullptr, session_), S_INVNULL);
    EXPECT_TRUE(rpc_->requests().empty());
}

// A NULL input text is an optional value: it travels as an item without a
// value, and the server decides what it means.
TEST_P(ServerState, NullInputTextsTravelWithoutAValue)
{
    EXPECT_EQ(s_iniSet(nullptr, "K", "V", session_), S_OKAY);
    EXPECT_EQ(s_log(1, nullptr, session_), S_OKAY);
    EXPECT_EQ(rpc_->requests().size(), 2u);
}

TEST_P(ServerState, LogLinesAreKeptWithTheirSession)
{
    ASSERT_EQ(s_log(4, "first line", session_), S_OKAY);
    ASSERT_EQ(s_log(-2, "Ошибка №5", session_), S_OKAY);
    const auto lines = admin_->log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, "first line");
    EXPECT_EQ(lines[0].session, session_);
    EXPECT_EQ(lines[1].level, -2);
    EXPECT_EQ(lines[1].text, "Ошибка №5");
}

TEST_P(ServerState, VersionComesFromTheServer)
{
    admin_->setVersion("ZVK 7.1 [test]");
    char* text = nullptr;
    ASSERT_EQ(s_version(&text, session_), S_OKAY);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ZVK 7.1 [test]");
    rm_freeMemory(text, nullptr);
}

TEST_P(ServerState, VersionFailureHandsOutNothing)
{
    rpc_->injectFault(zvk::dev::CallFault::withStatus(-5001).only(0, 54));
    char sentinel = 0;
    char* text = &sentinel;
    EXPECT_EQ(s_version(&text, session_), -5001);
    EXPECT_EQ(text, nullptr);

    // A session that does not exist fails in the RPC layer, before any reply.
    text = &sentinel;
    EXPECT_NE(s_version(&text, static_cast<std::uint16_t>(session_ + 100)), S_OKAY);
    EXPECT_EQ(text, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerState, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

TEST(LocalVersion, MinusOneAnswersThisLibrarysVersionWithoutAServer)
{
    char* text = nullptr;
    ASSERT_EQ(s_version(&text, 0xFFFF), S_OKAY);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "4.5.70 [17-08-2017]");
    rm_freeMemory(text, nullptr);
}

TEST(ErrInfo, ForwardsToTheStatusTexts)
{
    char mine[64];
    char runtime[64];
    EXPECT_EQ(s_errinfo(S_NOEM, mine, sizeof mine, 1234), rm_errinfo(S_NOEM, runtime, sizeof runtime));
    EXPECT_STREQ(mine, runtime);
    EXPECT_NE(std::string(mine), "");
    char small[4] = {'X', 'X', 'X', 'X'};
    s_errinfo(S_NOEM, small, 0, 0);
    EXPECT_EQ(std::string(small, 4), "XXXX");
}

TEST(IniSetting, ParsesSectionKeyAndValue)
{
    struct Case {
        const char* text;
        bool ok;
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"EXTMODULE_USER|x_EvSys|x_EvSys_2", true, "EXTMODULE_USER", "x_EvSys", "x_EvSys_2"},
        {"S|K|", true, "S", "K", ""},
        {"S|K|a|b", true, "S", "K", "a|b"},
        {"S|K", false, "", "", ""},
        {"|K|V", false, "", "", ""},
        {"S||V", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = zvk::dev::parseIniSetting(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(parsed->section, c.section);
        EXPECT_EQ(parsed->key, c.key);
        EXPECT_EQ(parsed->value, c.value);
    }
}

} // namespace
