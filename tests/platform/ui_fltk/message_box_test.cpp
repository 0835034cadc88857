// Message boxes through the FLTK plugin on a real (virtual) display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui.h"
#include "fltk_support.h"

namespace {

namespace platform = zvk::platform;

// Each case opens a real box. The lambda gets the box's window, reads what it shows, and then
// presses a named button or closes the window. After messageBox returns, the test checks the
// answer code and what was read.
TEST(FltkMessageBox, ChosenWithADisplayAndAnsweredByItsButtons)
{
    // The test needs an X display. Without DISPLAY, the last test below shows that the backend
    // becomes the console.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    // With ZVK_UI cleared, the backend is left to detection, which must pick FLTK while a display
    // is present.
    unsetenv("ZVK_UI");
    ASSERT_EQ(platform::uiBackend(), platform::UiBackend::Fltk);

    struct Case {
        unsigned style;
        const char* press; // a button's label, or nullptr for Escape / the close box
        int answer;
    } cases[] = {
        {platform::MB_YESNO | platform::MB_ICONQUESTION, "&No", platform::IDNO},
        {platform::MB_YESNOCANCEL | platform::MB_ICONSTOP, "&Yes", platform::IDYES},
        {platform::MB_ABORTRETRYIGNORE | platform::MB_ICONWARNING, "&Ignore", platform::IDIGNORE},
        {platform::MB_OKCANCEL | platform::MB_ICONINFORMATION, nullptr, platform::IDCANCEL},
        {platform::MB_OK, nullptr, platform::IDOK},
    };
    for (const auto& c : cases) {
        std::string caption, text;
        // Closing a box without Cancel does nothing; the box stays.
        bool stayedOpen = false;
        // The lambda captures c, caption, text and stayedOpen by reference so the checks after
        // messageBox can see what it found. answer.done is checked afterwards to confirm that the
        // lambda ran.
        zvktest::WhenShown answer([&](Fl_Window* w) {
            caption = w->label();
            // The text is passed with "\r\n" but looked up with "\n", so the label is only found
            // if the box turned CRLF into LF. If it is not found, text stays empty and the check
            // below fails.
            if (Fl_Widget* message = zvktest::findByLabel(w, "Строка один\nСтрока два"))
                text = message->label();
            // With no button to press, calling the window's callback acts as the close box. For
            // the OK/Cancel and OK-only cases this must give IDCANCEL and IDOK.
            if (!c.press) {
                w->do_callback();
                return;
            }
            // Yes/No has no Cancel, so the close attempt comes first and shown() is read while the
            // box should still be up. The No press that follows must still give IDNO.
            if ((c.style & platform::MB_TYPEMASK) == platform::MB_YESNO) {
                w->do_callback();
                stayedOpen = w->shown();
            }
            Fl_Widget* button = zvktest::findByLabel(w, c.press);
            ASSERT_NE(button, nullptr) << c.press;
            button->do_callback();
        });
        // The same text and caption are used for every style, so the caption and text checks below
        // compare against fixed strings.
        EXPECT_EQ(platform::messageBox("Строка один\r\nСтрока два", "Заголовок - 1", c.style), c.answer);
        EXPECT_TRUE(answer.done);
        EXPECT_EQ(caption, "Заголовок - 1");
        EXPECT_EQ(text, "Строка один\nСтрока два");
        // stayedOpen is only written for Yes/No boxes, so it is only checked for them.
        if ((c.style & platform::MB_TYPEMASK) == platform::MB_YESNO) {
            EXPECT_TRUE(stayedOpen);
        }
    }
}

TEST(FltkMessageBox, TextKeepsItsLinesAndButtonsSpeakTheInterfaceLanguage)
{
    unsetenv("ZVK_UI");
    // No DISPLAY check here: with ZVK_UI cleared, FLTK must again be the detected backend.
    ASSERT_EQ(platform::uiBackend(), platform::UiBackend::Fltk);
    struct Case {
        const char* text;
        unsigned language;
        unsigned style;
        const char* press;
        int answer;
    } cases[] = {
        {"RunOrvik Version 1.0", 1033, platform::MB_OK | platform::MB_ICONINFORMATION, "OK", platform::IDOK},
        {"RunOrvik Version 1.0", 1049, platform::MB_OK, "ОК", platform::IDOK},
        {"Не правильный синтакис командной строки:\n -L - Сервер;Пользователь;Пароль - автологин,\n -D - Девайс,", 1049,
         platform::MB_YESNO | platform::MB_ICONSTOP, "&Нет", platform::IDNO},
        {"Запустить без обновления?", 1049, platform::MB_YESNO, "&Да", platform::IDYES},
    };
    for (const auto& c : cases) {
        // The language changes the button labels: the 1049 cases press "ОК", "&Да" and "&Нет", and
        // the 1033 case presses "OK".
        platform::setButtonLanguage(c.language);
        // The two heights start at different values, so an unfound message label leaves them
        // unequal and the check at the end of the loop fails.
        int wrapped = -1, unwrapped = -2;
        zvktest::WhenShown answer([&](Fl_Window* w) {
            if (Fl_Widget* message = zvktest::findByLabel(w, c.text)) {
                // Drawn 3 pixels in from each side, the text needs no more
                // lines than it has.
                fl_font(message->labelfont(), message->labelsize());
                // The label's width less 3 pixels on each side is the room the text really has.
                // Wrapping within that width must not add lines.
                int width = message->w() - 6, height = 0;
                fl_measure(c.text, width, height, 0);
                wrapped = height;
                // A width of 0 makes fl_measure measure without wrapping, which gives the height
                // of the text's own lines only.
                width = 0;
                fl_measure(c.text, width, unwrapped, 0);
            }
            Fl_Widget* button = zvktest::findByLabel(w, c.press);
            ASSERT_NE(button, nullptr) << c.press;
            button->do_callback();
        });
        EXPECT_EQ(platform::messageBox(c.text, "Заголовок", c.style), c.answer) << c.text;
        EXPECT_EQ(wrapped, unwrapped) << c.text;
    }
    // Puts the language back to 1033, whose English labels the other cases in this file press.
    platform::setButtonLanguage(1033);
}

TEST(FltkMessageBox, ShowsTheIconOfTheStyle)
{
    unsetenv("ZVK_UI");
    struct Case {
        unsigned style;
        const char* glyph;
    } cases[] = {{platform::MB_ICONSTOP, "X"},
                 {platform::MB_ICONQUESTION, "?"},
                 {platform::MB_ICONWARNING, "!"},
                 {platform::MB_ICONINFORMATION, "i"},
                 {platform::MB_OK, nullptr}};
    // For each style, the box must show exactly one of the four glyph labels, the right one, or
    // none for MB_OK.
    for (const auto& c : cases) {
        bool found = false;
        int boxes = 0;
        zvktest::WhenShown answer([&](Fl_Window* w) {
            // All four glyphs are searched in every box. boxes counts how many are present, so a
            // box drawing two icons fails the count check.
            for (const char* glyph : {"X", "?", "!", "i"})
                if (zvktest::findByLabel(w, glyph)) {
                    ++boxes;
                    // found keeps the result for the last glyph present. With exactly one present,
                    // that glyph decides found.
                    found = c.glyph && std::strcmp(glyph, c.glyph) == 0;
                }
            // The answer is not checked here; closing only ends the box so that messageBox
            // returns.
            w->do_callback();
        });
        platform::messageBox("text", "caption", c.style);
        EXPECT_EQ(boxes, c.glyph ? 1 : 0);
        EXPECT_EQ(found, c.glyph != nullptr);
    }
}

TEST(FltkMessageBox, RequestedWithoutADisplayFallsBackToTheConsole)
{
    // Without DISPLAY, asking for FLTK through ZVK_UI must still give the console backend.
    unsetenv("DISPLAY");
    setenv("ZVK_UI", "fltk", 1);
    EXPECT_EQ(platform::uiBackend(), platform::UiBackend::Console);
    // MB_DEFBUTTON2 makes Cancel the default of an OK/Cancel box, and IDCANCEL is the answer
    // expected from the console path.
    EXPECT_EQ(platform::messageBox("text", "caption", platform::MB_OKCANCEL | platform::MB_DEFBUTTON2),
              platform::IDCANCEL);
}

} // namespace
