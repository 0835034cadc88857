// The event-system client against the development server's "x_EvSys"
// model, in both wire forms: connecting under each set of module names, the
// version check, events, the offline buffer, copies and the buffer's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "dbyname/logsink.h"
#include "support/registry_scratch.h"
#include "evsys_fixture.h"
#include "platform/host.h"

namespace {

using namespace evtest;
using zvk::dev::EvSysNames;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class JupClient : public EvSysTest {};

// The exception Connect throws (a default one, and a failure, when none).
CUsrvLiteEx connectFailure(JUPClient& client)
{
    try {
        client.Connect();
    } catch (const CUsrvLiteEx& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return CUsrvLiteEx();
}

struct NamesCase {
    EvSysNames names;
    const char* bound; // the name module 0 attached; nullptr: none
};

class JupClientNames : public testing::TestWithParam<std::tuple<std::uint8_t, NamesCase>> {};

TEST_P(JupClientNames, ConnectsUnderTheNamesTheServerKnows)
{
    // ConnectsUnderTheNamesTheServerKnows builds its own peer and scratch folder, since
    // JupClientNames derives from TestWithParam and not from EvSysTest.
    setenv("LC_ALL", "C", 1);
    ScratchDir scratch;
    evlink::SetProgramDirectory(scratch.path());
    // The form is the wire form (kNative or kXdr). The names case says which module names the
    // server offers and which one should end up attached.
    const auto [form, c] = GetParam();
    EvSysPeer peer(form, c.names);
    ASSERT_TRUE(peer.ok()) << peer.error();
    JUPClient client;
    client.SetSession(peer.session());
    // Under EvSysNames::None no name can be attached, so Connect must throw. Afterwards the client
    // must still report itself disconnected.
    if (!c.bound) {
        try {
            client.Connect();
            FAIL() << "no exception";
        } catch (const CUsrvLiteEx& e) {
            EXPECT_EQ(e.GetType(), CUsrvLiteEx::kMessage);
            EXPECT_EQ(e.GetCode(), -1025);
            EXPECT_EQ(e.GetFile(), "clientdll");
            EXPECT_EQ(e.GetFunction(), "ucClientEvent::LoadAndAttach");
            ASSERT_EQ(e.GetArguments().size(), 1u);
            EXPECT_EQ(e.GetArguments()[0], "x_EvSys_17092812");
        }
        EXPECT_FALSE(client.IsConnected());
        // The versioned name once, the plain one twice.
        std::vector<std::string> tried;
        // Module events with function 2 record each name the client tried to load, in order. So
        // the list shows the whole fallback sequence.
        for (const auto& ev : peer.rpc().moduleEvents())
            if (ev.function == 2)
                tried.push_back(ev.name);
        EXPECT_EQ(tried, (std::vector<std::string>{"x_EvSys_17092812", "x_EvSys", "x_EvSys"}));
        return;
    }
    // Connect returns 0 on success. The server version then comes from the attached module.
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.TestConnect());
    EXPECT_EQ(client.GetServerVersion(), 17092812);
    std::string attached;
    // A function-4 event with result 0 is a successful attach. The last one seen is the name that
    // was finally bound.
    for (const auto& ev : peer.rpc().moduleEvents())
        if (ev.function == 4 && ev.result == 0)
            attached = ev.name;
    EXPECT_EQ(attached, c.bound);
    // From the connected state, ToggleConnection disconnects. Module events 5 and 3 each counted
    // once show the attachment was given back exactly once.
    EXPECT_EQ(client.ToggleConnection(), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(peer.moduleEvents(5), 1);
    EXPECT_EQ(peer.moduleEvents(3), 1);
    evlink::SetProgramDirectory({});
}

// Builds the test name from the form and the names case, e.g. (kXdr, Plain) gives "XdrPlain". The
// array order must match the order of the EvSysNames enumerators.
std::string namesCaseName(const testing::TestParamInfo<std::tuple<std::uint8_t, NamesCase>>& info)
{
    static const char* names[] = {"Versioned", "Plain", "Both", "None"};
    return std::string(std::get<0>(info.param) == kNative ? "Native" : "Xdr") +
           names[static_cast<int>(std::get<1>(info.param).names)];
}

// Under Both the versioned name wins, so the client tries it first. Plain is used only when the
// versioned one is missing.
const NamesCase kNameCases[] = {
    {EvSysNames::Both, "x_EvSys_17092812"},
    {EvSysNames::Versioned, "x_EvSys_17092812"},
    {EvSysNames::Plain, "x_EvSys"},
    {EvSysNames::None, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Names, JupClientNames,
                         testing::Combine(testing::Values(kNative, kXdr), testing::ValuesIn(kNameCases)),
                         namesCaseName);

TEST_P(JupClient, AnExtModuleUserEntryRedirectsTheVersionedName)
{
    // The EXTMODULE_USER entry maps the versioned name to "x_EvSys". With only the plain module on
    // the server, the load log then holds just one attempt, under the plain name.
    peer(EvSysNames::Plain).admin().setIni("EXTMODULE_USER", "x_EvSys_17092812", "x_EvSys");
    auto client = connected();
    EXPECT_TRUE(client->IsConnected());
    std::vector<std::string> loaded;
    for (const auto& ev : peer().rpc().moduleEvents())
        if (ev.function == 2)
            loaded.push_back(ev.name);
    EXPECT_EQ(loaded, std::vector<std::string>{"x_EvSys"});
}

TEST_P(JupClient, AModuleOfAnotherVersionIsLetGoAndTheBufferStaysUnread)
{
    // The model now reports a version other than the client's 17092812, so the version check at
    // Connect fails.
    peer().model().setVersion(17000001);
    {
        // With no session set, this client can only write its event to the buffer file. Leaving
        // the scope destroys it before the file is read.
        JUPClient offline;
        offline.SendEvent(5, "kept", 1, "a.cpp");
    }
    const std::string before = slurp(bufferFile());
    ASSERT_EQ(count(before, "<Message "), 1);
    JUPClient client;
    client.SetSession(peer().session());
    // connectFailure turns a missing exception into a test failure instead of a crash. The checks
    // below then read the returned exception either way.
    const CUsrvLiteEx e = connectFailure(client);
    EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(e.GetCode(), 31540);
    EXPECT_EQ(e.GetFile(), "jupclient");
    EXPECT_EQ(e.GetFunction(), "JUPClient::Connect");
    EXPECT_EQ(e.CopyExtraText(),
              "Failure to connect the extension module x_EvSys_17092812:\nError initializing the message system: "
              "the version of the client (17092812) does not match the version of the server (17000001)");
    EXPECT_FALSE(client.IsConnected());
    // After the version mismatch the module was still released once. The buffer was neither
    // flushed nor rewritten, so the model saw no events.
    EXPECT_EQ(peer().moduleEvents(5), 1);
    EXPECT_EQ(peer().moduleEvents(3), 1);
    EXPECT_EQ(slurp(bufferFile()), before);
    EXPECT_TRUE(peer().model().events().empty());
}

TEST_P(JupClient, AFailingVersionCallIsReportedWithTheStatusText)
{
    peer().model().failAfter(6, 0, -5001);
    JUPClient client;
    client.SetSession(peer().session());
    const CUsrvLiteEx e = connectFailure(client);
    EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(e.GetCode(), -5001);
    const std::string text = e.CopyExtraText();
    // rfind with position 0 is a starts-with check: the status text follows the fixed head.
    EXPECT_EQ(text.rfind("Failure to connect the extension module x_EvSys_17092812:\n", 0), 0u) << text;
    EXPECT_GT(text.size(), 60u);
    EXPECT_LE(text.size(), 511u);
    EXPECT_EQ(peer().moduleEvents(5), 1);
}

TEST_P(JupClient, ALongCauseIsCutOnACharacterBoundary)
{
    // The cause is 300 two-byte UTF-8 letters, 600 bytes in all. That is well over the 511-byte
    // limit on the exception text.
    zvk::dev::EvSysServerException ex;
    ex.kind = 4;
    ex.code = 31000;
    std::string cause;
    for (int i = 0; i < 300; ++i)
        cause += "я";
    ex.arguments = {cause};
    peer().model().throwOn(6, ex);
    JUPClient client;
    client.SetSession(peer().session());
    const CUsrvLiteEx e = connectFailure(client);
    EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(e.GetCode(), 31000);
    const std::string text = e.CopyExtraText();
    const std::string head = "Failure to connect the extension module x_EvSys_17092812:\n";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    // 511 bytes at most, and no half of a two-byte letter at the end.
    EXPECT_EQ(text.size(), 510u);
    EXPECT_EQ((text.size() - head.size()) % 2, 0u);
}

// Without an attached module the handle is 0, the server's system module:
// a call must fail before anything goes out, or it would reach module 0's
// function of the same number (18 there deletes a device).
TEST_P(JupClient, CallsWithoutAnAttachedModuleFailAndSendNothing)
{
    // Each case is a call that needs the module, plus the file and function names the refusal must
    // carry.
    struct Case {
        const char* function;
        const char* file;
        std::function<void(JUPClient&)> call;
    } cases[] = {
        {"JUPClient::GetServerVersion", "jupclient", [](JUPClient& c) { c.GetServerVersion(); }},
        {"JUPClient::GetType", "juptypes", [](JUPClient& c) { c.GetType(1); }},
        {"JUPClient::DelMessage", "jupmessage", [](JUPClient& c) { c.DelMessage(1); }},
        {"JUPClient::GetListWordsFromOrig", "juptransword", [](JUPClient& c) { c.GetListWordsFromOrig("x"); }},
    };
    JUPClient client;
    client.SetSession(peer().session());
    // Clearing the RPC records and noting the model's call count first means the checks below see
    // only calls made inside this pass.
    auto allRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        peer().rpc().clearRecords();
        const std::size_t modelCalls = peer().model().calls().size();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.function);
            try {
                c.call(client);
                ADD_FAILURE() << "no exception";
            } catch (const CUsrvLiteEx& e) {
                EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
                EXPECT_EQ(e.GetCode(), -1040);
                EXPECT_EQ(e.GetFile(), c.file);
                EXPECT_EQ(e.GetFunction(), c.function);
            }
        }
        // No request went out at all, and the model saw no new calls. So the refusal happened
        // inside the client.
        EXPECT_TRUE(peer().rpc().requests().empty());
        EXPECT_EQ(peer().model().calls().size(), modelCalls);
    };
    allRefused("before Connect");
    ASSERT_EQ(client.Connect(), 0);
    // Between the two refused passes, a real connection answers normally. This shows the refusals
    // depend on the connection state.
    EXPECT_EQ(client.GetServerVersion(), 17092812);
    EXPECT_EQ(client.Disconnect(), 0);
    allRefused("after Disconnect");
    // Through the base class's Disconnect too, on a second connection.
    ASSERT_EQ(client.Connect(), 0);
    static_cast<ucClientEvent&>(client).ToggleConnection();
    EXPECT_FALSE(client.IsConnected());
    allRefused("after ToggleConnection");
}

