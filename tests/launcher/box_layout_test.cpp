// What every back-end of the message-box seam shows: the buttons of a
// style, the default one, what Escape answers, and Windows line breaks.
#include <gtest/gtest.h>

#include "platform/ui.h"

namespace {

namespace ui = zvk::platform;

TEST(BoxLayout, ButtonsDefaultAndEscapeByStyle)
{
    struct Case {
        unsigned style;
        std::vector<int> buttons;
        int byDefault, escape;
    } cases[] = {
        {ui::MB_OK | ui::MB_DEFBUTTON3, {ui::IDOK}, ui::IDOK, ui::IDOK},
        {ui::MB_OKCANCEL | ui::MB_DEFBUTTON2, {ui::IDOK, ui::IDCANCEL}, ui::IDCANCEL, ui::IDCANCEL},
        {ui::MB_ABORTRETRYIGNORE | ui::MB_DEFBUTTON4, {ui::IDABORT, ui::IDRETRY, ui::IDIGNORE}, ui::IDIGNORE, 0},
        {ui::MB_YESNOCANCEL | ui::MB_ICONSTOP, {ui::IDYES, ui::IDNO, ui::IDCANCEL}, ui::IDYES, ui::IDCANCEL},
        {ui::MB_YESNO | ui::MB_DEFBUTTON2, {ui::IDYES, ui::IDNO}, ui::IDNO, 0},
        {ui::MB_RETRYCANCEL, {ui::IDRETRY, ui::IDCANCEL}, ui::IDRETRY, ui::IDCANCEL},
        {ui::MB_CANCELTRYCONTINUE | ui::MB_DEFBUTTON3, {ui::IDCANCEL, ui::IDTRYAGAIN, ui::IDCONTINUE},
         ui::IDCONTINUE, ui::IDCANCEL},
        {0xF, {ui::IDOK}, ui::IDOK, ui::IDOK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::boxButtons(c.style), c.buttons) << std::hex << c.style;
        EXPECT_EQ(ui::defaultButton(c.style), c.byDefault) << std::hex << c.style;
        EXPECT_EQ(ui::escapeAnswer(c.style), c.escape) << std::hex << c.style;
    }
}

TEST(BoxLayout, WindowsLineBreaksShowAsOne)
{
    EXPECT_EQ(ui::displayText("a\r\nb\nc\rd\r\n"), "a\nb\nc\rd\n");
    EXPECT_EQ(ui::displayText(""), "");
}

TEST(BoxLayout, ControlCharactersReachTheTerminalEscaped)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain текст\nline\ttab", "plain текст\nline\ttab"},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"cr\r bell\a del\x7f", "cr\\x0d bell\\x07 del\\x7f"},
        {"csi \xc2\x9b" "2J", "csi \\xc2\\x9b2J"},      // C1 in UTF-8
        {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"},     // not a control
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::printableText(c.in), c.out) << c.in;
}

} // namespace
