// The administration operations as one table, end to end in both wire
// forms: each case calls an export with distinct sentinel values, and the
// server, scripted per case, checks the function and the items that arrive
// and answers with a scripted reply whose values the case then finds in the
// caller's outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/adm_fixture.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {

using zvk::dev::Reply;
using zvk::dev::Value;

// What one request item must be: its type and its value (a number, a text
// or raw bytes).
struct Item {
    // Each helper below sets only one of the three value fields. `expectItem` always compares
    // `type`, and it compares a value field only when that field holds a value.
    int type = 0;
    std::optional<std::int64_t> number;
    std::optional<std::string> text;
    std::optional<std::vector<std::uint8_t>> bytes;
};

// An empty byte list given with PL_BLOCK does not mean an empty block. The test replaces it with
// the caller's filter bytes before comparing, so cases don't have to repeat the 204-byte filter.
Item num(int type, std::int64_t v) { return Item{type, v, std::nullopt, std::nullopt}; }
Item str(std::string s) { return Item{PL_STRING, std::nullopt, std::move(s), std::nullopt}; }
Item raw(int type, std::vector<std::uint8_t> b) { return Item{type, std::nullopt, std::nullopt, std::move(b)}; }

// Counts up from `from`, and the cast wraps past 255. For example, pattern(3, 9) is {9, 10, 11}
// and pattern(6) is {1, ..., 6}. A copy that is shifted, cut short or taken from the wrong offset
// fails the comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t from = 1)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(from + i);
    return v;
}

// Every byte of this value differs, so the PL_UINT64 connection item shows any lost or reordered
// byte. The item is compared after a cast to int64.
constexpr std::uint64_t kConnection = 0x0102030405060708ull;

// The caller's output places, filled with sentinels before each case.
struct Out {
    // A 24-byte buffer, while the cases pass sizes of at most 20. The byte just past the size
    // given keeps its 'X', and that proves nothing was written beyond the size.
    char text[24];
    // Receives a server-allocated string. Its starting value is the address of `kPointerSentinel`,
    // so a pointer left unwritten can be told apart from one set to null.
    char* pointer;
    std::int16_t id;
    double first;
    double second;
    // `count` carries the room given into list calls and receives the number of matches. `count2`
    // is the count slot that `list` points at.
    std::uint32_t count;
    std::uint32_t count2;
    // Shared by every block output. It starts as 0xEE throughout, so `untouched` can confirm that
    // nothing was written past the expected length.
    std::uint8_t block[256];
    char* files[4];
    char names[32];
    // Wired by `fillSentinels` to `block` and `count2`. A call that fills `list` therefore writes
    // its entries into `block` and its count into `count2`.
    ADM_LIST_OUT list;
    // Input only. It is sent as the filter block: all 204 bytes for function 92, and the first 64
    // for function 96.
    std::uint8_t filter[204];
};

// Only its address matters: a pointer still equal to `&kPointerSentinel` was never written by the
// export.
char kPointerSentinel;
// A double no reply in the table sends, so a result equal to it means the output was left alone.
constexpr double kDoubleSentinel = -77.25;

// Gives each output place a distinct starting value. A field the export must not write can then be
// checked for keeping that value, and one it must write can be checked for changing. It runs
// before every case, because `out` is rebuilt each time.
void fillSentinels(Out& out)
{
    std::memset(out.text, 'X', sizeof out.text);
    out.pointer = &kPointerSentinel;
    out.id = 0x5A5A;
    out.first = out.second = kDoubleSentinel;
    out.count = out.count2 = 0xC0C0C0C0;
    std::memset(out.block, 0xEE, sizeof out.block);
    for (char*& f : out.files)
        f = &kPointerSentinel;
    std::memset(out.names, 'N', sizeof out.names);
    // Rebinds the list to this `out`'s own `block` and `count2`. Setting it here rather than once
    // keeps the pointers valid for the fresh object in each iteration.
    out.list = {out.block, &out.count2};
    // XOR with 0xF0 is a bijection on a byte, and `i` stays below 204. Every filter byte therefore
    // differs from every other one, so a truncated or misaligned filter does not match.
    for (std::size_t i = 0; i < sizeof out.filter; ++i)
        out.filter[i] = static_cast<std::uint8_t>(0xF0 ^ i);
}

// True only when all `n` bytes still hold the 0xEE fill from `fillSentinels`.
bool untouched(const std::uint8_t* block, std::size_t n)
{
    return std::all_of(block, block + n, [](std::uint8_t b) { return b == 0xEE; });
}