// Threads may call one client at once: a call only reads the client's
// module handle (ThreadSanitizer checks this), connected or not.
TEST_P(JupClient, ThreadsCallOneClientAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 20;
    JUPClient client;
    client.SetSession(peer().session());
    // Each thread's results: versions answered and calls refused with S_INVEM.
    auto together = [&](std::vector<int>& answered, std::vector<int>& refused) {
        // The counters are reset on each pass, so every expectation looks at one phase only.
        answered.assign(kThreads, 0);
        refused.assign(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    try {
                        if (client.GetServerVersion() == 17092812)
                            ++answered[t];
                    } catch (const CUsrvLiteEx& e) {
                        if (e.GetCode() == -1040)
                            ++refused[t];
                    }
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    };
    std::vector<int> answered, refused;
    together(answered, refused);
    // Before Connect, every one of the 4×20 calls is refused with -1040.
    EXPECT_EQ(refused, std::vector<int>(kThreads, kCalls)) << "before Connect";
    ASSERT_EQ(client.Connect(), 0);
    together(answered, refused);
    // While connected, every call returns the server version.
    EXPECT_EQ(answered, std::vector<int>(kThreads, kCalls)) << "connected";
    static_cast<ucClientEvent&>(client).ToggleConnection(); // the base lets go of the module
    together(answered, refused);
    EXPECT_EQ(refused, std::vector<int>(kThreads, kCalls)) << "after the base let go";
}

TEST_P(JupClient, EventsGoToTheServerWithTheirOwnerChain)
{
    // The model answers event 100 with this message. The client must hand its fields back
    // unchanged.
    RetMessage shown;
    shown.Flags = 2;
    shown.Caption = "Caption";
    shown.Text = "Described";
    shown.Buttons = 1;
    peer().model().answerFor(100, shown);
    auto client = connected();
    // The name set here is recorded as the event's client field.
    client->SetName("Accounts");
    const std::uint8_t bytes[] = {1, 2, 255};
    const RetMessage first = client->SendEvent(100, "one", "", ucBLOBrpc(3, bytes), 42, "src.cpp");
    EXPECT_EQ(first.Text, "Described");
    EXPECT_EQ(first.Flags, 2);
    EXPECT_EQ(first.ID, 1u);

    // Between SetOwnerMessage and DelOwnerMessage each event names the previous one as owner. The
    // code-7 event gets owner 0 and id 2, so the code-8 event gets owner 2. After DelOwnerMessage
    // the owner is 0 again.
    client->SetOwnerMessage();
    client->SendEvent(7, 1, "a.cpp");
    client->SendEvent(8, ucVector<std::string>{"p"}, 2, "b.cpp");
    client->DelOwnerMessage();
    client->SendEvent(9, 3, "c.cpp");

    const auto events = peer().model().events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].session, peer().session());
    EXPECT_EQ(events[0].client, "Accounts");
    EXPECT_EQ(events[0].code, 100);
    EXPECT_EQ(events[0].params, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(events[0].data, (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(events[0].line, 42);
    EXPECT_EQ(events[0].file, "src.cpp");
    EXPECT_EQ(events[0].language, 1033);
    EXPECT_EQ(events[0].host, zvk::platform::hostFacts().computerName);
    // The time field is the client's clock in seconds, accepted within 5 seconds of the test's
    // own.
    EXPECT_NEAR(events[0].time, static_cast<std::int32_t>(std::time(nullptr)), 5);
    // The chain: the first event's id names the owner of the next.
    EXPECT_EQ(events[1].owner, 0u);
    EXPECT_EQ(events[2].owner, 2u);
    EXPECT_EQ(events[3].owner, 0u);
    // The frame puts the session first, as an unsigned short.
    const auto calls = peer().model().calls(7);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].session, peer().session());
}

