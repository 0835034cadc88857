// LogWrite: formatting, "%" doubling, line splitting, the bound on the
// formatted text, and that it never raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbyname/logsink.h"
#include "dbyname/logwrite.h"

namespace {

using Lines = std::vector<std::string>;

class LogLines : public testing::Test {
protected:
    void SetUp() override
    {
        zvk::dbyname::setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { zvk::dbyname::setLogSink({}); }

    Lines lines;
};

TEST_F(LogLines, SplitsTheTextIntoLines)
{
    struct Case {
        const char* text;
        Lines expected;
    };
    const Case cases[] = {
        {"a\nb", {"a", "b"}},       {"a\nb\n", {"a", "b"}},     {"\n\n", {"", ""}}, {"50%", {"50%%"}},
        {"one line", {"one line"}}, {"x\n\ny", {"x", "", "y"}}, {"", {""}}, // an empty text is still one line
    };
    for (const Case& c : cases) {
        lines.clear();
        LogWrite("%s", c.text);
        EXPECT_EQ(lines, c.expected) << c.text;
    }
}

TEST_F(LogLines, FormatsItsArguments)
{
    LogWrite("RecLink9 Error N %hd due to %s at %d%%\n", static_cast<short>(-1002), "login", 50);
    EXPECT_EQ(lines, (Lines{"RecLink9 Error N -1002 due to login at 50%%"}));
}

TEST_F(LogLines, NullOrEmptyFormatSendsNothing)
{
    const char* none = nullptr;
    const char* empty = "";
    LogWrite(none);
    LogWrite(empty);
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogLines, LongTextIsCutToTheBufferOnACharacterBoundary)
{
    // 20 000 bytes: cut to 15 359 bytes, the line break added.
    LogWrite("%s", std::string(20000, 'x').c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(15359, 'x'));

    // Two-byte letters after one ASCII byte: the bound falls between two
    // letters and nothing is lost.
    lines.clear();
    std::string text = "a";
    while (text.size() < 20000)
        text += "ж";
    LogWrite("%s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 15359u);
    EXPECT_EQ(lines[0], text.substr(0, 15359));

    // After two ASCII bytes the bound falls inside a letter, which is left
    // out whole.
    lines.clear();
    text = "ab" + text.substr(1);
    LogWrite("%s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 15358u);
    EXPECT_EQ(lines[0], text.substr(0, 15358));

    // Doubling "%" may take the text past the buffer: it is sent whole.
    lines.clear();
    LogWrite("%s", std::string(15000, '%').c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(30000, '%'));
}

// The wide form formats wide text and sends it as UTF-8, cut and split
// exactly as the narrow form sends the same text.
TEST_F(LogLines, TheWideFormSendsWhatTheNarrowFormSendsForTheSameText)
{
    struct Case {
        const wchar_t* format;
        std::wstring argument;
        std::string narrow; // the same text, for the narrow form
    };
    std::wstring longLetters = L"ab";
    std::string longLettersUtf8 = "ab";
    while (longLettersUtf8.size() < 20000) {
        longLetters += L"ж";
        longLettersUtf8 += "ж";
    }
    const Case cases[] = {
        {L"%ls", L"a\nb", "a\nb"},
        {L"%ls", L"\n\n", "\n\n"},
        {L"%ls", L"50%", "50%"},
        {L"Ошибка %ls\n", L"№ 7 — 😀", "Ошибка № 7 — 😀\n"},
        {L"%ls", std::wstring(20000, L'x'), std::string(20000, 'x')},
        {L"%ls", longLetters, longLettersUtf8}, // the bound inside a letter
        {L"%ls", std::wstring(15000, L'%'), std::string(15000, '%')},
        {L"%ls", L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow.substr(0, 40));
        lines.clear();
        LogWrite("%s", c.narrow.c_str());
        const Lines narrow = lines;
        lines.clear();
        LogWrite(c.format, c.argument.c_str());
        EXPECT_EQ(lines, narrow);
    }
    lines.clear();
    LogWrite(L"N %hd, %d%%, %ls\n", static_cast<short>(-1002), 50, L"ёж");
    EXPECT_EQ(lines, (Lines{"N -1002, 50%%, ёж"}));
    // What is no character becomes U+FFFD.
    lines.clear();
    const wchar_t odd[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b', 0};
    LogWrite(L"%ls", odd);
    EXPECT_EQ(lines, (Lines{"a\uFFFD\uFFFDb"}));

    lines.clear();
    const wchar_t* none = nullptr;
    LogWrite(none);
    LogWrite(L"");
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogLines, AFailureInsideSendsTheInternalErrorLine)
{
    zvk::dbyname::setLogSink([this](const std::string& line) {
        lines.push_back(line);
        if (line != "LogWrite as printf internal error")
            throw std::runtime_error("sink");
    });
    EXPECT_NO_THROW(LogWrite("first\nsecond\n"));
    EXPECT_EQ(lines, (Lines{"first", "LogWrite as printf internal error"}));
}

} // namespace
