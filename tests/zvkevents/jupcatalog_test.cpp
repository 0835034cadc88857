// The catalogue and dictionary calls of the event-system client against the
// "x_EvSys" model, in both wire forms: what each function sends (value by
// value, with the container's own tags) and what it gives back; failures by
// status, by the server's exception and by a reply that is no frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "evsys_fixture.h"
#include "platform/ui.h"
#include "rpcem/orvikrpc.h"
#include "zvkevents/client/report_clock.h"
#include "zkrm32.h"

namespace {

using namespace evtest;
using I32 = std::int32_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using IDs = ucVector<std::uint64_t>;

// The bytes a container is framed into: equal bytes, equal values and tags.
std::vector<std::uint8_t> bytesOf(const CRpcContainer& c)
{
    // Frames the container as it would be sent, so two containers compare equal exactly when their
    // framed bytes do; this checks values and their tags without needing an equality operator for
    // each record type.
    RpcFrameHeader header{};
    void* data = nullptr;
    std::uint32_t length = 0;
    CRpcCommon::AuxSend(c, header, data, length);
    // The bytes are copied out before data is handed to rm_freeMemory, so the returned vector
    // stays valid once that buffer is released.
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(data),
                                  static_cast<const std::uint8_t*>(data) + length);
    rm_freeMemory(data, nullptr);
    return out;
}

// Puts each value into one container in argument order; with no arguments the container stays
// empty, which is the expected request of functions that take no inputs.
template <class... T>
CRpcContainer wire(const T&... values)
{
    CRpcContainer c;
    (c.Put(values), ...);
    return c;
}

// Each test gets a client connected on the peer's session; the row helpers compare what the model
// recorded for a function number with the expected request and, for row, the returned value with
// the queued reply.
class JupCatalog : public EvSysTest {
protected:
    // Calls `op` with `args`; the request after the session must equal
    // `request`; the reply `reply` must come back as the result.
    template <class R, class... P, class Reply, class... A>
    void row(std::int16_t fn, R (JUPClient::*op)(P...), const CRpcContainer& request, const Reply& reply, A... args)
    {
        SCOPED_TRACE(fn);
        // The reply is queued before the call so that the model has it ready when the client's
        // request for function fn arrives.
        peer().model().queueReply(fn, wire(reply));
        const R result = ((*client_).*op)(args...);
        check(fn, request);
        // The result is cast to the reply's type before framing, so both sides are framed with the
        // same tags even where R is not Reply itself.
        EXPECT_EQ(bytesOf(wire(static_cast<Reply>(result))), bytesOf(wire(reply)));
    }
    template <class... P, class... A>
    void rowVoid(std::int16_t fn, void (JUPClient::*op)(P...), const CRpcContainer& request, A... args)
    {
        // Functions without a result are checked by their request alone; nothing is queued for
        // them.
        SCOPED_TRACE(fn);
        ((*client_).*op)(args...);
        check(fn, request);
    }
    void check(std::int16_t fn, const CRpcContainer& request)
    {
        const auto calls = peer().model().calls(fn);
        // ASSERT_EQ leaves only this helper on failure, so the caller's comparison of the result
        // still runs; the value checks below need the single recorded call.
        ASSERT_EQ(calls.size(), 1u);
        // The recorded session must be the peer's, the one connected() gave the client.
        EXPECT_EQ(calls[0].session, peer().session());
        EXPECT_EQ(bytesOf(calls[0].values), bytesOf(request));
    }

    void SetUp() override
    {
        // The base SetUp points the program and current directories at the scratch directory
        // before connected() creates the peer and the client.
        EvSysTest::SetUp();
        client_ = connected();
    }

    std::unique_ptr<JUPClient> client_;
};