TEST_P(JupClient, TheExceptionFormSendsItsTextsFileAndLine)
{
    auto client = connected();
    const CUsrvLiteEx ex(CUsrvLiteEx::kStatus, -1002, "extra", 77, "thrower.cpp", std::vector<std::string>{"a1"},
                         "F::G");
    client->SendEvent(ex, 0, "");
    client->SendEvent(ex, 5, "given.cpp");
    const auto events = peer().model().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, -1002);
    // Five parameters, in order: the exception's arguments, its error text, the extra text, its
    // file, and its line as text.
    ASSERT_EQ(events[0].params.size(), 5u);
    EXPECT_EQ(events[0].params[0], "a1");
    EXPECT_EQ(events[0].params[1], ex.GetErrorText());
    EXPECT_EQ(events[0].params[2], "extra");
    EXPECT_EQ(events[0].params[3], "thrower.cpp");
    EXPECT_EQ(events[0].params[4], "77");
    EXPECT_EQ(events[0].line, 77);
    EXPECT_EQ(events[0].file, "thrower.cpp");
    EXPECT_EQ(events[1].line, 5);
    EXPECT_EQ(events[1].file, "given.cpp");
    EXPECT_EQ(events[1].params[3], "thrower.cpp");
}

TEST_P(JupClient, WhileAwayEventsAreBufferedAndAnsweredWithAFallbackText)
{
    // This client never connects, so every event is buffered and answered locally.
    JUPClient client;
    struct Case {
        long code;
        ucVector<std::string> params;
        const char* text;
    } cases[] = {
        {-1004, {"x_Mod"}, "Not registered expansion module x_Mod"},
        {-1009, {}, "No load expansion module "},
        {-2005, {}, "Server is not available or is not running."},
        {123,
         {},
         "The error description (123) is not available. Not initialized message system or application "
         "server is not available."},
    };
    for (const auto& c : cases) {
        const RetMessage r = client.SendEvent(c.code, c.params, 1, "f.cpp");
        // Each local answer carries Flags 0x1002 and a text built from the code. For -1004 the
        // module parameter is folded in. Code 123 has no text of its own and gets the generic one
        // naming it.
        EXPECT_EQ(r.Flags, 0x1002);
        EXPECT_EQ(r.Text, c.text);
    }
    // The exit question is answered here and never stored.
    const RetMessage exit = client.SendEvent(31769, 1, "f.cpp");
    EXPECT_EQ(exit.Flags, 2);
    EXPECT_EQ(exit.Caption, "Exit");
    EXPECT_EQ(exit.Text, "Do you really want to exit?");
    EXPECT_EQ(exit.Buttons, 1);
    const std::string file = slurp(bufferFile());
    EXPECT_EQ(count(file, "<Message "), 4);
    EXPECT_EQ(count(file, "Pattern=\"31769\""), 0);
    // Parameters are stored as Parametr elements, spelled as in the file.
    EXPECT_NE(file.find("<Parametr Value=\"x_Mod\"/>"), std::string::npos);
}

