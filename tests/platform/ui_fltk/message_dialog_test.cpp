// The message dialog through the FLTK plugin on a real (virtual) display:
// shown on the seam's UI thread, answered by a button, with the check box's
// state handed back; Escape answers the escape result.
#include <gtest/gtest.h>

#include <FL/Fl_Check_Button.H>

#include <cstdlib>

#include "platform/ui.h"
#include "fltk_support.h"

namespace {

namespace platform = zvk::platform;

// Builds the dialog both tests show. Its numbers are fixed: Cancel answers 3, escapeResult is 2
// and defaultResult is 1, and the tests compare against these.
platform::MessageDialogSpec spec()
{
    platform::MessageDialogSpec s;
    s.caption = "Сообщение";
    s.text = "Строка один\r\nСтрока два";
    s.codeLabel = "Code of message:";
    s.code = "31407";
    s.iconStyle = platform::MB_ICONWARNING;
    s.buttons = {{"Yes", 1}, {"No", 2}, {"Cancel", 3}};
    s.defaultResult = 1;
    s.escapeResult = 2;
    s.hasCheckBox = true;
    s.checkBoxLabel = "Apply to all such messages";
    return s;
}

TEST(FltkMessageDialog, ShowsItsControlsAndAnswersWithThePressedButton)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    unsetenv("ZVK_UI");
    ASSERT_EQ(platform::uiBackend(), platform::UiBackend::Fltk);
    std::string caption;
    bool sawCode = false, sawIcon = false;
    zvktest::WhenShown answer([&](Fl_Window* w) {
        caption = w->label();
        // The warning icon is drawn as an "!" glyph label, the same glyph the message-box icon
        // test looks for.
        sawIcon = zvktest::findByLabel(w, "!") != nullptr;
        sawCode = zvktest::findByLabel(w, "Code of message:") != nullptr;
        // The check box is ticked before Cancel is pressed, so the result must carry both the
        // pressed button (3) and checked == true.
        auto* check = static_cast<Fl_Check_Button*>(zvktest::findByLabel(w, "Apply to all such messages"));
        ASSERT_NE(check, nullptr);
        check->value(1);
        Fl_Widget* cancel = zvktest::findByLabel(w, "Cancel");
        ASSERT_NE(cancel, nullptr);
        cancel->do_callback();
    });
    const platform::MessageDialogResult r = platform::messageDialog(spec());
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(r.result, 3);
    EXPECT_TRUE(r.checked);
    EXPECT_EQ(caption, "Сообщение");
    EXPECT_TRUE(sawCode);
    EXPECT_TRUE(sawIcon);
}

TEST(FltkMessageDialog, TheCloseBoxAnswersTheEscapeResult)
{
    unsetenv("ZVK_UI");
    // The window's callback acts as the close box and the check box is never touched. The dialog
    // must answer escapeResult (2) with checked false.
    zvktest::WhenShown answer([](Fl_Window* w) { w->do_callback(); });
    const platform::MessageDialogResult r = platform::messageDialog(spec());
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(r.result, 2);
    EXPECT_FALSE(r.checked);
}

} // namespace