// Where the session item sits among the request items. `Last` puts a PL_USHORT at the end and
// `First` puts it at the start. `HandleLast` puts a PL_ULONG at the end whose value is (session <<
// 16) | 7.
enum class Session { Last, First, HandleLast };

struct Case {
    // Passed to SCOPED_TRACE, so a failure names the case.
    const char* name;
    // The module-0 function number the export must call. The test looks up the recorded request by
    // this number and scripts the reply for it.
    std::int16_t function;
    // Runs the export with the session number and the sentinel-filled outputs. Its return value is
    // compared with `status`.
    std::function<std::int16_t(std::uint16_t session, Out& out)> invoke;
    std::vector<Item> request; // the items besides the session
    Session session = Session::Last;
    // Writes the scripted reply. The test installs it as the handler for `function` on module 0.
    std::function<void(Reply&)> answer;
    std::int16_t status = S_OKAY;
    // May be null. The case then checks only the status and the request items.
    std::function<void(Out&)> check;
};

// Appends one PL_ULONG scalar to the reply's outputs, in the order it is called.
void ulong(Reply& r, std::uint32_t v) { pl_put(r.outputs, PL_ULONG, 0, &v, 0); }
void dbl(Reply& r, double v) { pl_put(r.outputs, PL_DOUBLE, 0, &v, 0); }
// Appends a PL_ULONG array whose length is the vector's size. An empty vector gives an array of
// zero length.
void offsets(Reply& r, std::vector<std::uint32_t> v)
{
    pl_put(r.outputs, PL_ULONG, PL_FLAG_ARRAY | PL_FLAG_COPY, v.data(), static_cast<std::uint32_t>(v.size()));
}
// Short names that keep the table rows on one line.
const Session kLast = Session::Last;
const Session kFirst = Session::First;
// A reply handler that adds nothing to the reply.
auto noAnswer = [](Reply&) {};

// s_FilterConnectInfo with room for 2 entries, answered with `entries`
// bytes of entries and `matches` as the number of matches.
Case filterList(const char* name, std::size_t entries, std::uint32_t matches, std::int16_t status,
                std::function<void(Out&)> check)
{
    // Across the list cases the ULONG sent is four times the room placed in `count`: 0 gives 0, 1
    // gives 4, 2 gives 8 and 3 gives 12. Here `count` = 2, so 8 is sent.
    return {name,
            92,
            [](std::uint16_t s, Out& o) {
                // Set inside the invocation, after `fillSentinels`, because that function
                // overwrites `count` with 0xC0C0C0C0.
                o.count = 2;
                return s_FilterConnectInfo(o.filter, o.block, &o.count, s);
            },
            {raw(PL_BLOCK, {}), num(PL_ULONG, 8)},
            kLast,
            [entries, matches](Reply& r) {
                // The reply carries the entries block first and the match count second. The export
                // must read them in that order.
                r.addBlock(pattern(entries));
                ulong(r, matches);
            },
            status,
            std::move(check)};
}