TEST_P(JupClient, BufferedEventsAreSentAtTheNextConnect)
{
    {
        // Events in three forms, sent by a client without a session, go to the buffer. The client
        // is destroyed before the next connect reads the file.
        JUPClient offline;
        const std::uint8_t bytes[] = {1, 2, 255};
        offline.SendEvent(1, "a", 10, "one.cpp");
        offline.SendEvent(2, "b", ucBLOBrpc(3, bytes), 20, "two.cpp");
        offline.SendEvent(3, 30, "three.cpp");
    }
    auto client = connected();
    const auto events = peer().model().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, 1);
    EXPECT_EQ(events[0].params, (std::vector<std::string>{"a"}));
    EXPECT_EQ(events[1].data, (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(events[1].line, 20);
    EXPECT_EQ(events[2].file, "three.cpp");
    EXPECT_EQ(events[2].client, "EvLink9");
    // Once every buffered event is sent, the buffer file holds no messages.
    EXPECT_EQ(count(slurp(bufferFile()), "<Message "), 0);
}

TEST_P(JupClient, WhenTheThirdOfThreeFailsOnlyItStaysBuffered)
{
    {
        JUPClient offline;
        for (int code = 1; code <= 3; ++code)
            offline.SendEvent(code, 1, "f.cpp");
    }
    peer().model().failAfter(7, 2, -5001);
    {
        auto client = connected();
        // A failed flush does not fail Connect. The unsent event is simply kept.
        EXPECT_TRUE(client->IsConnected());
    }
    const std::string file = slurp(bufferFile());
    EXPECT_EQ(count(file, "<Message "), 1);
    EXPECT_NE(file.find("Pattern=\"3\""), std::string::npos);
    EXPECT_EQ(peer().model().events().size(), 2u);

    // The next connect sends the third alone.
    peer().model().clearFaults();
    auto again = connected();
    const auto events = peer().model().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].code, 3);
    EXPECT_EQ(count(slurp(bufferFile()), "<Message "), 0);
}

