// The progress window's controller and the console and script back-ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "launcher/ui/progress_bar.h"
#include "launcher/ui/script_ui.h"

namespace zvk::launcher {
namespace {

// The window is built inside an inner block so that its destructor runs, and logs "progress
// closed", before the calls are checked. Each logged change has the form status|top
// pos/range|bottom pos/range, so setting the bottom range to 0..3 gives "progress |0/100|0/3".
TEST(ProgressBar, SetsItsBarsUpAndPassesEveryChangeOn)
{
    ScriptUi script;
    {
        ProgressBar window(script);
        EXPECT_STREQ(ProgressBar::kCaption, "Ждите обновления ПО...");
        // Both bars start with the same gradient, the percent text mode and the "%d%%" format.
        for (const ProgressCtrlX* bar : {&window.top, &window.bottom}) {
            EXPECT_EQ(bar->state().gradient, (std::vector<ColorRef>{25600, 65280}));
            EXPECT_EQ(bar->state().style & PBS_TEXT_MASK, unsigned{PBS_TEXT_PERCENT});
            EXPECT_EQ(bar->state().windowText, "%d%%");
        }
        window.bottom.setRange(0, 3);
        window.setStatus("a.exe");
        window.top.setPos(40);
    }
    EXPECT_EQ(script.calls,
              (std::vector<std::string>{"progress shown", "progress |0/100|0/3", "progress a.exe|0/100|0/3",
                                        "progress a.exe|40/100|0/3", "progress closed"}));
}

// Wraps a read-only memory stream over the text and closes it on destruction. The text is only
// read, never written through the cast. Each console below is declared after its Input, so it is
// destroyed first and never outlives its stream.
struct Input {
    explicit Input(const char* text) : file(fmemopen(const_cast<char*>(text), std::strlen(text), "r")) {}
    ~Input() { std::fclose(file); }
    std::FILE* file;
};

TEST(ConsoleUi, LoginReadsLinesAndTheEndOfInputCancels)
{
    // Nothing is written back unless all three lines are read: the two short inputs leave the
    // values exactly as they were. An empty line keeps the value shown, and a trailing "\r" is
    // dropped.
    struct Case {
        const char* input;
        bool ok;
        LoginValues values;
    } cases[] = {
        {"srv\nme\nsecret\n", true, {"srv", "me", "secret"}},
        {"\n\nnew\r\n", true, {"old", "user", "new"}}, // empty lines keep the values shown
        {"srv\nme", false, {"old", "user", "pw"}},     // input ends before the password
        {"", false, {"old", "user", "pw"}},
    };
    for (const auto& c : cases) {
        Input in(c.input);
        auto console = makeConsoleUi(in.file);
        LoginValues values{"old", "user", "pw"};
        EXPECT_EQ(console->loginDialog(values), c.ok) << c.input;
        EXPECT_EQ(values, c.values) << c.input;
    }
    // With no input at all, the folder prompt gives no folder and Shift counts as not pressed.
    Input none("");
    auto console = makeConsoleUi(none.file);
    EXPECT_EQ(console->browseFolder("Выберите папку", "c:\\"), std::nullopt);
    EXPECT_FALSE(console->shiftPressed());
}

// Each query takes the front of its queue, and an empty queue answers nullopt or false. Every call
// is logged, including those that found their queue empty.
TEST(ScriptUi, AnswersFromItsQueues)
{
    ScriptUi script;
    script.folders.push_back("/opt/apps");
    script.shift.push_back(true);
    EXPECT_EQ(script.browseFolder("Выберите папку", "c:\\"), "/opt/apps");
    EXPECT_EQ(script.browseFolder("Выберите папку", "c:\\"), std::nullopt);
    EXPECT_TRUE(script.shiftPressed());
    EXPECT_FALSE(script.shiftPressed());
    script.aboutBox();
    EXPECT_EQ(script.calls, (std::vector<std::string>{"browse Выберите папку|c:\\", "browse Выберите папку|c:\\",
                                                      "shift", "shift", "about"}));
}

} // namespace
} // namespace zvk::launcher