// Some function numbers are shared between exports. s_RegBuildProg and s_GetBuildProg use the ini
// functions 58 and 59, with the section "BUILD_PRGM", the program name as the key, and the number
// in decimal text. s_GetConnectInfo and s_GetOpenBaseInfo both use function 91.
std::vector<Case> cases()
{
    return {
        {"s_log",
         48,
         [](std::uint16_t s, Out&) { return s_log(0x1234, "log line", s); },
         {num(PL_SHORT, 0x1234), str("log line")},
         kLast,
         [](Reply&) {},
         S_OKAY,
         nullptr},
        {"s_iniSet",
         58,
         [](std::uint16_t s, Out&) { return s_iniSet("SEC-A", "KEY-B", "VAL-C", s); },
         {str("SEC-A"), str("KEY-B"), str("VAL-C")},
         kLast,
         [](Reply&) {},
         S_OKAY,
         nullptr},
        {"s_iniGet",
         59,
         [](std::uint16_t s, Out& o) { return s_iniGet("SEC-D", "KEY-E", o.text, 20, 7, s); },
         {str("SEC-D"), str("KEY-E"), num(PL_SHORT, 20), num(PL_SHORT, 7)},
         kLast,
         [](Reply& r) { r.addString("ini value"); },
         S_OKAY,
         [](Out& o) {
             // A size of 20 gives a NUL-padded value: the 9 characters of "ini value", then 11
             // zero bytes to fill the 20. Byte 20 keeps its 'X'.
             EXPECT_STREQ(o.text, "ini value");
             EXPECT_EQ(std::string(o.text, 20), std::string("ini value") + std::string(11, '\0'));
             EXPECT_EQ(o.text[20], 'X'); // nothing beyond the size given
         }},
        {"s_iniGet cut",
         59,
         [](std::uint16_t s, Out& o) { return s_iniGet("S", "K", o.text, 4, 0, s); },
         {str("S"), str("K"), num(PL_SHORT, 4), num(PL_SHORT, 0)},
         kLast,
         [](Reply& r) { r.addString("longer than four"); },
         S_OKAY,
         [](Out& o) {
             // A size of 4 leaves room for 3 characters and the terminator. "longer than four"
             // therefore becomes "lon", and byte 4 is still 'X'.
             EXPECT_STREQ(o.text, "lon"); // terminated inside the four bytes
             EXPECT_EQ(o.text[4], 'X');
         }},
        {"s_iniGet missing",
         59,
         [](std::uint16_t s, Out& o) { return s_iniGet("S", "K", o.text, 8, 0, s); },
         {str("S"), str("K"), num(PL_SHORT, 8), num(PL_SHORT, 0)},
         kLast,
         [](Reply& r) { r.result = 2; },
         2,
         [](Out& o) { EXPECT_EQ(std::string(o.text, 8), std::string(8, '\0')); }},
        {"s_version",
         54,
         [](std::uint16_t s, Out& o) { return s_version(&o.pointer, s); },
         {},
         kLast,
         [](Reply& r) { r.addString("server 9.8.7"); },
         S_OKAY,
         [](Out& o) {
             // The export must replace the sentinel with newly allocated memory, which the case
             // releases through rm_freeMemory.
             ASSERT_NE(o.pointer, &kPointerSentinel);
             ASSERT_NE(o.pointer, nullptr);
             EXPECT_STREQ(o.pointer, "server 9.8.7");
             rm_freeMemory(o.pointer, nullptr);
         }},
        {"s_version refused",
         54,
         [](std::uint16_t s, Out& o) { return s_version(&o.pointer, s); },
         {},
         kLast,
         [](Reply& r) {
             // With a negative result the reply's string is not handed out. The output pointer is
             // set to null rather than left at the sentinel.
             r.result = -1017;
             r.addString("not for you");
         },
         -1017,
         [](Out& o) { EXPECT_EQ(o.pointer, nullptr); }},
        {"s_bomb", 10, [](std::uint16_t s, Out&) { return s_bomb(s); }, {}, kLast, noAnswer, S_OKAY, nullptr},
        {"s_clrshutdown",
         16,
         [](std::uint16_t s, Out&) { return s_clrshutdown(s); },
         {},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_statistics",
         47,
         [](std::uint16_t s, Out& o) { return s_statistics(o.block, 6, s); },
         {num(PL_SHORT, 6)},
         kLast,
         [](Reply& r) { r.addBlock(pattern(10)); },
         S_OKAY,
         [](Out& o) {
             // The reply has 10 bytes but the size given is 6. Only pattern(6) is copied, and the
             // next 10 bytes stay 0xEE.
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 6), pattern(6));
             EXPECT_TRUE(untouched(o.block + 6, 10));
         }},
        {"s_statistics without room",
         47,
         [](std::uint16_t s, Out& o) { return s_statistics(o.block, 0, s); },
         {num(PL_SHORT, 0)},
         kLast,
         [](Reply& r) { r.addBlock(pattern(10)); },
         S_OKAY,
         [](Out& o) { EXPECT_TRUE(untouched(o.block, sizeof o.block)); }},
        {"s_maxusers",
         53,
         [](std::uint16_t s, Out&) { return s_maxusers(0xBEEF, "m-one", "m-two", s); },
         {num(PL_USHORT, 0xBEEF), str("m-one"), str("m-two")},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_getDiskFreeSpace",
         56,
         [](std::uint16_t s, Out& o) { return s_getDiskFreeSpace(&o.first, o.block, s); },
         {},
         kLast,
         [](Reply& r) {
             // A double, then a 3-byte block, read in that order. Only the 3 block bytes {9, 10,
             // 11} are copied.
             dbl(r, 1234.5);
             r.addBlock(pattern(3, 9));
         },
         S_OKAY,
         [](Out& o) {
             // Exact comparison is sound here because 1234.5 can be represented exactly in a
             // double.
             EXPECT_EQ(o.first, 1234.5);
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 3), pattern(3, 9));
             EXPECT_TRUE(untouched(o.block + 3, 10));
         }},
        {"s_getUserName",
         75,
         [](std::uint16_t s, Out& o) { return s_getUserName(s, o.text, nullptr); },
         {},
         kFirst,
         [](Reply& r) { r.addString("ivanov"); },
         S_OKAY,
         [](Out& o) { EXPECT_STREQ(o.text, "ivanov"); }},
        {"s_iniSetPrivate",
         60,
         [](std::uint16_t s, Out&) { return s_iniSetPrivate("p-a", "p-b", "p-c", "p-d", "p-e", s); },
         {str("p-a"), str("p-b"), str("p-c"), str("p-d"), str("p-e")},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_iniGetPrivate",
         61,
         [](std::uint16_t s, Out& o) { return s_iniGetPrivate("g-a", "g-b", o.text, 10, 3, "g-c", "g-d", s); },
         {str("g-a"), str("g-b"), num(PL_SHORT, 10), num(PL_SHORT, 3), str("g-c"), str("g-d")},
         kLast,
         [](Reply& r) { r.addString("private value"); },
         S_OKAY,
         [](Out& o) {
             // A size of 10 keeps 9 characters of "private value" plus the terminator, and byte 10
             // is still 'X'.
             EXPECT_STREQ(o.text, "private v");
             EXPECT_EQ(o.text[10], 'X');
         }},
        {"s_RegBuildProg",
         58,
         [](std::uint16_t s, Out&) { return s_RegBuildProg(4000000000u, s, "prog.exe"); },
         {str("BUILD_PRGM"), str("prog.exe"), str("4000000000")},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_GetBuildProg",
         59,
         [](std::uint16_t s, Out& o) { return s_GetBuildProg(&o.count, s, "prog.exe"); },
         {str("BUILD_PRGM"), str("prog.exe"), num(PL_SHORT, 64), num(PL_SHORT, 0)},
         kLast,
         [](Reply& r) { r.addString("98765"); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.count, 98765u); }},
        {"s_GetBuildProg missing",
         59,
         [](std::uint16_t s, Out& o) { return s_GetBuildProg(&o.count, s, "p"); },
         {str("BUILD_PRGM"), str("p"), num(PL_SHORT, 64), num(PL_SHORT, 0)},
         kLast,
         [](Reply& r) { r.result = 2; },
         2,
         [](Out& o) { EXPECT_EQ(o.count, 0u); }},
        {"s_taskDisable",
         82,
         [](std::uint16_t s, Out&) { return s_taskDisable(0x0102, s); },
         {num(PL_SHORT, 0x0102)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskEnable",
         83,
         [](std::uint16_t s, Out&) { return s_taskEnable(0x0103, s); },
         {num(PL_SHORT, 0x0103)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskPause",
         85,
         [](std::uint16_t s, Out&) { return s_taskPause(0x0105, s); },
         {num(PL_SHORT, 0x0105)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskContinue",
         86,
         [](std::uint16_t s, Out&) { return s_taskContinue(0x0106, s); },
         {num(PL_SHORT, 0x0106)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskPriority",
         87,
         [](std::uint16_t s, Out&) { return s_taskPriority(0x0107, 0x01020304, s); },
         {num(PL_SHORT, 0x0107), num(PL_LONG, 0x01020304)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskDefPriority",
         88,
         [](std::uint16_t s, Out&) { return s_taskDefPriority(0x0108, -5, s); },
         {num(PL_SHORT, 0x0108), num(PL_LONG, -5)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_taskAbort",
         89,
         [](std::uint16_t s, Out&) { return s_taskAbort(0x0109, s); },
         {num(PL_SHORT, 0x0109)},
         kLast,
         [](Reply& r) { r.result = -1065; },
         -1065,
         nullptr},
        {"s_dbInitfile",
         35,
         [](std::uint16_t s, Out&) { return s_dbInitfile("file.dbf", static_cast<std::int32_t>((s << 16) | 7)); },
         {str("file.dbf")},
         Session::HandleLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_fileTotals",
         70,
         [](std::uint16_t s, Out& o) { return s_fileTotals("t-a", "t-b", &o.id, &o.first, &o.second, s); },
         {str("t-a"), str("t-b")},
         kLast,
         [](Reply& r) {
             // Read in this order: the short into `id`, then the doubles into `first` and
             // `second`.
             r.addShort(5);
             dbl(r, 1.5);
             dbl(r, 2.5);
         },
         S_OKAY,
         [](Out& o) {
             EXPECT_EQ(o.id, 5);
             EXPECT_EQ(o.first, 1.5);
             EXPECT_EQ(o.second, 2.5);
         }},
        {"s_fileTotals refused",
         70,
         [](std::uint16_t s, Out& o) { return s_fileTotals("t-a", "t-b", &o.id, &o.first, &o.second, s); },
         {str("t-a"), str("t-b")},
         kLast,
         [](Reply& r) {
             // The result is -1018, yet the reply still carries full outputs. None of them may
             // reach the caller, so all three sentinels must survive.
             r.result = -1018;
             r.addShort(5);
             dbl(r, 1.5);
             dbl(r, 2.5);
         },
         -1018,
         [](Out& o) {
             // 0x5A5A is the `id` value set by `fillSentinels`.
             EXPECT_EQ(o.id, 0x5A5A);
             EXPECT_EQ(o.first, kDoubleSentinel);
             EXPECT_EQ(o.second, kDoubleSentinel);
         }},
        {"s_fileMove",
         73,
         [](std::uint16_t s, Out&) { return s_fileMove("mv-a", "mv-b", "mv-c", s); },
         {str("mv-a"), str("mv-b"), str("mv-c")},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_dbInitTotals",
         74,
         [](std::uint16_t s, Out&) { return s_dbInitTotals("db-t", s); },
         {str("db-t")},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_dbModeDisable",
         76,
         [](std::uint16_t s, Out&) { return s_dbModeDisable("db-d", 0x0A0B, s); },
         {str("db-d"), num(PL_SHORT, 0x0A0B)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_dbModeEnable",
         77,
         [](std::uint16_t s, Out&) { return s_dbModeEnable("db-e", 0x0C0D, s); },
         {str("db-e"), num(PL_SHORT, 0x0C0D)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_dbModeGet",
         78,
         [](std::uint16_t s, Out& o) { return s_dbModeGet("db-g", 0x0E0F, &o.id, s); },
         {str("db-g"), num(PL_SHORT, 0x0E0F)},
         kLast,
         [](Reply& r) { r.addShort(1); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 1); }},
        {"s_GetFullPath",
         135,
         [](std::uint16_t s, Out& o) { return s_GetFullPath("nm", o.text, 12, s); },
         {str("nm"), num(PL_SHORT, 12)},
         kLast,
         [](Reply& r) { r.addString("/srv/data/nm"); },
         S_OKAY,
         [](Out& o) {
             // A size of 12 keeps 11 characters of "/srv/data/nm" and the terminator.
             EXPECT_STREQ(o.text, "/srv/data/n"); // cut to leave room for the terminator
             EXPECT_EQ(o.text[12], 'X');
         }},
        {"s_backupCacheGet",
         63,
         [](std::uint16_t s, Out& o) { return s_backupCacheGet(&o.id, s); },
         {},
         kLast,
         [](Reply& r) { r.addShort(17); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 17); }},
        {"s_backupCacheSet",
         64,
         [](std::uint16_t s, Out&) { return s_backupCacheSet(0xABCD, s); },
         {num(PL_USHORT, 0xABCD)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_backupBegin",
         65,
         [](std::uint16_t s, Out&) { return s_backupBegin(s); },
         {},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_backupEnd",
         66,
         [](std::uint16_t s, Out&) { return s_backupEnd(s, 0x0203); },
         {num(PL_SHORT, 0x0203)},
         kFirst,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_backupFlush",
         67,
         [](std::uint16_t s, Out&) { return s_backupFlush(s); },
         {},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_backupDetach",
         79,
         [](std::uint16_t s, Out& o) { return s_backupDetach(&o.id, s); },
         {},
         kLast,
         [](Reply& r) { r.addShort(4); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 4); }},
        {"s_backupAttach",
         80,
         [](std::uint16_t s, Out&) { return s_backupAttach(0x0405, s); },
         {num(PL_SHORT, 0x0405)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_backupKill",
         81,
         [](std::uint16_t s, Out&) { return s_backupKill(s, -7); },
         {num(PL_SHORT, -7)},
         kFirst,
         noAnswer,
         S_OKAY,
         nullptr},
        {"s_showBackupFiles",
         69,
         [](std::uint16_t s, Out& o) {
             // 32 is the size of the `names` buffer, and it is sent as the third item.
             return s_showBackupFiles(0x0102, 0x03040506, o.files, o.names, 32, o.block, &o.count, s);
         },
         {num(PL_SHORT, 0x0102), num(PL_ULONG, 0x03040506), num(PL_ULONG, 32)},
         kLast,
         [](Reply& r) {
             // The reply carries the count, the offset array, the names packed with NULs, and a
             // trailing 2-byte block, in that order. Each `files[i]` becomes `names + offsets[i]`.
             ulong(r, 2);
             offsets(r, {0, 4});
             r.addBlock({'a', 'b', 'c', 0, 'd', 'e', 0});
             r.addBlock(pattern(2));
         },
         S_OKAY,
         [](Out& o) {
             // Only the 7 bytes the reply sent are copied into `names`, so byte 7 keeps its 'N'.
             // Only two pointers are set, so `files[2]` keeps its sentinel.
             EXPECT_EQ(o.count, 2u);
             EXPECT_EQ(o.files[0], o.names);
             EXPECT_EQ(o.files[1], o.names + 4);
             EXPECT_STREQ(o.files[0], "abc");
             EXPECT_STREQ(o.files[1], "de");
             EXPECT_EQ(o.files[2], &kPointerSentinel);
             EXPECT_EQ(o.names[7], 'N');
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 2), pattern(2));
         }},
        {"s_showBackupFiles none",
         69,
         [](std::uint16_t s, Out& o) { return s_showBackupFiles(1, 2, o.files, o.names, 32, o.block, &o.count, s); },
         {num(PL_SHORT, 1), num(PL_ULONG, 2), num(PL_ULONG, 32)},
         kLast,
         [](Reply& r) {
             // A count of zero with empty arrays. No file pointer is written.
             ulong(r, 0);
             offsets(r, {});
             r.addBlock({});
             r.addBlock({});
         },
         S_OKAY,
         [](Out& o) {
             EXPECT_EQ(o.count, 0u);
             EXPECT_EQ(o.files[0], &kPointerSentinel);
         }},
        {"s_showBackupFiles offset beyond the names",
         69,
         [](std::uint16_t s, Out& o) { return s_showBackupFiles(1, 2, o.files, o.names, 6, o.block, &o.count, s); },
         {num(PL_SHORT, 1), num(PL_ULONG, 2), num(PL_ULONG, 6)},
         kLast,
         [](Reply& r) {
             // The second name starts at offset 4 and ends at byte 7, past the 6-byte room given.
             // The call fails as a whole: `count`, `files`, `names` and `block` all keep their
             // sentinels.
             ulong(r, 2);
             offsets(r, {0, 4});
             r.addBlock({'a', 'b', 'c', 0, 'd', 'e', 0}); // the second name ends past the 6 bytes taken
             r.addBlock(pattern(2));
         },
         S_RPCPARMMISMATCH,
         [](Out& o) {
             EXPECT_EQ(o.count, 0xC0C0C0C0u);
             EXPECT_EQ(o.files[0], &kPointerSentinel);
             EXPECT_EQ(o.names[0], 'N');
             EXPECT_TRUE(untouched(o.block, 4));
         }},
        {"s_showBackupFiles fewer offsets than names",
         69,
         [](std::uint16_t s, Out& o) { return s_showBackupFiles(1, 2, o.files, o.names, 32, o.block, &o.count, s); },
         {num(PL_SHORT, 1), num(PL_ULONG, 2), num(PL_ULONG, 32)},
         kLast,
         [](Reply& r) {
             // The count claims 3 names, but only 2 offsets arrive. The mismatch must be caught
             // before any file pointer is set.
             ulong(r, 3);
             offsets(r, {0, 4});
             r.addBlock({'a', 'b', 'c', 0, 'd', 'e', 0});
             r.addBlock({});
         },
         S_RPCPARMMISMATCH,
         [](Out& o) { EXPECT_EQ(o.files[0], &kPointerSentinel); }},
        {"s_GetConnectUser",
         90,
         [](std::uint16_t s, Out& o) { return s_GetConnectUser(kConnection, o.text, nullptr, s); },
         {num(PL_UINT64, static_cast<std::int64_t>(kConnection))},
         kLast,
         [](Reply& r) { r.addString("petrov"); },
         S_OKAY,
         [](Out& o) { EXPECT_STREQ(o.text, "petrov"); }},
        {"s_GetConnectInfo",
         91,
         [](std::uint16_t s, Out& o) { return s_GetConnectInfo(kConnection, o.block, s); },
         {num(PL_UINT64, static_cast<std::int64_t>(kConnection))},
         kLast,
         [](Reply& r) { r.addBlock(pattern(240)); },
         S_OKAY,
         [](Out& o) {
             // The reply has 240 bytes, but only the first 208 are copied. The 16 bytes after them
             // stay 0xEE.
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 208), pattern(208));
             EXPECT_TRUE(untouched(o.block + 208, 16));
         }},
        {"s_GetOpenBaseInfo",
         91,
         [](std::uint16_t s, Out& o) { return s_GetOpenBaseInfo(kConnection, o.block, s); },
         {num(PL_UINT64, static_cast<std::int64_t>(kConnection))},
         kLast,
         [](Reply& r) { r.addBlock(pattern(20)); },
         S_OKAY,
         [](Out& o) {
             // Same function and request as s_GetConnectInfo. Here all 20 reply bytes are copied
             // and nothing beyond them.
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 20), pattern(20));
             EXPECT_TRUE(untouched(o.block + 20, 16));
         }},
        {"s_FilterConnectInfo count",
         92,
         [](std::uint16_t s, Out& o) {
             // A room of 0 asks only for the number of matches. The request sends 0, the reply
             // carries a bare ULONG, and `block` must stay unwritten.
             o.count = 0;
             return s_FilterConnectInfo(o.filter, o.block, &o.count, s);
         },
         {raw(PL_BLOCK, {}), num(PL_ULONG, 0)},
         kLast,
         [](Reply& r) { ulong(r, 3); },
         S_OKAY,
         [](Out& o) {
             // The number of matches arrives in `count`, and no entry is copied.
             EXPECT_EQ(o.count, 3u);
             EXPECT_TRUE(untouched(o.block, sizeof o.block));
         }},
        filterList("s_FilterConnectInfo list", 16, 2, S_OKAY,
                   [](Out& o) {
                       // Two matches in 16 bytes are accepted. All 16 bytes are copied, and the
                       // next 16 stay 0xEE.
                       EXPECT_EQ(o.count, 2u);
                       EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 16), pattern(16));
                       EXPECT_TRUE(untouched(o.block + 16, 16));
                   }),
        filterList("s_FilterConnectInfo more than room", 16, 5, S_MORE_DATA,
                   [](Out& o) {
                       // Five matches exceed the room of 2. The count is still reported, but no
                       // entry is copied and the status is S_MORE_DATA.
                       EXPECT_EQ(o.count, 5u);
                       EXPECT_TRUE(untouched(o.block, sizeof o.block));
                   }),
        filterList("s_FilterConnectInfo fewer entries than claimed", 8, 2, S_RPCPARMMISMATCH,
                   [](Out& o) {
                       // Eight bytes for two claimed matches are too few for the count. The block
                       // stays unwritten even though the count is set.
                       EXPECT_EQ(o.count, 2u);
                       EXPECT_TRUE(untouched(o.block, sizeof o.block));
                   }),
        {"s_GetConnectBase count",
         95,
         [](std::uint16_t s, Out& o) {
             // A room of 0 returns the count in `count` itself. The list's own count slot,
             // `count2`, must keep its sentinel.
             o.count = 0;
             return s_GetConnectBase(kConnection, &o.list, &o.count, s);
         },
         {num(PL_UINT64, static_cast<std::int64_t>(kConnection)), num(PL_ULONG, 0)},
         kLast,
         [](Reply& r) { ulong(r, 4); },
         S_OKAY,
         [](Out& o) {
             EXPECT_EQ(o.count, 4u);
             EXPECT_EQ(o.count2, 0xC0C0C0C0u);
         }},
        {"s_GetConnectBase list",
         95,
         [](std::uint16_t s, Out& o) {
             // A room of 1 sends 4. The reply's block goes into the list's buffer, `out.block`,
             // and its count into `count2`.
             o.count = 1;
             return s_GetConnectBase(kConnection, &o.list, &o.count, s);
         },
         {num(PL_UINT64, static_cast<std::int64_t>(kConnection)), num(PL_ULONG, 4)},
         kLast,
         [](Reply& r) {
             r.addBlock(pattern(8));
             ulong(r, 1);
         },
         S_OKAY,
         [](Out& o) {
             EXPECT_EQ(o.count2, 1u);
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 8), pattern(8));
         }},
        {"s_FilterOpenBaseInfo list",
         96,
         [](std::uint16_t s, Out& o) {
             // A room of 3 sends 12, together with the first 64 filter bytes. The entries and
             // count land in the list's buffer and `count2`.
             o.count = 3;
             return s_FilterOpenBaseInfo(o.filter, &o.list, &o.count, s);
         },
         {raw(PL_BLOCK, {}), num(PL_ULONG, 12)},
         kLast,
         [](Reply& r) {
             r.addBlock(pattern(16));
             ulong(r, 2);
         },
         S_OKAY,
         [](Out& o) {
             EXPECT_EQ(o.count2, 2u);
             EXPECT_EQ(std::vector<std::uint8_t>(o.block, o.block + 16), pattern(16));
         }},
        {"sys_s_sendfile",
         37,
         [](std::uint16_t s, Out&) {
             // The data goes out as a raw PL_CHAR item followed by its length as a PL_ULONG, so
             // both must match the 3 bytes.
             char data[] = {'x', 'y', 'z'};
             return sys_s_sendfile("f.txt", "dir", 5, data, 3, s);
         },
         {str("f.txt"), str("dir"), num(PL_SHORT, 5), raw(PL_CHAR, {'x', 'y', 'z'}), num(PL_ULONG, 3)},
         kLast,
         noAnswer,
         S_OKAY,
         nullptr},
        {"em_load",
         2,
         [](std::uint16_t s, Out& o) { return em_load("x_Mod", &o.id, s); },
         {str("x_Mod")},
         kLast,
         [](Reply& r) { r.addShort(0x0123); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 0x0123); }},
        {"em_load refused",
         2,
         [](std::uint16_t s, Out& o) { return em_load("x_Mod", &o.id, s); },
         {str("x_Mod")},
         kLast,
         [](Reply& r) {
             // On S_NOEM the handle in the reply is ignored, and `id` keeps 0x5A5A.
             r.result = S_NOEM;
             r.addShort(77);
         },
         S_NOEM,
         [](Out& o) { EXPECT_EQ(o.id, 0x5A5A); }},
        {"em_attach",
         4,
         [](std::uint16_t s, Out& o) { return em_attach("x_Other", &o.id, s); },
         {str("x_Other")},
         kLast,
         [](Reply& r) { r.addShort(0x0321); },
         S_OKAY,
         [](Out& o) { EXPECT_EQ(o.id, 0x0321); }},
        {"em_detach",
         5,
         [](std::uint16_t s, Out&) { return em_detach(0x0456, s); },
         {num(PL_SHORT, 0x0456)},
         kLast,
         [](Reply&) {},
         S_OKAY,
         nullptr},
        {"em_unload",
         3,
         [](std::uint16_t s, Out&) { return em_unload(-3, s); },
         {num(PL_SHORT, -3)},
         kLast,
         [](Reply& r) { r.result = -1026; },
         -1026,
         nullptr},
    };
}