TEST_P(JupClient, AFailedSendIsBufferedAndAnsweredWithTheFallback)
{
    auto client = connected();
    // Once connected, a send that fails at the server is still buffered. The caller gets the same
    // local fallback as when offline.
    peer().model().failAfter(7, 0, -5001);
    const RetMessage r = client->SendEvent(55, 1, "f.cpp");
    EXPECT_EQ(r.Flags, 0x1002);
    EXPECT_EQ(count(slurp(bufferFile()), "Pattern=\"55\""), 1);
}

TEST_P(JupClient, StoredMessagesAreServedByIdAndAMissingOneIsEmptyForGetMessageA)
{
    RetMessage m;
    m.Caption = "Stored";
    m.Code = 77;
    // Only id 40 is stored. Id 41 gives an empty message from GetMessageA but an exception from
    // GetRemoteMessage.
    peer().model().storeMessage(40, m);
    auto client = connected();
    std::uint64_t id = 40;
    EXPECT_EQ(client->GetRemoteMessage(id).Caption, "Stored");
    std::uint64_t missing = 41;
    EXPECT_TRUE(client->GetMessageA(missing).IsEmpty());
    EXPECT_THROW(client->GetRemoteMessage(missing), CUsrvLiteEx);
}

TEST_P(JupClient, CopiesNeverReleaseWhatTheOriginalUses)
{
    auto client = connected();
    {
        // Copies made by construction and by assignment share the attachment. Using them, even
        // calling Disconnect on one, releases nothing, as the zero counts below show.
        std::vector<JUPClient> copies(3, *client);
        copies.push_back(*client);
        JUPClient assigned;
        assigned = *client;
        EXPECT_TRUE(copies[0].IsConnected());
        EXPECT_EQ(copies[1].GetServerVersion(), 17092812);
        EXPECT_EQ(copies[2].Disconnect(), 0);
    }
    EXPECT_EQ(peer().moduleEvents(5), 0);
    EXPECT_EQ(peer().moduleEvents(3), 0);
    EXPECT_EQ(client->GetServerVersion(), 17092812);

    // A move hands the attachment over: released once, by the new owner.
    {
        // After the move, destroying the moved-from original releases nothing. Module events 5 and
        // 3 are counted once only when the new owner goes.
        JUPClient moved(std::move(*client));
        EXPECT_EQ(moved.GetServerVersion(), 17092812);
        client.reset();
        EXPECT_EQ(peer().moduleEvents(5), 0);
    }
    EXPECT_EQ(peer().moduleEvents(5), 1);
    EXPECT_EQ(peer().moduleEvents(3), 1);
}

