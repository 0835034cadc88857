// Message reporting through the scripted back-end of the UI seam: the event
// goes to the "x_EvSys" model, its answer decides whether and how the
// message dialog is shown, and the button pressed is the result.
#include <gtest/gtest.h>

#include <thread>

#include "evsys_fixture.h"
#include "platform/ui.h"
#include "zvkevents/client/dlgmessage.h"

namespace {

using namespace evtest;
namespace platform = zvk::platform;
namespace script = zvk::platform::ui_script;

// Collects the dialog's button labels in the order the dialog lists them.
std::vector<std::string> labels(const platform::MessageDialogSpec& spec)
{
    std::vector<std::string> out;
    for (const auto& b : spec.buttons)
        out.push_back(b.label);
    return out;
}

class JupMessage : public EvSysTest {
protected:
    // The scripted UI back-end is chosen before connecting. Dialogs are then recorded and answered
    // from the script, not shown.
    void SetUp() override
    {
        EvSysTest::SetUp();
        script::use();
        client_ = connected();
    }
    RetMessage answer(std::int16_t flags, char buttons, std::uint64_t type = 0)
    {
        RetMessage m;
        m.Flags = flags;
        m.Caption = "Caption";
        m.Text = "Line one\nLine two";
        m.Buttons = buttons;
        m.Type = type;
        return m;
    }
    std::unique_ptr<JUPClient> client_;
};

TEST_P(JupMessage, EachButtonSetShowsItsButtonsAndAnswersWithThePressedOne)
{
    // Each case gives a button set, the labels expected for it, the button the script presses, and
    // the check box state.
    struct Case {
        char buttons;
        std::vector<std::string> labels;
        int press;
        bool check;
    } cases[] = {
        {0, {"Exit"}, 2, false},
        {1, {"Yes", "No"}, 1, true},
        {1, {"Yes", "No"}, 2, false},
        {2, {"Yes", "No", "Cancel"}, 3, true},
    };
    // Each case uses its own code from 500 up, so the answerFor entries never overlap.
    int code = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(code);
        peer().model().answerFor(code, answer(2, c.buttons, 5));
        // Clearing the script leaves only this case's dialog in shownDialogs.
        script::reset();
        // The scripted answer: the button pressed and whether "Apply to all" is checked.
        script::pushDialogAnswer(c.press, c.check);
        int all = -1;
        // The result is the pressed button. The flag behind &all gets 1 or 0 from the check box,
        // overwriting the -1.
        EXPECT_EQ(client_->TEvnMessage(nullptr, code, "p", &all), c.press);
        EXPECT_EQ(all, c.check ? 1 : 0);
        const auto shown = script::shownDialogs();
        ASSERT_EQ(shown.size(), 1u);
        const auto& spec = shown[0].spec;
        EXPECT_EQ(labels(spec), c.labels);
        EXPECT_EQ(spec.caption, "Caption");
        EXPECT_EQ(spec.text, "Line one\r\nLine two");
        EXPECT_EQ(spec.code, std::to_string(code));
        EXPECT_EQ(spec.codeLabel, "Code of message:");
        EXPECT_EQ(spec.iconId, 3025);
        EXPECT_EQ(spec.escapeResult, 2);
        EXPECT_TRUE(spec.hasCheckBox);
        EXPECT_EQ(spec.checkBoxLabel, "Apply to all such messages");
        ++code;
    }
    // Without a flag to store it in there is no check box.
    script::reset();
    client_->TEvnMessage(nullptr, 500, nullptr);
    ASSERT_EQ(script::shownDialogs().size(), 1u);
    EXPECT_FALSE(script::shownDialogs()[0].spec.hasCheckBox);
}

TEST_P(JupMessage, WhatIsShownAndWhatIsNot)
{
    // Flags 0 means no dialog at all. Flag 2 shows one, and 4 adds file and line. Code 31407 shows
    // a dialog only through the one-string form.
    peer().model().answerFor(1, answer(0, 0));
    peer().model().answerFor(31407, answer(2, 0));
    peer().model().answerFor(3, answer(2 | 4, 0));
    // Code 0 sends no event and shows nothing.
    EXPECT_EQ(client_->TEvnMessage(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(peer().model().events().empty());
    EXPECT_EQ(client_->TEvnMessage(nullptr, 1, "a", nullptr), 0);
    EXPECT_EQ(client_->TEvnMessage(nullptr, 31407, "a", "b", nullptr), 0);
    EXPECT_EQ(peer().model().events().size(), 2u);
    EXPECT_TRUE(script::shownDialogs().empty());
    // The one-string form shows 31407.
    EXPECT_EQ(client_->TEvnMessage(nullptr, 31407, "a", nullptr), 2);
    // File and line with flag 4, not with line 0.
    script::reset();
    client_->TEvnMessageL(nullptr, 3, "a", nullptr, 12, "f.cpp");
    client_->TEvnMessageL(nullptr, 3, "a", nullptr, 0, "f.cpp");
    const auto shown = script::shownDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].spec.text, "Line one\r\nLine two\r\n\r\n\r\nFile: f.cpp \r\nLine: 12");
    EXPECT_EQ(shown[1].spec.text, "Line one\r\nLine two");
    // With show 0 nothing is shown and the result is -1.
    JUPClient quiet(0);
    quiet.SetSession(peer().session());
    ASSERT_EQ(quiet.Connect(), 0);
    EXPECT_EQ(quiet.TEvnMessage(nullptr, 3, "a", nullptr), -1);
    EXPECT_EQ(script::shownDialogs().size(), 2u);
}

