// The administration operations as one table, end to end in both wire
// forms: each case calls an export with distinct sentinel values, and the
// server, scripted per case, checks the function and the items that arrive
// and answers with a scripted reply whose values the case then finds in the
// caller's outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adm_fixture.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {

using zvk::dev::Reply;
using zvk::dev::Value;

// What one request item must be: its type and its value (a number, a text
// or raw bytes).
struct Item {
    // The type is always compared; each optional is compared only when set, so an item that sets
    // none of them checks the type alone.
    int type = 0;
    std::optional<std::int64_t> number;
    std::optional<std::string> text;
    std::optional<std::vector<std::uint8_t>> bytes;
};

// num pins an item's type and integer value; str pins the type to PL_STRING and the text.
Item num(int type, std::int64_t v) { return Item{type, v, std::nullopt, std::nullopt}; }
Item str(std::string s) { return Item{PL_STRING, std::nullopt, std::move(s), std::nullopt}; }

// The caller's output places, filled with sentinels before each case.
struct Out {
    // Twenty-four bytes, so that a case giving a size of 20, 4 or 8 still has bytes beyond that
    // size.
    char text[24];
    char* pointer;
    std::int16_t id;
};

// The address of this object is a value no export can hand back, so a pointer still equal to it
// shows that the export never wrote its output.
char kPointerSentinel;

void fillSentinels(Out& out)
{
    std::memset(out.text, 'X', sizeof out.text);
    out.pointer = &kPointerSentinel;
    // The value a refused em_load must leave in place, as the "em_load refused" case checks.
    out.id = 0x5A5A;
}

// One row of the table. function is the number the handler is installed under in module 0.
// invoke's result must equal status. answer scripts the reply. A null check means the case checks
// nothing beyond the status and the request items.
struct Case {
    const char* name;
    std::int16_t function;
    std::function<std::int16_t(std::uint16_t session, Out& out)> invoke;
    std::vector<Item> request; // the items besides the session
    // Every case below passes false, so in all of them the session is the last item.
    bool sessionFirst = false; // else the session is the last item
    std::function<void(Reply&)> answer;
    std::int16_t status = S_OKAY;
    std::function<void(Out&)> check;
};

