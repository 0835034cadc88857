// pl_printf / pl_printfV directives and the typed front end zvk::plPrintf.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/owned.h"
#include "runtime/plformat.h"
#include "zkrm32.h"

namespace {

using List = zvk::PlListPtr;

// What one item must hold: type, flags, length and either its inline bytes
// or the pointer it references.
struct Item {
    int type;
    int flags;
    uint32_t length;
    std::vector<unsigned char> bytes; // inline value (empty: compare ptr)
    // Compared only when bytes is empty: strings, arrays and blocks must carry the caller's own
    // address, so a copy of the data at another address fails.
    const void* ptr = nullptr;
};

// Copies the object representation of v, so the expectation matches an inline value byte for byte
// in host order: bytesOf<int16_t>(0x5678) gives two bytes, and bytesOf(2.5) gives the eight bytes
// of a double.
template <class T>
std::vector<unsigned char> bytesOf(T v)
{
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Walks the list from first along next in step with want. A missing node stops the checks through
// ASSERT, which returns from this helper only. After the loop the node must be null, so extra
// items fail. Only the first want.bytes.size() bytes of the inline value are compared, so whatever
// follows a narrower value in the union is ignored.
void expectItems(const PL_DATADESC* l, const std::vector<Item>& want)
{
    const PL_NODE* n = l->first;
    for (std::size_t i = 0; i < want.size(); ++i, n = n->next) {
        SCOPED_TRACE(testing::Message() << "item " << i);
        ASSERT_NE(n, nullptr);
        const Item& w = want[i];
        EXPECT_EQ(n->type, uint32_t(w.type));
        EXPECT_EQ(n->flags, w.flags);
        EXPECT_EQ(n->length, w.length);
        if (!w.bytes.empty())
            EXPECT_EQ(std::memcmp(n->value.bytes, w.bytes.data(), w.bytes.size()), 0);
        else
            EXPECT_EQ(n->value.ptr, w.ptr);
    }
    EXPECT_EQ(n, nullptr) << "more items than expected";
}

// Static storage whose addresses the items must carry. kText's length of 4 counts the terminator,
// and kWide's 6 is three char16_t units of two bytes each.
const char kText[] = "abc";
const char16_t kWide[] = u"hi";
const char kChars[3] = {'x', 'y', 'z'};
const int32_t kInts[3] = {1, -2, 3};
const int16_t kShorts[2] = {4, 5};
const uint32_t kUlongs[2] = {6, 7};
const double kDoubles[2] = {0.5, 1.5};
// Each DB_ADDR is built from three numbers; the %a case compares six bytes of the one it passes.
const DB_ADDR kAddrs[2] = {{1, 2, 3}, {4, 5, 6}};
const unsigned char kBlock[5] = {1, 2, 3, 4, 5};

// One table row: put makes a single call on a fresh list, status is the return it must give, and
// items is the list it must leave behind, failures included.
struct Case {
    const char* name;
    std::function<int16_t(PL_DATADESC*)> put;
    int16_t status;
    std::vector<Item> items;
};

// Value directives put the number inline with length 0, and the h forms keep only the low 16 bits:
// 0x12345678 gives 0x5678, and 0x1FFFF gives 0xFFFF, read as -1. A count, written or taken from a
// * argument, makes an array item that references the caller's storage, with the count as its
// length. A counted %s or %S becomes a char or wide-char array. Uncounted %s and %S reference the
// string with its byte length including the terminator, and a null string gives a NOVALUE item.
std::vector<Case> directiveCases()
{
    // %o is a block and needs a count above zero, while %0d and a * count of 0 on %s read as no
    // count. Counts past 31 bits, a negative * count, h on c, f or s, l on f, a lone %, %%, and
    // any text other than blanks, tabs and line breaks give S_RPCINVDATATYPE. A null %a address
    // fails its put with S_INVNULL. Either way the walk stops and earlier items stay.
    return {
        {"%c", [](PL_DATADESC* l) { return pl_printf(l, "%c", 'A'); }, 0, {{PL_CHAR, 0, 0, {'A'}}}},
        {"%C",
         [](PL_DATADESC* l) { return pl_printf(l, "%C", 0x0416); },
         0,
         {{PL_WCHAR, 0, 0, bytesOf<char16_t>(0x0416)}}},
        {"%d", [](PL_DATADESC* l) { return pl_printf(l, "%d", -5); }, 0, {{PL_INT, 0, 0, bytesOf<int32_t>(-5)}}},
        {"%hd low bits",
         [](PL_DATADESC* l) { return pl_printf(l, "%hd", 0x12345678); },
         0,
         {{PL_SHORT, 0, 0, bytesOf<int16_t>(0x5678)}}},
        {"%hd negative",
         [](PL_DATADESC* l) { return pl_printf(l, "%hd", 0x1FFFF); },
         0,
         {{PL_SHORT, 0, 0, bytesOf<int16_t>(-1)}}},
        {"%ld", [](PL_DATADESC* l) { return pl_printf(l, "%ld", -7); }, 0, {{PL_LONG, 0, 0, bytesOf<int32_t>(-7)}}},
        {"%u",
         [](PL_DATADESC* l) { return pl_printf(l, "%u", 0xFFFFFFFFu); },
         0,
         {{PL_UINT, 0, 0, bytesOf<uint32_t>(0xFFFFFFFFu)}}},
        {"%hu",
         [](PL_DATADESC* l) { return pl_printf(l, "%hu", 0x10002u); },
         0,
         {{PL_USHORT, 0, 0, bytesOf<uint16_t>(2)}}},
        {"%lu", [](PL_DATADESC* l) { return pl_printf(l, "%lu", 9u); }, 0, {{PL_ULONG, 0, 0, bytesOf<uint32_t>(9)}}},
        {"%f", [](PL_DATADESC* l) { return pl_printf(l, "%f", 2.5); }, 0, {{PL_DOUBLE, 0, 0, bytesOf(2.5)}}},
        {"%a",
         [](PL_DATADESC* l) { return pl_printf(l, "%a", &kAddrs[1]); },
         0,
         {{PL_DBADDR, 0, 0,
           std::vector<unsigned char>((const unsigned char*)&kAddrs[1], (const unsigned char*)&kAddrs[1] + 6)}}},
        {"%s", [](PL_DATADESC* l) { return pl_printf(l, "%s", kText); }, 0, {{PL_STRING, 0, 4, {}, kText}}},
        {"%s NULL",
         [](PL_DATADESC* l) { return pl_printf(l, "%s", static_cast<char*>(nullptr)); },
         0,
         {{PL_STRING, PL_FLAG_NOVALUE, 0, {}, nullptr}}},
        {"%S", [](PL_DATADESC* l) { return pl_printf(l, "%S", kWide); }, 0, {{PL_WSTRING, 0, 6, {}, kWide}}},
        {"%S NULL",
         [](PL_DATADESC* l) { return pl_printf(l, "%S", static_cast<char16_t*>(nullptr)); },
         0,
         {{PL_WSTRING, PL_FLAG_NOVALUE, 0, {}, nullptr}}},
        {"%3c",
         [](PL_DATADESC* l) { return pl_printf(l, "%3c", kChars); },
         0,
         {{PL_CHAR, PL_FLAG_ARRAY, 3, {}, kChars}}},
        {"%2C",
         [](PL_DATADESC* l) { return pl_printf(l, "%2C", kWide); },
         0,
         {{PL_WCHAR, PL_FLAG_ARRAY, 2, {}, kWide}}},
        {"%*d",
         [](PL_DATADESC* l) { return pl_printf(l, "%*d", 3, kInts); },
         0,
         {{PL_INT, PL_FLAG_ARRAY, 3, {}, kInts}}},
        {"%2hd",
         [](PL_DATADESC* l) { return pl_printf(l, "%2hd", kShorts); },
         0,
         {{PL_SHORT, PL_FLAG_ARRAY, 2, {}, kShorts}}},
        {"%2lu",
         [](PL_DATADESC* l) { return pl_printf(l, "%2lu", kUlongs); },
         0,
         {{PL_ULONG, PL_FLAG_ARRAY, 2, {}, kUlongs}}},
        {"%2u",
         [](PL_DATADESC* l) { return pl_printf(l, "%2u", kUlongs); },
         0,
         {{PL_UINT, PL_FLAG_ARRAY, 2, {}, kUlongs}}},
        {"%2ld",
         [](PL_DATADESC* l) { return pl_printf(l, "%2ld", kInts); },
         0,
         {{PL_LONG, PL_FLAG_ARRAY, 2, {}, kInts}}},
        {"%2f",
         [](PL_DATADESC* l) { return pl_printf(l, "%2f", kDoubles); },
         0,
         {{PL_DOUBLE, PL_FLAG_ARRAY, 2, {}, kDoubles}}},
        {"%2a",
         [](PL_DATADESC* l) { return pl_printf(l, "%2a", kAddrs); },
         0,
         {{PL_DBADDR, PL_FLAG_ARRAY, 2, {}, kAddrs}}},
        {"%2s char array",
         [](PL_DATADESC* l) { return pl_printf(l, "%2s", kText); },
         0,
         {{PL_CHAR, PL_FLAG_ARRAY, 2, {}, kText}}},
        {"%*s count 0 is a string",
         [](PL_DATADESC* l) { return pl_printf(l, "%*s", 0, kText); },
         0,
         {{PL_STRING, 0, 4, {}, kText}}},
        {"%*S",
         [](PL_DATADESC* l) { return pl_printf(l, "%*S", 1, kWide); },
         0,
         {{PL_WCHAR, PL_FLAG_ARRAY, 1, {}, kWide}}},
        {"%4o", [](PL_DATADESC* l) { return pl_printf(l, "%4o", kBlock); }, 0, {{PL_BLOCK, 0, 4, {}, kBlock}}},
        {"%*o", [](PL_DATADESC* l) { return pl_printf(l, "%*o", 5, kBlock); }, 0, {{PL_BLOCK, 0, 5, {}, kBlock}}},
        {"%0d is no count",
         [](PL_DATADESC* l) { return pl_printf(l, "%0d", 7); },
         0,
         {{PL_INT, 0, 0, bytesOf<int32_t>(7)}}},
        {"white space",
         [](PL_DATADESC* l) { return pl_printf(l, " \t%d\n %u \r", 1, 2u); },
         0,
         {{PL_INT, 0, 0, bytesOf<int32_t>(1)}, {PL_UINT, 0, 0, bytesOf<uint32_t>(2)}}},
        {"mixed after double",
         [](PL_DATADESC* l) { return pl_printf(l, "%f%d%s", 0.25, 3, kText); },
         0,
         {{PL_DOUBLE, 0, 0, bytesOf(0.25)}, {PL_INT, 0, 0, bytesOf<int32_t>(3)}, {PL_STRING, 0, 4, {}, kText}}},
        {"empty format", [](PL_DATADESC* l) { return pl_printf(l, ""); }, 0, {}},

        // Bad directives: -5005, items before them stay.
        {"unknown letter after item",
         [](PL_DATADESC* l) { return pl_printf(l, "%d%x", 1); },
         S_RPCINVDATATYPE,
         {{PL_INT, 0, 0, bytesOf<int32_t>(1)}}},
        {"text between directives",
         [](PL_DATADESC* l) { return pl_printf(l, "%d x", 1); },
         S_RPCINVDATATYPE,
         {{PL_INT, 0, 0, bytesOf<int32_t>(1)}}},
        {"%hc", [](PL_DATADESC* l) { return pl_printf(l, "%hc", 1); }, S_RPCINVDATATYPE, {}},
        {"%lf", [](PL_DATADESC* l) { return pl_printf(l, "%lf", 1.0); }, S_RPCINVDATATYPE, {}},
        {"%hs", [](PL_DATADESC* l) { return pl_printf(l, "%hs", kText); }, S_RPCINVDATATYPE, {}},
        {"ends after %", [](PL_DATADESC* l) { return pl_printf(l, "%"); }, S_RPCINVDATATYPE, {}},
        {"ends after count", [](PL_DATADESC* l) { return pl_printf(l, "%5"); }, S_RPCINVDATATYPE, {}},
        {"ends after h", [](PL_DATADESC* l) { return pl_printf(l, "%h"); }, S_RPCINVDATATYPE, {}},
        {"%%", [](PL_DATADESC* l) { return pl_printf(l, "%%"); }, S_RPCINVDATATYPE, {}},
        {"plain text", [](PL_DATADESC* l) { return pl_printf(l, "d"); }, S_RPCINVDATATYPE, {}},
        {"%o without count", [](PL_DATADESC* l) { return pl_printf(l, "%o", kBlock); }, S_RPCINVDATATYPE, {}},
        {"%*o count 0", [](PL_DATADESC* l) { return pl_printf(l, "%*o", 0, kBlock); }, S_RPCINVDATATYPE, {}},
        {"negative * count", [](PL_DATADESC* l) { return pl_printf(l, "%*d", -1, kInts); }, S_RPCINVDATATYPE, {}},
        {"count beyond 31 bits",
         [](PL_DATADESC* l) { return pl_printf(l, "%4294967297c", kChars); },
         S_RPCINVDATATYPE,
         {}},

        // Failures of the put end the walk.
        {"%a NULL",
         [](PL_DATADESC* l) { return pl_printf(l, "%d%a%d", 1, static_cast<void*>(nullptr), 2); },
         S_INVNULL,
         {{PL_INT, 0, 0, bytesOf<int32_t>(1)}}},
    };
}

// Each case gets its own list, so items never carry over between rows. A wrong status ends the
// whole test through ASSERT, not just that row.
TEST(PlPrintf, DirectivesPutTheirItems)
{
    for (const Case& c : directiveCases()) {
        SCOPED_TRACE(c.name);
        List l(pl_alloc());
        ASSERT_EQ(c.put(l.get()), c.status);
        expectItems(l.get(), c.items);
    }
}

// Packs the variadic arguments into a va_list for pl_printfV, and closes the list with va_end
// before returning the status.
int16_t viaV(PL_DATADESC* l, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int16_t rc = pl_printfV(l, format, args);
    va_end(args);
    return rc;
}

TEST(PlPrintf, VariantWithArgumentListAndNulls)
{
    List l(pl_alloc());
    // %hd with 65537 (0x10001) keeps the low 16 bits, 1, and %*s with a count of 3 makes a PL_CHAR
    // array over kText rather than a string.
    ASSERT_EQ(viaV(l.get(), "%hd %f %*s", 65537, -1.0, 3, kText), 0);
    expectItems(l.get(), {{PL_SHORT, 0, 0, bytesOf<int16_t>(1)},
                          {PL_DOUBLE, 0, 0, bytesOf(-1.0)},
                          {PL_CHAR, PL_FLAG_ARRAY, 3, {}, kText}});
    // A null list or a null format is refused with S_INVNULL. The count of 3 that follows shows
    // neither call added to or cleared the items already put.
    EXPECT_EQ(pl_printf(nullptr, "%d", 1), S_INVNULL);
    EXPECT_EQ(pl_printf(l.get(), nullptr), S_INVNULL);
    EXPECT_EQ(pl_count(l.get()), 3);
}

TEST(PlPrintf, ItemsReadBackThroughGet)
{
    List l(pl_alloc());
    // 40000 fits %hu as an unsigned short, and -9 passes through %ld as a 32-bit value.
    ASSERT_EQ(pl_printf(l.get(), "%c%hu%ld%f%s", 'q', 40000u, -9, 3.75, kText), 0);
    // Rewinds to the first item before reading, so the reads come back in the order the format put
    // them.
    pl_seek(l.get(), 0, 0);
    char c = 0;
    uint16_t hu = 0;
    int32_t ld = 0;
    double f = 0;
    const char* s = nullptr;
    // Each pl_get fills a destination whose type matches the item at the current position and
    // moves on to the next.
    ASSERT_EQ(pl_get(l.get(), &c), 0);
    ASSERT_EQ(pl_get(l.get(), &hu), 0);
    ASSERT_EQ(pl_get(l.get(), &ld), 0);
    ASSERT_EQ(pl_get(l.get(), &f), 0);
    ASSERT_EQ(pl_get(l.get(), &s), 0);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(hu, 40000);
    EXPECT_EQ(ld, -9);
    EXPECT_EQ(f, 3.75);
    // This compares pointers, so the string item gives back kText's own address rather than a
    // copy.
    EXPECT_EQ(s, kText);
}

// ---------------------------------------------------------------------------
// The typed front end.

template <class... A>
concept CanPlPrintf = requires(PL_DATADESC* l, A... a)
{
    // True when a call with arguments of types A compiles. Only whether the call is well-formed is
    // checked, so the empty format plays no part.
    zvk::plPrintf(l, "", a...);
};

// Accepted types: 16- and 32-bit integers, char, char16_t, bool, float and double, the string and
// wide-string pointers, untyped and DB_ADDR pointers, and nullptr.
static_assert(CanPlPrintf<int, unsigned, int16_t, uint16_t, char, char16_t, bool>);
static_assert(CanPlPrintf<double, float, const char*, const char16_t*, const void*, std::nullptr_t>);
static_assert(CanPlPrintf<int32_t, uint32_t, const DB_ADDR*>);
// long and the other wider or platform-sized types do not compile, and neither do types with no
// item kind. One such type anywhere in the pack rejects the whole call, as the int, long pair
// shows.
static_assert(!CanPlPrintf<long>);
static_assert(!CanPlPrintf<unsigned long>);
static_assert(!CanPlPrintf<long long>);
static_assert(!CanPlPrintf<int64_t>);
static_assert(!CanPlPrintf<std::size_t>);
static_assert(!CanPlPrintf<long double>);
static_assert(!CanPlPrintf<int, long>);
static_assert(!CanPlPrintf<void (*)()>);
static_assert(!CanPlPrintf<std::vector<int>>);

// An enum with an int16_t underlying type; the front end test passes it to %d and expects the int
// item 3.
enum class Small : int16_t { A = 3 };

TEST(PlFormat, FrontEndPutsWhatPlPrintfPuts)
{
    List l(pl_alloc());
    const int32_t* ints = kInts;
    // float 1.5f for %f is put as the double 1.5, a const int32_t pointer with a * count of 3
    // becomes an array, Small::A fills %d, and nullptr for %s gives a NOVALUE string item.
    ASSERT_EQ(zvk::plPrintf(l.get(), "%c%C%hd%u%f%f%s%S%*d%d%s%4o", 'A', u'ж', int16_t(-2), 7u, 1.5f, 2.0, kText, kWide,
                            3, ints, Small::A, nullptr, kBlock),
              0);
    expectItems(l.get(), {{PL_CHAR, 0, 0, {'A'}},
                          {PL_WCHAR, 0, 0, bytesOf<char16_t>(u'ж')},
                          {PL_SHORT, 0, 0, bytesOf<int16_t>(-2)},
                          {PL_UINT, 0, 0, bytesOf<uint32_t>(7)},
                          {PL_DOUBLE, 0, 0, bytesOf(1.5)},
                          {PL_DOUBLE, 0, 0, bytesOf(2.0)},
                          {PL_STRING, 0, 4, {}, kText},
                          {PL_WSTRING, 0, 6, {}, kWide},
                          {PL_INT, PL_FLAG_ARRAY, 3, {}, kInts},
                          {PL_INT, 0, 0, bytesOf<int32_t>(3)},
                          {PL_STRING, PL_FLAG_NOVALUE, 0, {}, nullptr},
                          {PL_BLOCK, 0, 4, {}, kBlock}});
}

// The front end checks every argument against the format before the first put, so a mismatch
// leaves the list empty. Only a directive that pl_printf itself rejects leaves the items put
// before it.
TEST(PlFormat, MismatchedArgumentsAreRefusedBeforeAnyPut)
{
    struct FrontCase {
        const char* name;
        std::function<int16_t(PL_DATADESC*)> put;
        int16_t status;
        // Number of items pl_count must report after the call, failure or not.
        int32_t items;
    };
    // With a * count of 0 the directive takes one plain value, so 5 is accepted and one item is
    // put. A literal 0 for %s is refused even though nullptr is accepted. A null pointer where a
    // counted array belongs gives S_INVNULL before %d puts anything.
    const FrontCase cases[] = {
        {"int for %f", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d%f", 1, 2); }, S_RPCINVDATATYPE, 0},
        {"double for %d", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d", 1.0); }, S_RPCINVDATATYPE, 0},
        {"literal 0 for %s", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%s", 0); }, S_RPCINVDATATYPE, 0},
        {"pointer for %d", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d", kText); }, S_RPCINVDATATYPE, 0},
        {"value for counted %d", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%3d", 5); }, S_RPCINVDATATYPE, 0},
        {"pointer as * count", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%*d", kText, kInts); }, S_RPCINVDATATYPE,
         0},
        {"negative * count", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%*d", -2, kInts); }, S_RPCINVDATATYPE, 0},
        {"value for %*d 0 is fine", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%*d", 0, 5); }, 0, 1},
        {"too few", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d %d", 1); }, S_RPCINVDATATYPE, 0},
        {"too many", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d", 1, 2); }, S_RPCINVDATATYPE, 0},
        {"null array", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d%2d", 1, nullptr); }, S_INVNULL, 0},
        {"null format", [](PL_DATADESC* l) { return zvk::plPrintf(l, nullptr); }, S_INVNULL, 0},
        // A bad directive is reported by pl_printf itself, after the items
        // before it.
        {"bad directive", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d%x", 1); }, S_RPCINVDATATYPE, 1},
        {"%o without count", [](PL_DATADESC* l) { return zvk::plPrintf(l, "%d%o", 1); }, S_RPCINVDATATYPE, 1},
    };
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.name);
        List l(pl_alloc());
        // EXPECT rather than ASSERT, so every case runs even after one fails.
        EXPECT_EQ(c.put(l.get()), c.status);
        EXPECT_EQ(pl_count(l.get()), c.items);
    }
}

} // namespace
