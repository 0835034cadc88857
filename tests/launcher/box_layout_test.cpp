// What every back-end of the message-box seam shows: the buttons of a
// style, the default one, what Escape answers, and Windows line breaks.
#include <gtest/gtest.h>

#include "platform/ui.h"

namespace {

namespace platform = zvk::platform;

// Each row gives a style, the buttons in display order, the default button and what Escape
// answers. An answer of 0 means Escape selects nothing, as with abort/retry/ignore and yes/no. A
// default button number beyond the button count falls back to the first button, as MB_OK with
// MB_DEFBUTTON3 shows. The last row's style value gets a single OK button.
TEST(BoxLayout, ButtonsDefaultAndEscapeByStyle)
{
    struct Case {
        unsigned style;
        std::vector<int> buttons;
        int byDefault, escape;
    } cases[] = {
        {platform::MB_OK | platform::MB_DEFBUTTON3, {platform::IDOK}, platform::IDOK, platform::IDOK},
        {platform::MB_OKCANCEL | platform::MB_DEFBUTTON2,
         {platform::IDOK, platform::IDCANCEL},
         platform::IDCANCEL,
         platform::IDCANCEL},
        {platform::MB_ABORTRETRYIGNORE | platform::MB_DEFBUTTON4,
         {platform::IDABORT, platform::IDRETRY, platform::IDIGNORE},
         platform::IDIGNORE,
         0},
        {platform::MB_YESNOCANCEL | platform::MB_ICONSTOP,
         {platform::IDYES, platform::IDNO, platform::IDCANCEL},
         platform::IDYES,
         platform::IDCANCEL},
        {platform::MB_YESNO | platform::MB_DEFBUTTON2, {platform::IDYES, platform::IDNO}, platform::IDNO, 0},
        {platform::MB_RETRYCANCEL, {platform::IDRETRY, platform::IDCANCEL}, platform::IDRETRY, platform::IDCANCEL},
        {platform::MB_CANCELTRYCONTINUE | platform::MB_DEFBUTTON3,
         {platform::IDCANCEL, platform::IDTRYAGAIN, platform::IDCONTINUE},
         platform::IDCONTINUE,
         platform::IDCANCEL},
        {0xF, {platform::IDOK}, platform::IDOK, platform::IDOK},
    };
    for (const auto& c : cases) {
        // The style is printed in hex, so a failure names the combination of bits.
        EXPECT_EQ(platform::boxButtons(c.style), c.buttons) << std::hex << c.style;
        EXPECT_EQ(platform::defaultButton(c.style), c.byDefault) << std::hex << c.style;
        EXPECT_EQ(platform::escapeAnswer(c.style), c.escape) << std::hex << c.style;
    }
}

TEST(BoxLayout, WindowsLineBreaksShowAsOne)
{
    // Both "\r\n" and a lone "\n" show as one newline, while a lone "\r" is kept.
    EXPECT_EQ(platform::displayText("a\r\nb\nc\rd\r\n"), "a\nb\nc\rd\n");
    EXPECT_EQ(platform::displayText(""), "");
}

// Control bytes become lowercase \xNN escapes, and newline and tab pass through. The two UTF-8
// bytes of a C1 control are both escaped. A no-break space and a truncated lead byte are kept as
// they are. The C1 literal is split into two strings so that its hex escape stops before "2J".
TEST(BoxLayout, ControlCharactersReachTheTerminalEscaped)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain текст\nline\ttab", "plain текст\nline\ttab"},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"cr\r bell\a del\x7f", "cr\\x0d bell\\x07 del\\x7f"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\xc2\\x9b2J"},                     // C1 in UTF-8
        {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"}, // not a control
        {"cut \xc2", "cut \xc2"},
    };
    // On failure, the input is printed alongside the result.
    for (const auto& c : cases)
        EXPECT_EQ(platform::printableText(c.in), c.out) << c.in;
}

} // namespace