TEST_P(JupCatalog, EachFunctionSendsItsInputsAndReturnsItsReply)
{
    thCodePage cp;
    cp.Name = "cp1251";
    cp.CodePage = 1251;
    thType t;
    t.ID = 3;
    t.Name = "type";
    thSource s;
    s.ID = 4;
    s.Description = "source";
    thCategory cat;
    cat.Flags = 0x80000001u;
    cat.Name = "category";
    thPattern p;
    p.Code = 31407;
    p.Text = "pattern";
    p.Buttons = 2;
    thFamily f;
    f.ID = 9;
    f.Code = -5;
    thMessage m;
    m.ID = 11;
    m.File = "m.cpp";
    thPatternParam pp;
    pp.Fields.Put(std::int32_t{12}).Put(std::string("filter"));
    thParam q;
    q.Fields.Put(std::uint64_t{77});
    ucSimple<UserList> user;
    std::memset(user.value.bytes, 0xA5, sizeof user.value.bytes);
    const ucVector<thCodePage> cps{cp, cp};
    const ucVector<thType> types{t};
    const ucVector<thSource> sources{s, s, s};
    const ucVector<thCategory> cats{cat};
    const ucVector<thPattern> patterns{p, p};
    const ucVector<thFamily> families{f};
    const ucVector<ucSimple<UserList>> users{user, user};
    const ucVector<thMessage> messages{m};
    // The id list holds the largest 64-bit value, so ids must travel at full width in both forms.
    const IDs ids{1, 0xFFFFFFFFFFFFFFFFull, 3};
    // Only the top and bottom bits are set, so a signed or truncated transfer would change the
    // value.
    const U64 big = 0x8000000000000001ull;
    U64 parent = 5;

    // The long arguments -1 and 2 are expected on the wire as two I32 values, in argument order.
    rowVoid(9, &JUPClient::DeleteOldEvents, wire(I32(-1), I32(2)), -1L, 2L);
    row(10, &JUPClient::GetAllCodePages, wire(), cps);
    row(11, &JUPClient::GetCodePage, wire(I32(1251)), cp, 1251L);
    rowVoid(12, &JUPClient::AddCodePage, wire(cp), cp);
    rowVoid(13, &JUPClient::SetCodePage, wire(cp), cp);
    row(14, &JUPClient::DelCodePage, wire(I32(7)), I32(-3), 7L);
    row(15, &JUPClient::GetAllTypes, wire(), types);
    row(16, &JUPClient::GetAllTypesIDs, wire(), ids);
    row(17, &JUPClient::GetType, wire(big), t, big);
    rowVoid(18, &JUPClient::AddNewType, wire(t), t);
    row(19, &JUPClient::GetLastTypeID, wire(), big);
    // The boolean flag follows the record in the request.
    rowVoid(20, &JUPClient::SetTypeName, wire(t, true), t, true);
    row(21, &JUPClient::DelType, wire(big), I32(1), big);
    row(22, &JUPClient::GetAllSources, wire(), sources);
    // An empty id list as reply must come back as an empty list.
    row(23, &JUPClient::GetAllSourcesIDs, wire(), IDs{});
    row(24, &JUPClient::GetSource, wire(U64(4)), s, U64(4));
    row(25, &JUPClient::GetLastIDSources, wire(), U64(44));
    rowVoid(26, &JUPClient::AddNewSource, wire(s), s);
    rowVoid(27, &JUPClient::SetSourceName, wire(s, false), s, false);
    // DelSource sends the id followed by its two int arguments; its I32 result is the queued 0.
    row(28, &JUPClient::DelSource, wire(U64(4), I32(-1), I32(1)), I32(0), U64(4), -1, 1);
    row(29, &JUPClient::GetAllCategorys, wire(), cats);
    row(30, &JUPClient::GetAllCategorysIDs, wire(), ids);
    row(31, &JUPClient::GetCategory, wire(U64(2)), cat, U64(2));
    row(32, &JUPClient::GetLastIDCats, wire(), U64(3));
    rowVoid(33, &JUPClient::AddNewCategory, wire(cat), cat);
    rowVoid(34, &JUPClient::SetCategoryName, wire(cat, true), cat, true);
    row(35, &JUPClient::DelCategory, wire(U64(2), I32(9)), I32(2), U64(2), 9);
    // 0xFFFFFFFF as an unsigned long is expected as U32, with no widening to 64 bits.
    row(36, &JUPClient::CheckCategory, wire(U32(0xFFFFFFFFu)), I32(1), 0xFFFFFFFFul);
    row(37, &JUPClient::GetAllPatterns, wire(), patterns);
    row(38, &JUPClient::GetFilteredPatterns, wire(pp), patterns, pp);
    row(39, &JUPClient::GetFilteredPatternsIDs, wire(pp), ids, pp);
    row(40, &JUPClient::GetPattern, wire(U64(8)), p, U64(8));
    row(41, &JUPClient::GetLastIDPatterns, wire(), U64(80));
    // The pattern set functions return a U64, queued here as 81, 82 and 83, one per function.
    row(42, &JUPClient::AddNewPattern, wire(p), U64(81), p);
    row(43, &JUPClient::SetPatternName, wire(p), U64(82), p);
    row(44, &JUPClient::SetPatternNameNotRIDChange, wire(p), U64(83), p);
    rowVoid(45, &JUPClient::DelPattern, wire(U64(8)), U64(8));
    row(46, &JUPClient::CheckPattern, wire(I32(-7), U64(8)), I32(0), -7L, U64(8));
    // The result 31408 is the queued reply, given back as is, not computed from the pattern's
    // code.
    row(47, &JUPClient::GetNextCodOfPattern, wire(U32(3)), I32(31408), 3ul);
    row(48, &JUPClient::GetAllFamilies, wire(), families);
    row(49, &JUPClient::GetAllFamiliesIDs, wire(), ids);
    row(50, &JUPClient::GetFamily, wire(U64(9)), f, U64(9));
    rowVoid(51, &JUPClient::AddNewFamily, wire(f), f);
    row(52, &JUPClient::GetNextFamilyID, wire(), U64(10));
    rowVoid(53, &JUPClient::SetFamilyName, wire(f), f);
    row(54, &JUPClient::DelFamily, wire(U64(9)), I32(0), U64(9));
    row(55, &JUPClient::GetServerUsers, wire(), users);
    row(56, &JUPClient::GetServerUsersIDs, wire(), ids);
    row(57, &JUPClient::GetServerUser, wire(U64(1)), user, U64(1));
    row(58, &JUPClient::GetAllMessages, wire(q), messages, q);
    row(59, &JUPClient::GetMessagesByParent, wire(U64(5)), messages, parent);
    rowVoid(60, &JUPClient::DelMessage, wire(U64(12)), U64(12));
}