// Compares one request item against the case's expectation. Any item sent with PL_FLAG_NOVALUE set
// fails, whatever its type.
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

// Each case in turn scripts the server's reply, clears the recorded requests and resets the
// outputs. It then calls the export and checks the status, the single request and the outputs.
TEST_P(AdminTable, EachExportSendsItsItemsAndReadsItsReply)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The handler captures `c` by reference. It is removed at the end of the iteration, before
        // `c` refers to another case.
        rpc_->on(0, c.function, [&](const zvk::dev::Call&, Reply& reply) { c.answer(reply); });
        // Clearing the records leaves only this case's call, so exactly one request of
        // `c.function` must be found.
        rpc_->clearRecords();
        Out out;
        fillSentinels(out);
        EXPECT_EQ(c.invoke(session_, out), c.status);

        const auto sent = requestsOf(c.function);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<Value> items = sent[0].inputs;
        // Every request carries the case's items plus exactly one session item.
        ASSERT_EQ(items.size(), c.request.size() + 1);
        const bool first = c.session == Session::First;
        // `HandleLast` also takes the last item; only `First` takes the front.
        const Value session = first ? items.front() : items.back();
        if (c.session == Session::HandleLast) {
            EXPECT_EQ(session.type, PL_ULONG);
            // For example, session 3 gives (3 << 16) | 7 = 196615, which matches the handle
            // s_dbInitfile was given.
            EXPECT_EQ(session.integer(), (std::int64_t{session_} << 16) | 7);
        } else {
            EXPECT_EQ(session.type, PL_USHORT);
            EXPECT_EQ(session.integer(), session_);
        }
        // Removes the session item, so the remaining items line up index by index with
        // `c.request`.
        items.erase(first ? items.begin() : items.end() - 1);
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            Item want = c.request[i];
            // Function 92 sends the full 204-byte filter, and function 96 sends its first 64
            // bytes.
            if (want.type == PL_BLOCK && want.bytes && want.bytes->empty()) // the caller's filter block
                want.bytes = std::vector<std::uint8_t>(out.filter, out.filter + (c.function == 92 ? 204 : 64));
            expectItem(items[i], want);
        }
        if (c.check)
            c.check(out);
        // Unregisters the handler, so it does not outlive the iteration whose `c` it captured.
        rpc_->on(0, c.function, nullptr);
    }
}

// Runs the whole table once for each wire form. `admFormName` names each run.
INSTANTIATE_TEST_SUITE_P(Forms, AdminTable, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
