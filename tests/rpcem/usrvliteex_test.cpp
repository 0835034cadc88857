/*
 * Pins what CUsrvLiteEx reports for each kind of error: the text built from its code, arguments
 * and extra text, its severity, what copies and constructors keep, and the message box it raises.
 * Kind-4 texts come from a catalogue set process-wide by SetMessageModule, so those tests change
 * shared state one after another, and one test changes it from another thread while texts are
 * built. The box tests run against the scripted and console back ends of platform::messageBox,
 * which record or answer without a window.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/ui.h"
#include "rpcem_testutil.h"
#include "support/scratch_dir.h"

namespace {

namespace platform = zvk::platform;

TEST(RpcemException, ContainerTextsByCode)
{
    // Each row gives the code, argument list and extra text passed to the constructor, and the
    // exact text expected; kind 2 and file "rpccontainer" are the same for every row.
    const struct {
        int code;
        std::vector<std::string> args;
        const char* extra;
        const char* text;
    } cases[] = {
        {501, {}, "", "RPC data error."},
        {502, {}, "", "RPC internal error."},
        {503, {}, "", "RPC end of parameter list."},
        {504, {}, "", "RPC insufficient buffer."},
        {505, {}, "", "RPC parameter mismatch."},
        {506, {}, "", "RPC unsupported data type"},
        {506, {"class thType", "x"}, "", "RPC unsupported data type(class thType)"},
        {507, {}, "", "RPC encryption error."},
        {508, {}, "", "Error ( 508 ). Unknown error."},
        {508, {}, "Error -3 zlib", "Error ( 508 ). Unknown error.\nError -3 zlib"},
        {0, {}, "", "Error ( 0 ). Unknown error."},
    };
    // Codes without an entry, such as 508 and 0, fall back to "Error ( n ). Unknown error.", with
    // any extra text added after a newline; for 506 only the first argument appears, in brackets.
    for (const auto& tc : cases) {
        const CUsrvLiteEx e(2, tc.code, tc.extra, 1, "rpccontainer", tc.args, "f");
        EXPECT_EQ(e.GetErrorText(), tc.text) << tc.code;
    }
}

TEST(RpcemException, TextsOfTheOtherKinds)
{
    // Kind 0 looks its code up in a table of system texts, and 99999 has no entry there.
    EXPECT_EQ(CUsrvLiteEx(0, 2, 1, "f", "g").GetErrorText(), "The system cannot find the file specified.");
    EXPECT_EQ(CUsrvLiteEx(0, 14, 1, "f", "g").GetErrorText(),
              "Not enough storage is available to complete this operation.");
    EXPECT_EQ(CUsrvLiteEx(0, 99999, 1, "f", "g").GetErrorText(), "Unknown Win32 error");
    // Status texts come from the runtime: Russian where the table has one.
    EXPECT_EQ(CUsrvLiteEx(3, -1069, 1, "f", "g").GetErrorText(), "Internal error client<->server (S_INTERNALERR)");
    // A kind-3 code with no entry prints as a signed 16-bit number: 0x12345678 keeps 0x5678, which
    // is 22136, and 60000 becomes 60000 − 65536 = −5536.
    EXPECT_EQ(CUsrvLiteEx(3, 12345, 1, "f", "g").GetErrorText(), "Error \u2116 12345");
    EXPECT_EQ(CUsrvLiteEx(3, 0x12345678, 1, "f", "g").GetErrorText(), "Error \u2116 22136"); // low 16 bits
    EXPECT_EQ(CUsrvLiteEx(3, 60000, 1, "f", "g").GetErrorText(), "Error \u2116 -5536");
    // Kind 7 has no texts of its own, so it gets the fallback plus the extra text.
    EXPECT_EQ(CUsrvLiteEx(7, 9, "more", 1, "f", "g").GetErrorText(), "Error ( 9 ). Unknown error.\nmore");
}

TEST(RpcemException, MessageModuleTexts)
{
    // No module: the fallback.
    EXPECT_EQ(CUsrvLiteEx(4, 100, 1, "f", "g").GetErrorText(), "Error ( 100 ). Unknown error.");

    const zvk::test::ScratchDir dir{zvk::test::ScratchDir::Options{.prefix = "rpcem_msg"}};
    const std::string path = dir.file("events.msg");
    {
        std::ofstream out(path);
        // One entry per line, a decimal or hex code and then its text; CRLF and LF endings, a '#'
        // line and a line with no code must all be accepted. In the text %1 and %2 take the
        // arguments, %n is a newline and %% one percent sign.
        out << "# test catalogue\r\n"
               "100 Plain text\r\n"
               "0xC0000065 Device %1 failed: %2%n100%% sure\n"
               "bogus line\n";
    }
    ASSERT_TRUE(CUsrvLiteEx::SetMessageModule(path.c_str()));
    EXPECT_EQ(CUsrvLiteEx(4, 100, 1, "f", "g").GetErrorText(), "Plain text");
    EXPECT_EQ(CUsrvLiteEx(4, static_cast<int>(0xC0000065u), 1, "f", {"disk", "busy"}, "g").GetErrorText(),
              "Device disk failed: busy\n100% sure");
    // An empty argument inserts nothing; a missing one stays as written.
    EXPECT_EQ(CUsrvLiteEx(4, static_cast<int>(0xC0000065u), 1, "f", {""}, "g").GetErrorText(),
              "Device  failed: %2\n100% sure");
    // A code that the loaded catalogue lacks gets a different text from the fallback used when no
    // catalogue is loaded.
    EXPECT_EQ(CUsrvLiteEx(4, 101, 1, "f", "g").GetErrorText(), "Unknown user error");
    // Backslashes of the original platform's paths are accepted.
    std::string windowsStyle = path;
    for (char& ch : windowsStyle)
        if (ch == '/')
            ch = '\\';
    // Turning every '/' into '\\' names the same file, so the catalogue must still be found.
    CUsrvLiteEx::SetMessageModule(windowsStyle.c_str());
    EXPECT_EQ(CUsrvLiteEx(4, 100, 1, "f", "g").GetErrorText(), "Plain text");
    // A path that does not open leaves no catalogue in place: the fallback returns instead of the
    // earlier catalogue's text.
    CUsrvLiteEx::SetMessageModule("no-such-catalogue.msg");
    EXPECT_EQ(CUsrvLiteEx(4, 100, 1, "f", "g").GetErrorText(), "Error ( 100 ). Unknown error.");
}

// One thread changes the message module while others build kind-4 texts:
// each text is one of the two catalogues' or the fallback, never torn.
TEST(RpcemException, MessageModuleChangedWhileTextsAreBuilt)
{
    const zvk::test::ScratchDir dir{zvk::test::ScratchDir::Options{.prefix = "rpcem_msg"}};
    const std::string names[2] = {dir.file("a-catalogue-with-a-long-name-beyond-small-strings.msg"), dir.file("b.msg")};
    std::ofstream(names[0]) << "7 First\n";
    std::ofstream(names[1]) << "7 Second\n";
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // Alternates the two catalogues until the readers finish; done is atomic because the main
        // thread sets it while this loop reads it.
        for (int i = 0; !done; ++i)
            CUsrvLiteEx::SetMessageModule(names[i % 2].c_str());
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([] {
            for (int i = 0; i < 300; ++i) {
                // Any other text would mean a reader saw a module change half done.
                const std::string t = CUsrvLiteEx(4, 7, 1, "f", "g").GetErrorText();
                ASSERT_TRUE(t == "First" || t == "Second" || t == "Error ( 7 ). Unknown error.") << t;
            }
        });
    for (std::thread& t : readers)
        t.join();
    // Set only after every reader has joined, so the module keeps changing for the whole time
    // texts are read.
    done = true;
    setter.join();
}

TEST(RpcemException, MessageModuleByHandle)
{
    // A null handle is refused, while dlopen(nullptr) gives the running program, whose file name
    // contains test_rpcem.
    EXPECT_FALSE(CUsrvLiteEx::SetMessageModule(static_cast<void*>(nullptr)));
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(CUsrvLiteEx::SetMessageModule(self));
    EXPECT_NE(CUsrvLiteEx::GetMessageModule().find("test_rpcem"), std::string::npos);
    dlclose(self);
}

TEST(RpcemException, Severity)
{
    // For kind 4 the severity follows the top two bits of the code: 0xC... gives 3, 0x8... gives
    // 2, 0x4... gives 1 and a small code gives 0. Kind 3 gives 2 for 1 and 3 for −1, 0x10000 and
    // 0x1FFFF.
    const struct {
        int kind, code, severity;
    } cases[] = {
        {2, 0, 0},          {2, 505, 3},
        {3, 0, 0},          {3, 1, 2},
        {3, -1, 3},         {3, 0x10000, 3},
        {3, 0x1FFFF, 3},    {4, static_cast<int>(0xC0000001u), 3},
        {4, 0x40000001, 1}, {4, static_cast<int>(0x80000001u), 2},
        {4, 5, 0},          {0, 2, 3},
        {0, 0, 0},          {7, 1, 3},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(CUsrvLiteEx(tc.kind, tc.code, 1, "f", "g").GetSeverity(), tc.severity) << tc.kind << "/" << tc.code;
}

TEST(RpcemException, ConstructorsAndCopies)
{
    // 12 is the line and 3 the argument count; a null argument, file or function each become an
    // empty string.
    const char* args[] = {"one", nullptr, "three"};
    const CUsrvLiteEx a(2, 506, 12, nullptr, 3, args, nullptr);
    EXPECT_EQ(a.GetArguments(), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(a.GetFile(), "");
    EXPECT_EQ(a.GetFunction(), "");
    EXPECT_FALSE(a.HasExtraText());

    // An empty extra text counts as none.
    CUsrvLiteEx b(2, 502, "", 7, "orvikrpc", "CRpcCli::Call");
    EXPECT_FALSE(b.HasExtraText());
    const CUsrvLiteEx c(b);
    // The function and line must survive both copy construction and assignment.
    CUsrvLiteEx d;
    d = c;
    EXPECT_EQ(d.GetFunction(), "CRpcCli::Call");
    EXPECT_EQ(d.GetLine(), 7);
    EXPECT_EQ(d.CopyExtraText(), "");

    CUsrvLiteEx t;
    // Format(true) puts the address in hex before the function and the note; Format(false) leaves
    // the address out.
    t.AddTrace(reinterpret_cast<const void*>(0x10), "Call", "sent");
    const CUsrvLiteEx tc(t);
    ASSERT_EQ(tc.GetTrace().size(), 1u);
    EXPECT_EQ(tc.GetTrace()[0].Format(false), "Call - sent");
    EXPECT_EQ(tc.GetTrace()[0].Format(true), "0x10: Call - sent");
}

TEST(RpcemException, ShowMessageUsesOnlyTheButtonsAndTheErrorIcon)
{
    // The scripted back end records each box and answers from a queue.
    platform::ui_script::use();
    platform::ui_script::pushAnswer(platform::IDNO);
    const CUsrvLiteEx e(2, 501, 1, "f", "g");
    // The queued IDNO answers the first box; the recorded style below shows the question icon
    // replaced by the error icon.
    EXPECT_EQ(e.ShowMessage(nullptr, "Caption", platform::MB_YESNO | platform::MB_ICONQUESTION), platform::IDNO);
    // Without a queued answer the default button answers; the caller's
    // default-button bits are not passed on, so it is the first button.
    EXPECT_EQ(e.ShowMessage(nullptr, "Again", platform::MB_YESNO | platform::MB_DEFBUTTON2), platform::IDYES);
    EXPECT_EQ(e.ShowMessage(nullptr, "Ok", platform::MB_OK), platform::IDOK);
    const auto shown = platform::ui_script::shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "RPC data error.");
    EXPECT_EQ(shown[0].caption, "Caption");
    EXPECT_EQ(shown[0].style, platform::MB_YESNO | platform::MB_ICONERROR);
    EXPECT_EQ(shown[1].style, platform::MB_YESNO | platform::MB_ICONERROR);
}

TEST(RpcemException, ConsoleBackEndAnswersWithTheDefaultButton)
{
    // setenv lasts for the rest of the process; the console back end answers at once with the
    // default button, the third of Yes/No/Cancel here and the first when no default is named.
    setenv("ZVK_UI", "console", 1);
    EXPECT_EQ(platform::messageBox("text", "caption", platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON3),
              platform::IDCANCEL);
    EXPECT_EQ(platform::messageBox("text", "caption", platform::MB_OKCANCEL), platform::IDOK);
    // The console back end does not pass through the script, so nothing is recorded.
    EXPECT_TRUE(platform::ui_script::shown().empty());
}

} // namespace
