// The database-utility client end to end in both wire forms, against the
// development server's utility module: the values each operation sends
// (terminated arrays and empty ones), a task started, polled to its end and
// ended, the bounds of every output, and arrays that lack their terminator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devserver/utility.h"
#include "support/rdm_fixture.h"
#include "zkuapi32.h"

namespace {

using zvk::dev::Call;
using zvk::dev::Reply;
using zvk::dev::RpcServer;
using Bytes = std::vector<uint8_t>;

// Copies n values into raw bytes in host order. The copy is skipped when n is 0, because data() of
// an empty vector may be null and memcpy needs valid pointers.
template <class T>
Bytes bytesOf(const T* values, std::size_t n)
{
    Bytes b(n * sizeof(T));
    if (n)
        std::memcpy(b.data(), values, b.size());
    return b;
}

// One value as the server should find it: type, flags, and the bytes (for a
// string its text).
struct Item {
    int type = 0;
    int flags = 0;
    // For a string the text without a terminator; for other values their raw bytes.
    Bytes bytes;
};

// Strings carry no flags, and their bytes are compared as text by expectItems.
Item text(const std::string& s) { return {PL_STRING, 0, Bytes(s.begin(), s.end())}; }
Item i16(int16_t v) { return {PL_SHORT, 0, bytesOf(&v, 1)}; }
Item u16(uint16_t v) { return {PL_USHORT, 0, bytesOf(&v, 1)}; }
Item i32(int32_t v) { return {PL_LONG, 0, bytesOf(&v, 1)}; }
Item u32(uint32_t v) { return {PL_ULONG, 0, bytesOf(&v, 1)}; }
// Array items carry PL_FLAG_ARRAY and every entry given, the -1 terminator included.
Item shorts(std::vector<int16_t> v) { return {PL_SHORT, PL_FLAG_ARRAY, bytesOf(v.data(), v.size())}; }
Item longs(std::vector<int32_t> v) { return {PL_LONG, PL_FLAG_ARRAY, bytesOf(v.data(), v.size())}; }
// The form a null array pointer is expected to take on the wire: an array flagged as having no
// value, with no bytes.
Item noShorts() { return {PL_SHORT, PL_FLAG_ARRAY | PL_FLAG_NOVALUE, {}}; }
Item noLongs() { return {PL_LONG, PL_FLAG_ARRAY | PL_FLAG_NOVALUE, {}}; }

// The count is checked with ASSERT first, so the loop never indexes past the end of got.
void expectItems(const std::vector<zvk::dev::Value>& got, const std::vector<Item>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i));
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].flags, want[i].flags);
        if (want[i].type == PL_STRING)
            EXPECT_EQ(got[i].text(), std::string(want[i].bytes.begin(), want[i].bytes.end()));
        else
            EXPECT_EQ(got[i].bytes, want[i].bytes);
    }
}

// Each array ends in -1. kB holds only the terminator, so an empty list is still sent as one
// entry.
const int16_t kA[] = {3, 7, -1};
const int16_t kB[] = {-1};
const int32_t kC[] = {100000, -1};
const int32_t kD[] = {5, 6, 7, -1};

// Builds on RdmSession, which supplies rpc_, session_ and requestsOf, and runs every test in both
// wire forms.
class Uapi : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // If the base setup failed, rpc_ cannot be used, so the module is not installed and the
        // test stops on that failure.
        if (HasFailure())
            return;
        // Installs the utility module's handlers after the base setup, so calls to kQvuapi are
        // answered by it.
        module_.install(*rpc_);
    }

    // The inputs of the only request of `function` since the last clear.
    std::vector<zvk::dev::Value> sent(int16_t function)
    {
        // Exactly one request is expected. When there is none, an empty list is returned, so the
        // caller's expectItems then fails on the count instead of indexing.
        const std::vector<zvk::dev::Request> r = requestsOf(RpcServer::kQvuapi, function);
        EXPECT_EQ(r.size(), 1u) << "function " << function;
        return r.empty() ? std::vector<zvk::dev::Value>{} : r.back().inputs;
    }

    zvk::dev::UtilityModule module_{3};
};