TEST_P(JupClient, TheBufferFileLiesWhereItsNameAndFlagSay)
{
    JUPClient client;
    // With the flag false, the file goes to the Message folder under scratch_, and the ':' in the
    // name becomes '.'.
    client.SetFileName("log:1", false);
    EXPECT_EQ(client.GetBufferPath(), scratch_.path() + "/Message/log.1.xml");
    // A temporary folder of this test's own: the wire forms run side by side.
    setenv("TMPDIR", scratch_.path().c_str(), 1);
    client.SetName("Cli:ent");
    // With the flag true, the file goes to the user temp folder, under a folder named after the
    // client, with ':' replaced there too. The file name keeps its case.
    client.SetFileName("x.XML", true);
    EXPECT_EQ(client.GetBufferPath(), evlink::UserTempDirectory() + "Cli.ent/x.XML");
    // The folder under the user temp directory is removed so nothing from this test is left
    // behind.
    std::filesystem::remove_all(evlink::UserTempDirectory() + "Cli.ent");
}

TEST_P(JupClient, AFolderBesideTheProgramThatCannotBeMadeGivesWayToTheUsersOwn)
{
    // A file where the program's folder should be: nothing can be made in it.
    const std::string blocked = scratch_.write("program", "not a folder");
    // The program directory is a plain file, so no Message folder can be made beneath it.
    evlink::SetProgramDirectory(blocked);
    // The fallback folder comes from XDG_STATE_HOME, under zvk/<client name>/Message.
    setenv("XDG_STATE_HOME", (scratch_.path() + "/state").c_str(), 1);
    JUPClient client;
    EXPECT_EQ(client.GetBufferPath(), scratch_.path() + "/state/zvk/EvLink9/Message/BufferMesage.xml");
    // The event from this sessionless client lands in the fallback file, so that folder really can
    // be written.
    client.SendEvent(1, 1, "f.cpp");
    EXPECT_EQ(count(slurp(client.GetBufferPath()), "<Message "), 1);
}