TEST_P(JupMessage, WithoutADescriptionTheDefaultTextIsShown)
{
    // Once disconnected, no description comes from the server, so the given default text is shown
    // under the caption "Message".
    client_->Disconnect();
    script::pushDialogAnswer(1);
    // The argument 1 picks the Yes/No buttons, and the scripted press of 1 is returned.
    EXPECT_EQ(client_->TEvnMessageL_Default(nullptr, 77, {"x"}, nullptr, "Own text", 1, 9, "d.cpp"), 1);
    const auto shown = script::shownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].spec.caption, "Message");
    EXPECT_EQ(shown[0].spec.text, "Own text");
    EXPECT_EQ(labels(shown[0].spec), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(shown[0].spec.iconId, 3024);
}

TEST_P(JupMessage, AnExceptionIsReportedWithItsDetails)
{
    peer().model().answerFor(-1002, answer(2 | 4, 0));
    // This exception's extra text, file and line appear in the dialog under flag 4, and its code
    // is shown as the message code.
    const CUsrvLiteEx ex(CUsrvLiteEx::kStatus, -1002, "extra", 7, "t.cpp", "F::G");
    EXPECT_EQ(client_->TEvnMessage(nullptr, ex, nullptr), 2);
    const auto shown = script::shownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].spec.text, "Line one\r\nLine two\r\n\r\n\r\nAdd. info: extra\r\nFile: t.cpp \r\nLine: 7");
    EXPECT_EQ(shown[0].spec.code, "-1002");
}

TEST_P(JupMessage, StoredMessagesOpenByIdAndIdZeroShowsNothing)
{
    RetMessage m = answer(2, 1);
    m.Code = 66;
    peer().model().storeMessage(9, m);
    // Id 0 returns an empty message without showing a dialog. Id 9 shows the stored message's
    // code, 66.
    std::uint64_t none = 0;
    EXPECT_TRUE(client_->OpenMessage(nullptr, none).IsEmpty());
    EXPECT_TRUE(script::shownDialogs().empty());
    std::uint64_t id = 9;
    EXPECT_EQ(client_->OpenMessage(nullptr, id).Caption, "Caption");
    ASSERT_EQ(script::shownDialogs().size(), 1u);
    EXPECT_EQ(script::shownDialogs()[0].spec.code, "66");
}

TEST_P(JupMessage, DialogsRunOnTheUiThreadWhicheverThreadReports)
{
    peer().model().answerFor(5, answer(2, 0));
    // The two reporting threads run one after the other. Both dialogs ran on a single UI thread
    // that is not the test's own.
    int results[2] = {};
    std::thread a([&] { results[0] = client_->TEvnMessage(nullptr, 5, "a", nullptr); });
    a.join();
    std::thread b([&] { results[1] = client_->TEvnMessage(nullptr, 5, "b", nullptr); });
    b.join();
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 2);
    const auto shown = script::shownDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].thread, shown[1].thread);
    EXPECT_NE(shown[0].thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Forms, JupMessage, testing::Values(kNative, kXdr), formName);

// The dialog's description alone, without a server.
TEST(CDlgMessage, IconsByTypeAndTheTextOfAnEmptyMessage)
{
    setenv("LC_ALL", "C", 1);
    // Types without an entry of their own map to 3024. 0x100000003 also maps to 3024, not to type
    // 3's 3021, so the whole 64-bit type is compared, not its low 32 bits.
    const std::pair<std::uint64_t, int> icons[] = {{0, 3024},
                                                   {2, 3024},
                                                   {3, 3021},
                                                   {4, 3028},
                                                   {5, 3025},
                                                   {6, 3026},
                                                   {7, 3024},
                                                   {8, 3022},
                                                   {9, 3029},
                                                   {10, 3024},
                                                   {0x100000003ull, 3024}};
    for (const auto& [type, icon] : icons)
        EXPECT_EQ(evlink::MessageIconId(type), icon) << type;
    const RetMessage empty;
    // An empty message shows the default text, a single Exit button, and default result 2.
    const auto spec = evlink::CDlgMessage(12, &empty, nullptr).Spec();
    EXPECT_EQ(spec.text, "The message description is not available. Not initialized message system or application "
                         "server is not available.");
    EXPECT_EQ(labels(spec), (std::vector<std::string>{"Exit"}));
    EXPECT_EQ(spec.defaultResult, 2);
}

} // namespace

namespace {

TEST(MessageDialogConsole, PrintsTheDialogAndAnswersWithTheDefaultButton)
{
    // The console back-end prints the dialog to stderr and answers with the default button. For
    // button set 2 that returns 1 and clears the flag behind &all.
    setenv("ZVK_UI", "console", 1);
    RetMessage m;
    m.Caption = "Caption";
    m.Text = "Body";
    m.Buttons = 2;
    int all = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(evlink::CDlgMessage(42, &m, &all).DoModal(), 1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(all, 0);
    EXPECT_NE(printed.find("[Caption]"), std::string::npos) << printed;
    EXPECT_NE(printed.find("42"), std::string::npos);
    EXPECT_NE(printed.find("Body"), std::string::npos);
}

} // namespace