TEST_P(Uapi, TaskStartersSendTheirHeadThenFourArrays)
{
    const uint16_t s = session_;
    // Task starters send the session as a signed short, while the short operations below send it
    // as u16.
    const auto h = static_cast<int16_t>(s);
    struct Case {
        const char* name;
        int16_t function;
        std::function<int16_t()> start;
        std::vector<Item> want;
    };
    // Each starter sends the session, the database name, a short, a long and its text or texts,
    // then two short arrays and two long arrays in fixed places. A null pointer becomes a no-value
    // array in its place; conversion sends no arrays.
    const Case cases[] = {
        {"check",
         3,
         [&] { return s_dbcheckBegin("stock", 2, kA, kB, kC, kD, 70000, "opts", s); },
         {i16(h), text("stock"), i16(2), i32(70000), text("opts"), shorts({3, 7, -1}), shorts({-1}),
          longs({100000, -1}), longs({5, 6, 7, -1})}},
        {"check without arrays",
         3,
         [&] { return s_dbcheckBegin("stock", -1, nullptr, nullptr, nullptr, nullptr, -2, "", s); },
         {i16(h), text("stock"), i16(-1), i32(-2), text(""), noShorts(), noShorts(), noLongs(), noLongs()}},
        // The second text goes before the first.
        {"fix",
         4,
         [&] { return s_dbfixBegin("stock", 1, kA, nullptr, kC, nullptr, 9, "first", "second", s); },
         {i16(h), text("stock"), i16(1), i32(9), text("second"), text("first"), shorts({3, 7, -1}), noShorts(),
          longs({100000, -1}), noLongs()}},
        {"key build",
         5,
         [&] { return s_keybuildBegin("stock", 3, kC, 11, "keys", s); },
         {i16(h), text("stock"), i16(3), i32(11), text("keys"), noShorts(), noShorts(), longs({100000, -1}),
          noLongs()}},
        {"defragmentation",
         6,
         [&] { return s_dbdefragBegin("stock", 4, kA, kD, 12, "defrag", s); },
         {i16(h), text("stock"), i16(4), i32(12), text("defrag"), shorts({3, 7, -1}), noShorts(), noLongs(),
          longs({5, 6, 7, -1})}},
        {"chain check",
         7,
         [&] { return s_dchainBegin("stock", 5, kA, kC, kD, 13, "chain", s); },
         {i16(h), text("stock"), i16(5), i32(13), text("chain"), shorts({3, 7, -1}), noShorts(), longs({100000, -1}),
          longs({5, 6, 7, -1})}},
        {"conversion",
         11,
         [&] { return s_dbConvertBegin("old", "new", 14, s); },
         {i16(h), text("old"), text("new"), i32(14)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the records leaves sent() only this case's request to find.
        rpc_->clearRecords();
        EXPECT_EQ(c.start(), S_OKAY);
        expectItems(sent(c.function), c.want);
        EXPECT_EQ(s_dbrEnd(s), S_DBRABORT); // started, not yet polled to its end
    }
}

TEST_P(Uapi, ShortOperationsSendTheirValues)
{
    const uint16_t s = session_;
    struct Case {
        const char* name;
        int16_t function;
        std::function<int16_t()> run;
        std::vector<Item> want;
    };
    // These calls return at once instead of starting a task. The session goes last, except for key
    // build and conversion, where it goes first.
    const Case cases[] = {
        {"statistics",
         0,
         [&] { return s_dbstat("stock", 3, 70000, -5, "full", s); },
         {text("stock"), i16(3), i32(70000), i32(-5), text("full"), u16(s)}},
        {"check", 1, [&] { return s_dbcheck("stock", "b", "c", s); }, {text("stock"), text("b"), text("c"), u16(s)}},
        // The session comes first here.
        {"key build", 2, [&] { return s_keybuild("stock", "idx", s); }, {u16(s), text("stock"), text("idx")}},
        {"conversion",
         10,
         [&] { return s_dbConvert("old", "new", s, nullptr, nullptr, 16); },
         {u16(s), text("old"), text("new"), i32(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        EXPECT_EQ(c.run(), S_OKAY);
        expectItems(sent(c.function), c.want);
    }
    EXPECT_EQ(s_dbstat("", 0, 0, 0, "", s), S_NODB); // the server's result comes back unchanged
}

TEST_P(Uapi, ConversionHonoursTheCallersBufferLength)
{
    // The development server cuts its report to the length asked for; this
    // one sends 40 bytes whatever was asked.
    rpc_->on(RpcServer::kQvuapi, 10, [](const Call&, Reply& r) {
        // Replies with a length of 40 and a 40-byte block, whatever length was sent.
        r.addLong(40);
        r.addBlock(Bytes(40, 'R'));
    });
    char buffer[32];
    // The dots mark bytes the call must not write.
    std::memset(buffer, '.', sizeof buffer);
    int32_t length = 0;
    EXPECT_EQ(s_dbConvert("old", "new", session_, &length, buffer, 16), S_OKAY);
    EXPECT_EQ(length, 40);
    // Only the 16 bytes allowed are copied, and no terminator is added after them, while length
    // still reports the server's 40.
    EXPECT_EQ(std::string(buffer, 32), std::string(16, 'R') + std::string(16, '.'));
    expectItems(sent(10), {u16(session_), text("old"), text("new"), i32(16)});

    // No buffer, a NULL result pointer, or a length that is not positive:
    // 0 is sent, the reply is still read and nothing of the caller's changes.
    for (const int32_t bad : {0, -4}) {
        rpc_->clearRecords();
        EXPECT_EQ(s_dbConvert("old", "new", session_, nullptr, buffer, bad), S_OKAY);
        // The fourth input is the buffer length the server is told, and it is 0 for both bad
        // lengths.
        EXPECT_EQ(sent(10).at(3).bytes, i32(0).bytes);
    }
    EXPECT_EQ(s_dbConvert("old", "new", session_, nullptr, nullptr, 0), S_OKAY);
    EXPECT_EQ(std::string(buffer, 32), std::string(16, 'R') + std::string(16, '.'));
}

TEST_P(Uapi, ConversionReportIntoTheBuffer)
{
    // The zero fill terminates the 20-character report whether or not a terminator is copied.
    char buffer[64] = {};
    int32_t length = 0;
    EXPECT_EQ(s_dbConvert("old", "new", session_, &length, buffer, sizeof buffer), S_OKAY);
    EXPECT_EQ(length, 20);
    EXPECT_STREQ(buffer, "converted old to new");
}

TEST_P(Uapi, TaskIsStartedPolledToItsEndAndEnded)
{
    const uint16_t s = session_;
    ASSERT_EQ(s_dchainBegin("stock", 0, kA, kC, kD, 1, "", s), S_OKAY);
    // A session runs one task at a time, so a second start while the chain check runs is refused
    // with S_DBRACTIVE.
    EXPECT_EQ(s_dbcheckBegin("other", 0, nullptr, nullptr, nullptr, nullptr, 0, "", s), S_DBRACTIVE);

    // seen is both input and output: the server receives its old value and the call sets it to the
    // last step reported.
    uint32_t seen = 0;
    // The task is active on polls 1 and 2, and from poll 3 it reports S_OKAY.
    const int16_t results[] = {S_DBRACTIVE, S_DBRACTIVE, S_OKAY, S_OKAY};
    for (uint32_t poll = 1; poll <= 4; ++poll) {
        SCOPED_TRACE("poll " + std::to_string(poll));
        // step is the smaller of poll and 3, so polls 3 and 4 both sit at the last step.
        const uint32_t step = poll < 3 ? poll : 3;
        DBR_STATUS status;
        // The 0xAB fill would show any field the call failed to write.
        std::memset(&status, 0xAB, sizeof status);
        char extra[DBR_STATUS_EXTRA_SIZE];
        std::memset(extra, 0, sizeof extra);
        const uint32_t before = seen;
        rpc_->clearRecords();
        EXPECT_EQ(s_dbrGetStatusEx(&status, extra, &seen, s), results[poll - 1]);
        // The extended status is function 12, and it sends the session and the seen value from
        // before the call.
        expectItems(sent(12), {u16(s), u32(before)});
        EXPECT_EQ(status.s0, 7); // the chain check runs
        EXPECT_EQ(status.ul52, step);
        EXPECT_EQ(status.s56, results[poll - 1]);
        EXPECT_EQ(status.ul60, 3u);
        // Percent done is step * 100 / 3, giving 33, 66 and 100.
        EXPECT_EQ(status.ul64, step * 100 / 3);
        EXPECT_STREQ(status.block, "stock");
        EXPECT_EQ(seen, step);
        // A step's line is delivered only when the step is newer than seen was; on poll 4 before
        // equals step, so the text is empty.
        const std::string lines = before < step ? "step " + std::to_string(step) + " of 3: stock\n" : std::string();
        EXPECT_EQ(std::string(extra), lines);
    }
    EXPECT_EQ(s_dbrEnd(s), S_OKAY);
    // Once the finished task is ended the session is idle, so both the status and a second end
    // answer S_DBRIDLE.
    EXPECT_EQ(s_dbrGetStatus(nullptr, nullptr, nullptr, s), S_DBRIDLE);
    EXPECT_EQ(s_dbrEnd(s), S_DBRIDLE);
    // The session may start the next one.
    EXPECT_EQ(s_dbConvertBegin("old", "new", 0, s), S_OKAY);
    uint32_t value = 0;
    EXPECT_EQ(s_dbrGetStatus(nullptr, nullptr, &value, s), S_DBRACTIVE);
    // After the first plain poll of the new task the third pointer holds 1.
    EXPECT_EQ(value, 1u);
}

TEST_P(Uapi, PlainStatusLeavesTheExtendedPlaceAlone)
{
    ASSERT_EQ(s_keybuildBegin("stock", 0, kC, 0, "", session_), S_OKAY);
    unsigned char raw[sizeof(DBR_STATUS)];
    std::memset(raw, 0xAB, sizeof raw);
    uint32_t value = 0;
    EXPECT_EQ(s_dbrGetStatus(reinterpret_cast<DBR_STATUS*>(raw), nullptr, &value, session_), S_DBRACTIVE);
    expectItems(sent(8), {u16(session_), u32(0)});
    for (std::size_t i = 64; i < sizeof raw; ++i)
        EXPECT_EQ(raw[i], 0xAB) << "byte " << i;
}

// A server whose blocks are larger than the room the caller has: the status
// block stops before offset 52 and the second buffer after
// DBR_STATUS_EXTRA_SIZE bytes. The offsets are read from the raw bytes.
TEST_P(Uapi, StatusBlocksAreCutToTheirRoom)
{
    // Both status functions are replaced by one handler that sends larger blocks than the caller
    // has room for.
    for (const int16_t fn : {int16_t{8}, int16_t{12}})
        rpc_->on(RpcServer::kQvuapi, fn, [fn](const Call&, Reply& r) {
            // Outputs come in the order s0, ul52, s56, ul60, the value for the third pointer, a
            // 200-byte block for the status and a 1000-byte block for the second buffer; ul64
            // follows only in the extended reply.
            r.addShort(0x1122);
            uint32_t v = 0x33445566;
            // Scalars are put with a count of 0.
            pl_put(r.outputs, PL_ULONG, 0, &v, 0);
            r.addShort(0x7788);
            v = 0x99AABBCC;
            pl_put(r.outputs, PL_ULONG, 0, &v, 0);
            v = 42;
            pl_put(r.outputs, PL_ULONG, 0, &v, 0);
            r.addBlock(Bytes(200, 'X'));
            r.addBlock(Bytes(1000, 'Y'));
            if (fn == 12) {
                v = 0x0A0B0C0D;
                pl_put(r.outputs, PL_ULONG, 0, &v, 0);
            }
            r.result = S_DBRACTIVE;
        });
    for (const bool ex : {false, true}) {
        SCOPED_TRACE(ex ? "extended" : "plain");
        // There are 8 spare bytes after the struct and 64 after the second buffer, so any write
        // past the room is caught.
        unsigned char raw[sizeof(DBR_STATUS) + 8];
        unsigned char extra[DBR_STATUS_EXTRA_SIZE + 64];
        std::memset(raw, 0xEE, sizeof raw);
        std::memset(extra, 0xEE, sizeof extra);
        uint32_t value = 0;
        auto* status = reinterpret_cast<DBR_STATUS*>(raw);
        // Both functions take the same arguments, so one expression chooses between them.
        EXPECT_EQ((ex ? s_dbrGetStatusEx : s_dbrGetStatus)(status, extra, &value, session_), S_DBRACTIVE);
        EXPECT_EQ(value, 42u);
        auto at = [&](std::size_t offset, std::size_t n) { return Bytes(raw + offset, raw + offset + n); };
        const int16_t s0 = 0x1122, s56 = 0x7788;
        const uint32_t ul52 = 0x33445566, ul60 = 0x99AABBCC, ul64 = 0x0A0B0C0D;
        EXPECT_EQ(at(0, 2), bytesOf(&s0, 1));
        // Only 50 of the 200 X bytes fit between s0 and ul52.
        EXPECT_EQ(at(2, 50), Bytes(50, 'X'));
        EXPECT_EQ(at(52, 4), bytesOf(&ul52, 1));
        EXPECT_EQ(at(56, 2), bytesOf(&s56, 1));
        // Bytes 58 and 59 lie between s56 and ul60 and are never written.
        EXPECT_EQ(at(58, 2), Bytes(2, 0xEE));
        EXPECT_EQ(at(60, 4), bytesOf(&ul60, 1));
        EXPECT_EQ(at(64, 4), ex ? bytesOf(&ul64, 1) : Bytes(4, 0xEE));
        EXPECT_EQ(at(68, 8), Bytes(8, 0xEE));
        // Exactly DBR_STATUS_EXTRA_SIZE of the 1000 Y bytes are copied, and nothing after them.
        EXPECT_EQ(Bytes(extra, extra + DBR_STATUS_EXTRA_SIZE), Bytes(DBR_STATUS_EXTRA_SIZE, 'Y'));
        EXPECT_EQ(Bytes(extra + DBR_STATUS_EXTRA_SIZE, extra + sizeof extra), Bytes(64, 0xEE));
    }
}

// The terminator is looked for within DBU_MAX_ARRAY_ENTRIES entries. The
// arrays are exactly as long as the test says, so a scan past the bound
// would read outside them (and the sanitizer build would stop it).
TEST_P(Uapi, ArraysWithoutTerminatorWithinTheBoundAreRefused)
{
    // Every entry is 1, so neither array holds a -1 within the bound.
    std::vector<int16_t> shortsFull(DBU_MAX_ARRAY_ENTRIES, 1);
    std::vector<int32_t> longsFull(DBU_MAX_ARRAY_ENTRIES, 1);
    // An array is refused whether it takes the first or the second short place.
    EXPECT_EQ(s_dbcheckBegin("stock", 0, shortsFull.data(), nullptr, nullptr, nullptr, 0, "", session_), S_INVPARM);
    EXPECT_EQ(s_dbcheckBegin("stock", 0, kA, shortsFull.data(), nullptr, nullptr, 0, "", session_), S_INVPARM);
    EXPECT_EQ(s_keybuildBegin("stock", 0, longsFull.data(), 0, "", session_), S_INVPARM);
    EXPECT_EQ(s_dbdefragBegin("stock", 0, nullptr, longsFull.data(), 0, "", session_), S_INVPARM);
    // A refused start sends nothing, so the server never sees these requests.
    EXPECT_TRUE(requestsOf(RpcServer::kQvuapi, 3).empty());
    EXPECT_TRUE(requestsOf(RpcServer::kQvuapi, 5).empty());
    EXPECT_TRUE(requestsOf(RpcServer::kQvuapi, 6).empty());

    // The terminator in the last place the scan looks at is found.
    longsFull.back() = -1;
    // With -1 at the last index the scan finds it, and the whole array is sent.
    EXPECT_EQ(s_keybuildBegin("stock", 0, longsFull.data(), 0, "", session_), S_OKAY);
    const std::vector<zvk::dev::Value> in = sent(5);
    // Key build sends nine values, as in the first test; index 7 is the long array that kC took
    // there.
    ASSERT_EQ(in.size(), 9u);
    EXPECT_EQ(in[7].bytes.size(), DBU_MAX_ARRAY_ENTRIES * sizeof(int32_t));
}

// The development server checks the shape of a task start.
TEST_P(Uapi, ServerRefusesMalformedTaskStarts)
{
    struct Case {
        const char* name;
        std::function<void(PL_DATADESC*)> arrays;
    };
    // It has no -1 terminator.
    const int16_t unterminated[] = {3, 7};
    const Case cases[] = {
        {"three arrays",
         [](PL_DATADESC* l) {
             // Only three arrays follow the head, where four are expected.
             pl_put(l, PL_SHORT, PL_FLAG_ARRAY, kA, 3);
             pl_put(l, PL_SHORT, PL_FLAG_ARRAY, kA, 3);
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kC, 2);
         }},
        {"array without terminator",
         [&](PL_DATADESC* l) {
             pl_put(l, PL_SHORT, PL_FLAG_ARRAY, unterminated, 2);
             pl_put(l, PL_SHORT, PL_FLAG_ARRAY, kA, 3);
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kC, 2);
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kD, 4);
         }},
        {"long array in a short place",
         [](PL_DATADESC* l) {
             // A long array stands in the first short place.
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kC, 2);
             pl_put(l, PL_SHORT, PL_FLAG_ARRAY, kA, 3);
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kC, 2);
             pl_put(l, PL_LONG, PL_FLAG_ARRAY, kD, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PL_DATADESC* list = pl_alloc();
        // The head is the session, name, a short, a long and a text, the same order as the check
        // start above.
        ASSERT_EQ(pl_printf(list, "%hd%s%hd%ld%s", static_cast<int>(session_), "stock", 0, 0, ""), S_OKAY);
        c.arrays(list);
        // Sent straight to RPC_MODULE_QVUAPI with function 3, the check start, bypassing the
        // client-side checks.
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session_), 0, RPC_MODULE_QVUAPI, 3};
        int16_t result = 0;
        // The transport succeeds while the server's own result is S_DBRSYNTAX.
        ASSERT_EQ(rpc_call(&call, list, nullptr, &result), S_OKAY);
        EXPECT_EQ(result, S_DBRSYNTAX);
    }
    EXPECT_EQ(s_dbrGetStatus(nullptr, nullptr, nullptr, session_), S_DBRIDLE); // nothing was started
}

// Every Uapi test runs once in the native form and once in the XDR form; formName names each
// instance.
INSTANTIATE_TEST_SUITE_P(Forms, Uapi, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