TEST_P(JupCatalog, AStatusNamesTheOperationAndItsFamily)
{
    // Each case gives the function number, the file and function names the exception must carry,
    // and a call that reaches that function.
    struct Case {
        std::int16_t fn;
        const char* file;
        const char* function;
        std::function<void(JUPClient&)> call;
    } cases[] = {
        {40, "juppattern", "JUPClient::GetPattern", [](JUPClient& c) { c.GetPattern(1); }},
        {10, "jupcodepage", "JUPClient::GetAllCodePages", [](JUPClient& c) { c.GetAllCodePages(); }},
        {21, "juptypes", "JUPClient::DelType", [](JUPClient& c) { c.DelType(1); }},
        {28, "jupsources", "JUPClient::DelSource", [](JUPClient& c) { c.DelSource(1, 2, 3); }},
        {36, "jupcategory", "JUPClient::CheckCategory", [](JUPClient& c) { c.CheckCategory(1); }},
        {54, "jupfamilies", "JUPClient::DelFamily", [](JUPClient& c) { c.DelFamily(1); }},
        {60, "jupmessage", "JUPClient::DelMessage", [](JUPClient& c) { c.DelMessage(1); }},
        {9, "jupclient", "JUPClient::DeleteOldEvents", [](JUPClient& c) { c.DeleteOldEvents(1, 2); }},
        {63, "juptransword", "JUPClient::GetListWordsFromOrig", [](JUPClient& c) { c.GetListWordsFromOrig("x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // Makes function fn answer with status -1065 instead of a result.
        peer().model().failAfter(c.fn, 0, -1065);
        try {
            c.call(*client_);
            // ADD_FAILURE is not fatal, so a case that throws nothing does not stop the remaining
            // cases.
            ADD_FAILURE() << "no exception";
        } catch (const CUsrvLiteEx& e) {
            EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
            EXPECT_EQ(e.GetCode(), -1065);
            // The file names the family of the operation, such as juppattern for GetPattern, while
            // the function names the client method.
            EXPECT_EQ(e.GetFile(), c.file);
            EXPECT_EQ(e.GetFunction(), c.function);
        }
    }
}

TEST_P(JupCatalog, TheServersExceptionReplacesTheCallsOwnAndNamesNoFunction)
{
    zvk::dev::EvSysServerException ex;
    ex.kind = 4;
    ex.code = 31999;
    ex.line = 812;
    ex.file = "evsys_server";
    ex.arguments = {"first", "второй"};
    // The model throws this exception on function 40, GetPattern; every field, including a
    // Cyrillic argument, must reach the client's exception unchanged.
    peer().model().throwOn(40, ex);
    try {
        client_->GetPattern(1);
        FAIL() << "no exception";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetType(), 4);
        EXPECT_EQ(e.GetCode(), 31999);
        EXPECT_EQ(e.GetLine(), 812);
        EXPECT_EQ(e.GetFile(), "evsys_server");
        EXPECT_EQ(e.GetArguments(), (std::vector<std::string>{"first", "второй"}));
        // The server's exception is no error of this client's function.
        EXPECT_EQ(e.GetFunction(), "");
    }
    // A reply that is no frame is a container error, thrown all the same.
    peer().model().malformedOn(41);
    try {
        client_->GetLastIDPatterns();
        FAIL() << "no exception";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetType(), CUsrvLiteEx::kContainer);
    }
    // And the session goes on.
    EXPECT_EQ(client_->GetServerVersion(), 17092812);
}

TEST_P(JupCatalog, AnEmptyCatalogueIsAnEmptyList)
{
    // Empty lists queued for functions 48 and 37 must come back as empty vectors rather than as an
    // error.
    peer().model().queueReply(48, wire(ucVector<thFamily>{}));
    peer().model().queueReply(37, wire(ucVector<thPattern>{}));
    EXPECT_TRUE(client_->GetAllFamilies().empty());
    EXPECT_TRUE(client_->GetAllPatterns().empty());
}

// ---- words ---------------------------------------------------------------------

TEST_P(JupCatalog, TheDictionaryCalls)
{
    // The model is given record ids 4 and 5 with count 2, which GetRIDs must return as they are.
    peer().model().setRids({4, 5}, 2);
    ucVector<std::uint64_t> rids;
    unsigned long count = 0;
    client_->GetRIDs(rids, count, "");
    EXPECT_EQ(rids, (IDs{4, 5}));
    EXPECT_EQ(count, 2u);

    thWords w;
    w.Orig = "Сохранить";
    w.ProgID = 6;
    w.Elems.resize(1);
    w.Elems[0].Word = "Save";
    w.Elems[0].LangID = 1033;
    EXPECT_EQ(client_->SetWord(w), 0);
    std::string out;
    EXPECT_EQ(client_->GetWord(1033, 6, "Сохранить", out), 0);
    EXPECT_EQ(out, "Save");
    const auto list = client_->GetWords(6, "", "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Elems[0].Word, "Save");
    EXPECT_EQ(client_->GetListWordsFromOrig("Сохранить").size(), 1u);
    EXPECT_EQ(client_->DelWord(w), 0);
    // A second DelWord returns 1, since the word is already gone, and GetWords for program 6 is
    // empty afterwards.
    EXPECT_EQ(client_->DelWord(w), 1);
    EXPECT_TRUE(client_->GetWords(6, "", "").empty());

    // Without a session the word is not asked for.
    JUPClient none;
    none.SetSession(0);
    // With session 0 GetWord returns -3392 without reaching the server: function 64 still holds
    // only the one lookup made with a session.
    EXPECT_EQ(none.GetWord(1033, 6, "x", out), -3392);
    EXPECT_EQ(peer().model().calls(64).size(), 1u);
}

TEST_P(JupCatalog, TranslationsGoEscapedAndAreCachedUnescaped)
{
    // The model stores original and translation with backslash escapes as literal characters.
    peer().model().addWord({1033, 5, "Line1\\nLine2\\tEnd", "One\\nTwo\\r"});
    peer().model().setRids({1}, 1);
    auto client = connected();
    EXPECT_EQ(client->Translations().version, 1);
    // The client is asked with a real newline and tab; the request must carry the escaped text and
    // the reply's escapes must be turned back into characters.
    EXPECT_EQ(client->GetTrWord(1033, 5, "Line1\nLine2\tEnd"), "One\nTwo\r");
    const auto asked = peer().model().calls(64);
    ASSERT_EQ(asked.size(), 1u);
    CRpcContainer v = asked[0].values;
    std::int32_t lang = 0;
    std::uint64_t prog = 0;
    std::string orig;
    // Reads the request back in the order language, program id, original, to compare the original
    // as sent.
    v.Get(lang).Get(prog).Get(orig);
    EXPECT_EQ(orig, "Line1\\nLine2\\tEnd");
    // Fresh now: answered from the cache.
    EXPECT_EQ(client->GetTrWord(1033, 5, "Line1\nLine2\tEnd"), "One\nTwo\r");
    EXPECT_EQ(peer().model().calls(64).size(), 1u);
    const auto& map = client->Translations().translations;
    ASSERT_EQ(map.size(), 1u);
    // The cache key holds the unescaped original, the form callers pass to GetTrWord.
    EXPECT_EQ(map.begin()->first.ValueRus, "Line1\nLine2\tEnd");

    // Disconnected: the cached text, even stale, or the text itself.
    client->Disconnect();
    // After Disconnect the cached translation is still returned, and a text with no translation
    // comes back unchanged instead of failing.
    EXPECT_EQ(client->GetTrWord(1033, 5, "Line1\nLine2\tEnd"), "One\nTwo\r");
    EXPECT_EQ(client->GetTrWord(1033, 5, "unknown"), "unknown");
}

TEST_P(JupCatalog, UnchangedRecordIdsKeepTheCacheFresh)
{
    peer().model().setRids({7, 8}, 2);
    {
        auto first = connected();
        EXPECT_EQ(first->Translations().version, 1);
    } // writes TLang.xml
    {
        auto second = connected();
        // The same record ids and count as the first client keep version 1, so the saved cache
        // counts as fresh.
        EXPECT_EQ(second->Translations().version, 1);
    }
    // One id changes while the count stays 2; the version still rises to 2, so the count alone
    // does not decide freshness.
    peer().model().setRids({7, 9}, 2);
    auto third = connected();
    EXPECT_EQ(third->Translations().version, 2);
}

// A free function reading a global serves as the report clock, so the test can move time between
// lookups.
std::int64_t g_now = 1000;
std::int64_t testClock() { return g_now; }

TEST_P(JupCatalog, AFailingLookupIsReportedAtMostEveryThirtySeconds)
{
    // The scripted UI lets the test count the dialogs shown for failed lookups.
    zvk::platform::ui_script::use();
    evlink::setReportClockForTesting(testClock);
    RetMessage shown;
    shown.Flags = 2;
    shown.Text = "lookup failed";
    // Status -5001 from function 64 is paired with this message, and every lookup fails with that
    // status.
    peer().model().answerFor(-5001, shown);
    peer().model().failAfter(64, 0, -5001);
    auto reports = [&] { return peer().model().events().size(); };
    // At 1000 the first failure is reported; at 1010, ten later, nothing new is reported; at 1050,
    // fifty after the first report, a second report is sent; each lookup still returns its own
    // text.
    g_now = 1000;
    EXPECT_EQ(client_->GetTrWord(1033, 1, "a"), "a");
    EXPECT_EQ(reports(), 1u);
    g_now = 1010;
    EXPECT_EQ(client_->GetTrWord(1033, 1, "b"), "b");
    EXPECT_EQ(reports(), 1u);
    g_now = 1050;
    client_->GetTrWord(1033, 1, "c");
    EXPECT_EQ(reports(), 2u);
    EXPECT_EQ(zvk::platform::ui_script::shownDialogs().size(), 2u);
    // Restores the real clock so later tests are not driven by g_now.
    evlink::setReportClockForTesting(nullptr);
}

// Runs every JupCatalog test once per wire form, named Native or Xdr by formName.
INSTANTIATE_TEST_SUITE_P(Forms, JupCatalog, testing::Values(kNative, kXdr), formName);

} // namespace