TEST_P(JupClient, AnAccountIsLoggedInByConnectAndOutByDisconnect)
{
    zvk::test::ScratchRegistry registry;
    std::vector<std::string> log;
    zvk::dbyname::setLogSink([&](const std::string& line) { log.push_back(line); });
    peer().rpc().clearRecords();
    // logins counts requests to module 0 with the given function. Here 0 is counted at each
    // Connect and 1 at each Disconnect or destruction.
    auto logins = [&](std::int16_t fn) {
        int n = 0;
        for (const auto& r : peer().rpc().requests())
            if (r.module == 0 && r.function == fn)
                ++n;
        return n;
    };
    // The alias ties the account to this peer's server. "ivan" and "secret" are the user and
    // password sent at Connect.
    const ucNamedAccount account("Accounts", "main", peer().alias().c_str(), "ivan", "secret");
    {
        JUPClient client;
        // Setting the account also sets the client's name to the account's title.
        client.SetAccount(account, true);
        EXPECT_EQ(client.GetAccount().GetUser(), "ivan");
        EXPECT_EQ(client.GetName(), account.GetTitle());
        EXPECT_FALSE(client.IsConnected());
        ASSERT_EQ(client.Connect(), 0);
        EXPECT_EQ(logins(0), 1);
        EXPECT_TRUE(client.TestConnect());
        EXPECT_EQ(client.GetServerVersion(), 17092812);
        EXPECT_EQ(client.Disconnect(), 0);
        EXPECT_EQ(logins(1), 1);
        // Disconnect both logs out and gives the module back once.
        EXPECT_EQ(peer().moduleEvents(5), 1);
        // The next connect logs in again; the destructor logs out.
        ASSERT_EQ(client.Connect(), 0);
        EXPECT_EQ(logins(0), 2);
    }
    // The client was still connected when it left the scope, so its destructor logged out a second
    // time.
    EXPECT_EQ(logins(1), 2);
    // Saved: a new account object reads it back from the registry.
    const ucNamedAccount stored("Accounts", "main", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(stored.GetUser(), "ivan");
    zvk::dbyname::setLogSink({});
}

TEST_P(JupClient, AModuleThatCannotBeAttachedIsLogged)
{
    std::vector<std::string> log;
    zvk::dbyname::setLogSink([&](const std::string& line) { log.push_back(line); });
    JUPClient client;
    client.SetSession(peer(EvSysNames::None).session());
    // With no module name on the server Connect throws. The attach failure is written to the log
    // sink installed above.
    EXPECT_THROW(client.Connect(), CUsrvLiteEx);
    zvk::dbyname::setLogSink({});
    const std::string expected = "x_EvSys LoadAndAttach - Error N -1025 due to attach module \"x_EvSys\" for session " +
                                 std::to_string(static_cast<short>(peer().session()));
    EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end()) << (log.empty() ? "" : log.back());
}

INSTANTIATE_TEST_SUITE_P(Forms, JupClient, testing::Values(kNative, kXdr), formName);

} // namespace