std::vector<Case> cases()
{
    return {
        {"s_log", 48, [](std::uint16_t s, Out&) { return s_log(0x1234, "log line", s); },
         {num(PL_SHORT, 0x1234), str("log line")}, false, [](Reply&) {}, S_OKAY, nullptr},
        {"s_iniSet", 58, [](std::uint16_t s, Out&) { return s_iniSet("SEC-A", "KEY-B", "VAL-C", s); },
         {str("SEC-A"), str("KEY-B"), str("VAL-C")}, false, [](Reply&) {}, S_OKAY, nullptr},
        {"s_iniGet", 59, [](std::uint16_t s, Out& o) { return s_iniGet("SEC-D", "KEY-E", o.text, 20, 7, s); },
         {str("SEC-D"), str("KEY-E"), num(PL_SHORT, 20), num(PL_SHORT, 7)}, false,
         [](Reply& r) { r.addString("ini value"); }, S_OKAY,
         [](Out& o) {
             // "ini value" is 9 characters and the size given is 20.
             EXPECT_STREQ(o.text, "ini value");
             // 9 characters plus 11 NULs make up exactly the 20 bytes given, so the rest of the
             // buffer is zero-filled up to the size.
             EXPECT_EQ(std::string(o.text, 20), std::string("ini value") + std::string(11, '\0'));
             EXPECT_EQ(o.text[20], 'X'); // nothing beyond the size given
         }},
        {"s_iniGet cut", 59, [](std::uint16_t s, Out& o) { return s_iniGet("S", "K", o.text, 4, 0, s); },
         {str("S"), str("K"), num(PL_SHORT, 4), num(PL_SHORT, 0)}, false,
         [](Reply& r) { r.addString("longer than four"); }, S_OKAY,
         [](Out& o) {
             // With a size of 4, only 3 characters of the 16-character reply fit before the
             // terminator.
             EXPECT_STREQ(o.text, "lon"); // terminated inside the four bytes
             EXPECT_EQ(o.text[4], 'X');
         }},
        {"s_iniGet missing", 59, [](std::uint16_t s, Out& o) { return s_iniGet("S", "K", o.text, 8, 0, s); },
         {str("S"), str("K"), num(PL_SHORT, 8), num(PL_SHORT, 0)}, false, [](Reply& r) { r.result = 2; }, 2,
         [](Out& o) { EXPECT_EQ(std::string(o.text, 8), std::string(8, '\0')); }},
        {"s_version", 54, [](std::uint16_t s, Out& o) { return s_version(&o.pointer, s); }, {}, false,
         [](Reply& r) { r.addString("server 9.8.7"); }, S_OKAY,
         [](Out& o) {
             // Both checks are ASSERTs, so the string is read and freed only when a real, non-null
             // pointer came back.
             ASSERT_NE(o.pointer, &kPointerSentinel);
             ASSERT_NE(o.pointer, nullptr);
             EXPECT_STREQ(o.pointer, "server 9.8.7");
             rm_freeMemory(o.pointer, nullptr);
         }},
        {"s_version refused", 54, [](std::uint16_t s, Out& o) { return s_version(&o.pointer, s); }, {}, false,
         [](Reply& r) {
             // A failing status with a string still in the reply: the check expects the status
             // passed through and a null pointer, not the string.
             r.result = -1017;
             r.addString("not for you");
         },
         -1017, [](Out& o) { EXPECT_EQ(o.pointer, nullptr); }},
        {"em_load", 2, [](std::uint16_t s, Out& o) { return em_load("x_Mod", &o.id, s); }, {str("x_Mod")}, false,
         [](Reply& r) { r.addShort(0x0123); }, S_OKAY, [](Out& o) { EXPECT_EQ(o.id, 0x0123); }},
        {"em_load refused", 2, [](std::uint16_t s, Out& o) { return em_load("x_Mod", &o.id, s); }, {str("x_Mod")},
         false,
         [](Reply& r) {
             // The reply carries a short even though it refuses, so the untouched 0x5A5A shows
             // that the export ignores outputs on failure.
             r.result = S_NOEM;
             r.addShort(77);
         },
         S_NOEM, [](Out& o) { EXPECT_EQ(o.id, 0x5A5A); }},
        {"em_attach", 4, [](std::uint16_t s, Out& o) { return em_attach("x_Other", &o.id, s); },
         {str("x_Other")}, false, [](Reply& r) { r.addShort(0x0321); }, S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 0x0321); }},
        {"em_detach", 5, [](std::uint16_t s, Out&) { return em_detach(0x0456, s); }, {num(PL_SHORT, 0x0456)}, false,
         [](Reply&) {}, S_OKAY, nullptr},
        {"em_unload", 3, [](std::uint16_t s, Out&) { return em_unload(-3, s); }, {num(PL_SHORT, -3)}, false,
         [](Reply& r) { r.result = -1026; }, -1026, nullptr},
    };
}

// PL_FLAG_NOVALUE must be clear, so every expected item has to arrive with a value and not as an
// empty placeholder.
void expectItem(const Value& got, const Item& want)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.flags & PL_FLAG_NOVALUE, 0);
    if (want.number) {
        EXPECT_EQ(got.integer(), want.number);
    }
    if (want.text) {
        EXPECT_EQ(got.text(), *want.text);
    }
    if (want.bytes) {
        EXPECT_EQ(got.bytes, *want.bytes);
    }
}

using AdminTable = zvk::test::AdminSession;

// One run per wire form walks the whole table. The handler is installed before the call and the
// records are cleared, so requestsOf sees only this case's request.
TEST_P(AdminTable, EachExportSendsItsItemsAndReadsItsReply)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The handler holds c by reference, which stays valid because cases() lives until the loop
        // ends and the handler is removed at the end of each pass.
        rpc_->on(0, c.function, [&](const zvk::dev::Call&, Reply& reply) { c.answer(reply); });
        rpc_->clearRecords();
        Out out;
        fillSentinels(out);
        EXPECT_EQ(c.invoke(session_, out), c.status);

        const auto sent = requestsOf(c.function);
        // Exactly one request: an export that retried or split its call would fail here.
        ASSERT_EQ(sent.size(), 1u);
        std::vector<Value> items = sent[0].inputs;
        // The extra item is the session, whose position is set by sessionFirst.
        ASSERT_EQ(items.size(), c.request.size() + 1);
        const Value session = c.sessionFirst ? items.front() : items.back();
        EXPECT_EQ(session.type, PL_USHORT);
        EXPECT_EQ(session.integer(), session_);
        // Removing the session lines up the remaining items index by index with c.request.
        items.erase(c.sessionFirst ? items.begin() : items.end() - 1);
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            expectItem(items[i], c.request[i]);
        }
        if (c.check)
            c.check(out);
        // Taken down so that no handler referring to this case is left on the server once the
        // table is gone.
        rpc_->on(0, c.function, nullptr);
    }
}

// admFormName gives the two instances their names.
INSTANTIATE_TEST_SUITE_P(Forms, AdminTable, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
