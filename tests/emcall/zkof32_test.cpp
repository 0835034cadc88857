// zkof32: external type codes and their list types both ways, struct
// descriptions, bind lists, and the round trip of every external type
// through an extension module of the development server in both wire forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devserver/script_module.h"
#include "runtime/owned.h"
#include "support/adm_fixture.h"
#include "zkof32.h"

namespace {

// The bind list is allocated on construction and freed on destruction, so a failing ASSERT that
// returns early still frees it. Allocation can fail, which is why a test checks that bind is
// non-null before using it.
struct BindGuard {
    RPCBINDLIST* bind = rpc_allocBindList();
    ~BindGuard() { rpc_freeBindList(bind); }
};

// Each row pairs an external code with the list type and the array and no-value flags it should
// map to.
struct CodeCase {
    uint16_t code;
    int listType;
    int listFlags;
};

// The table of external codes, written from the layout of the codes.
const CodeCase kCodes[] = {
    {1, PL_CHAR, 0},
    {2, PL_DOUBLE, 0},
    {3, PL_FLOAT, 0},
    {4, PL_INT, 0},
    {5, PL_LONG, 0},
    {6, PL_SHORT, 0},
    {7, PL_BLOCK, 0},
    {8, PL_UCHAR, 0},
    {9, PL_UINT, 0},
    {10, PL_ULONG, 0},
    {11, PL_USHORT, 0},
    {14, PL_STRING, 0},
    {15, PL_WCHAR, 0},
    {16, PL_WSTRING, 0},
    {17, PL_DBADDR, 0},
    {0x0101, PL_CHAR, PL_FLAG_ARRAY},
    {0x4005, PL_LONG, PL_FLAG_NOVALUE},
    {0x0106, PL_SHORT, PL_FLAG_ARRAY},
};

// Each row is put into a fresh list and then read back twice. pl_peek checks the list-side type
// and flags, and rpc_peekNextParm checks the way back to the external code.
TEST(Zkof32Codes, PutMapsEveryCodeAndPeekMapsItBack)
{
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.code);
        const zvk::PlListPtr g = zvk::newPlList();
        unsigned char data[64] = {'a', 'b', 0};
        // Codes with the DPL_NOVALUE bit are put with no data. All others point at the two bytes
        // "ab" with a size argument of 2.
        ASSERT_EQ(rpc_putParm(g.get(), c.code, (c.code & DPL_NOVALUE) ? nullptr : data, 2), S_OKAY);
        // The peeks read at the current position, so the list is rewound to its only item first.
        pl_seek(g.get(), 0, 0);
        int type = 0;
        int flags = 0;
        // Null output pointers skip the description and the size.
        pl_peek(g.get(), &type, nullptr, &flags, nullptr);
        EXPECT_EQ(type, c.listType);
        // Only the array and no-value bits are compared, so any other flag that pl_put sets does
        // not fail the row.
        EXPECT_EQ(flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE), c.listFlags);

        uint16_t code = 0;
        int isArray = -1;
        uint32_t count = 0;
        uint32_t size = 0;
        DPLDATAITEM* item = nullptr;
        // The list type and flags are translated back into an external code. For arrays the test
        // expects count to equal size, and for scalars it expects 1.
        ASSERT_EQ(rpc_peekNextParm(g.get(), &item, &code, &isArray, &count, &size), S_OKAY);
        EXPECT_EQ(code, c.code);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->type, c.code);
        EXPECT_EQ(item->size, size);
        EXPECT_EQ(isArray, (c.code & DPL_ARRAY) ? 1 : 0);
        EXPECT_EQ(count, (c.code & DPL_ARRAY) ? size : 1u);
        if (c.code == 0x0106) {
            // Here the size argument 2 counted elements, so the stored size is 2 shorts × 2 bytes
            // = 4.
            EXPECT_EQ(size, 4u); // two shorts
        }
        // The list is new on each iteration, so the single put must give exactly one item.
        EXPECT_EQ(pl_count(g.get()), 1);
    }
}

// On an empty list both get and peek report S_RPCENDOFPARMS, and the peek does so even when every
// output pointer is null.
TEST(Zkof32Codes, EndOfListAndTypesWithoutACode)
{
    const zvk::PlListPtr g = zvk::newPlList();
    DPLDATAITEM* item = nullptr;
    int32_t v = 0;
    EXPECT_EQ(rpc_getParm(g.get(), &v, &item), S_RPCENDOFPARMS);
    EXPECT_EQ(rpc_peekNextParm(g.get(), nullptr, nullptr, nullptr, nullptr, nullptr), S_RPCENDOFPARMS);
    const int64_t wide = 5;
    // PL_INT64 has no row in the code table. The item still comes back with its 8-byte size and
    // its value, but its external type is 0.
    ASSERT_EQ(pl_put(g.get(), PL_INT64, 0, &wide, 0), S_OKAY);
    pl_seek(g.get(), 0, 0);
    int64_t out = 0;
    ASSERT_EQ(rpc_getParm(g.get(), &out, &item), S_OKAY);
    EXPECT_EQ(item->type, 0); // no external code
    EXPECT_EQ(item->size, 8u);
    EXPECT_EQ(out, 5);
}

// A short followed by a long. The struct descriptions below describe these two members.
struct Pair {
    int16_t a;
    int32_t b;
};

TEST(Zkof32Struct, DescriptionsArePutAsOneStructOrRefused)
{
    // A description with two members, and four variants of it: one that repeats the first entry,
    // so its groups don't balance; one with a member of type 0; one with a member of type 18,
    // above the highest code in kCodes; and a three-element char array, which is no struct at all.
    const DPLDATAITEM good[] = {{12, 1}, {6, 1}, {5, 1}, {13 | DPL_LAST, 1}};
    const DPLDATAITEM unbalanced[] = {{12, 1}, {12, 1}, {6, 1}, {13 | DPL_LAST, 1}};
    const DPLDATAITEM typeZero[] = {{12, 1}, {0, 1}, {13 | DPL_LAST, 1}};
    const DPLDATAITEM typeHigh[] = {{12, 1}, {18, 1}, {13 | DPL_LAST, 1}};
    const DPLDATAITEM plain[] = {{0x0101, 3}};
    const struct {
        const DPLDATAITEM* items;
        int16_t status;
        int type;
    } cases[] = {
        {good, S_OKAY, PL_STRUCT},
        {unbalanced, S_RPCINVDATAITEM, PL_NOTYPE},
        {typeZero, S_RPCINVDATATYPE, PL_NOTYPE},
        {typeHigh, S_RPCINVDATATYPE, PL_NOTYPE},
        {plain, S_OKAY, PL_CHAR},
    };
    for (const auto& c : cases) {
        const zvk::PlListPtr g = zvk::newPlList();
        Pair p{7, 70000};
        const char text[] = "abc";
        // The plain char case reads from the text "abc", and the struct cases read from p.
        const void* data = c.type == PL_CHAR ? static_cast<const void*>(text) : &p;
        EXPECT_EQ(rpc_putStructParmEx(g.get(), c.items, data, 0), c.status);
        // A refused description leaves the list empty, so no part of the struct was put.
        EXPECT_EQ(pl_count(g.get()), c.status == S_OKAY ? 1 : 0);
        if (c.status != S_OKAY)
            continue;
        pl_seek(g.get(), 0, 0);
        int type = 0;
        PL_ITEM* desc = nullptr;
        uint32_t size = 0;
        // desc receives the list's description entries. For a struct these are the group entry
        // with count 1, then one entry per member, then an entry flagged as the group's end.
        pl_peek(g.get(), &type, &desc, nullptr, &size);
        EXPECT_EQ(type, c.type);
        if (type == PL_STRUCT) {
            ASSERT_NE(desc, nullptr);
            EXPECT_EQ(desc[0].count, 1u);
            EXPECT_EQ(desc[1].type, static_cast<uint32_t>(PL_SHORT));
            EXPECT_EQ(desc[2].type, static_cast<uint32_t>(PL_LONG));
            EXPECT_EQ(desc[3].flags & PL_FLAG_GROUP_END, PL_FLAG_GROUP_END);
            uint16_t code = 0;
            // The peek maps the whole struct back to the code that opens a group.
            rpc_peekNextParm(g.get(), nullptr, &code, nullptr, nullptr, nullptr);
            EXPECT_EQ(code, DPL_STRUCT_BEGIN);
        } else {
            // The char array of count 3 is stored as 3 bytes.
            EXPECT_EQ(size, 3u);
        }
    }
}

// The vector holds two more entries than PL_MAX_DESCRIPTORS. A walk that stopped only at an entry
// marked DPL_LAST would run off the end, so the refusal shows that the descriptor limit ends the
// walk.
TEST(Zkof32Struct, ADescriptionWithoutALastEntryIsRefused)
{
    // Balanced groups but no entry marked last: the walk is bounded.
    std::vector<DPLDATAITEM> items(PL_MAX_DESCRIPTORS + 2, DPLDATAITEM{6, 1});
    items[0] = {12, 1};
    const zvk::PlListPtr g = zvk::newPlList();
    Pair p{};
    EXPECT_EQ(rpc_putStructParmEx(g.get(), items.data(), &p, 0), S_RPCINVDATAITEM);
}

// Binding a struct is split into steps. STRUCT_BEGIN carries the buffer and raises depth to 1, and
// the members, with null buffers, only describe the layout. Nothing reaches the bound list until
// STRUCT_END appends one PL_STRUCT item that points at p and returns itemCount and depth to 0.
TEST(Zkof32Bind, AStructIsBoundOnlyWhenItsGroupCloses)
{
    BindGuard b;
    ASSERT_NE(b.bind, nullptr);
    Pair p{};
    EXPECT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_BEGIN, &p, 1), S_OKAY);
    EXPECT_EQ(rpc_bindParm(b.bind, DPL_SHORT, nullptr, 1), S_OKAY);
    EXPECT_EQ(rpc_bindParm(b.bind, DPL_LONG, nullptr, 1), S_OKAY);
    EXPECT_EQ(b.bind->bind->first, nullptr);
    EXPECT_EQ(b.bind->depth, 1);
    EXPECT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_END, nullptr, 1), S_OKAY);
    ASSERT_NE(b.bind->bind->first, nullptr);
    EXPECT_EQ(b.bind->bind->first->next, nullptr);
    EXPECT_EQ(b.bind->bind->first->type, static_cast<uint32_t>(PL_STRUCT));
    EXPECT_EQ(b.bind->bind->first->buffer, &p);
    EXPECT_EQ(b.bind->itemCount, 0);
    EXPECT_EQ(b.bind->depth, 0);
    // Freeing a null list must be tolerated, because BindGuard's destructor passes on whatever the
    // allocation returned.
    rpc_freeBindList(nullptr);
}

// The round trip: every external type put, sent to a module that sends its
// inputs back, and read back through a bind list.
class Zkof32RoundTrip : public zvk::test::AdminSession {};

// One value of each external type, plus an array, a struct and a value without data, is sent to a
// module function that sends its inputs back. The reply is then read into fresh variables through
// a bind list. The test runs once per wire form.
TEST_P(Zkof32RoundTrip, EveryExternalTypeComesBackThroughABindList)
{
    zvk::dev::ScriptModule module(*rpc_, "x_Echo");
    // Function 3 of the module echoes its input list.
    module.echoList(3);
    int16_t id = 0;
    ASSERT_EQ(em_load("x_Echo", &id, session_), S_OKAY);

    const char c = 'z';
    const double d = 2.5;
    const float f = -1.25f;
    // The value −12345 fits in a short, so it survives the narrower form unchanged.
    const int32_t i = -12345; // int travels in 16 bits in the XDR form
    const int32_t l = 0x12345678;
    const int16_t s = -31000;
    const unsigned char blk[5] = {1, 0, 2, 0xff, 3};
    const unsigned char uc = 0xfe;
    const uint32_t ui = 0xfedcu;
    const uint32_t ul = 0x80000001u;
    const uint16_t us = 0xfffe;
    // These are six two-byte UTF-8 letters plus a NUL, 13 bytes in all, which fit the 32-byte str2
    // below.
    const char str[] = "строка";
    const char16_t wc = u'Ж';
    const char16_t wstr[] = u"wide";
    const DB_ADDR addr{3, 0x0102, 0x0304};
    const int16_t shorts[3] = {1, -2, 3};
    const Pair pair{-5, 99999};
    const DPLDATAITEM pairDesc[] = {{12, 1}, {6, 1}, {5, 1}, {13 | DPL_LAST, 1}};

    const zvk::PlListPtr in = zvk::newPlList();
    // Scalars, the string and the wide string are put with size 0. The block gets its byte count
    // of 5, and the array gets its element count of 3.
    ASSERT_EQ(rpc_putParm(in.get(), DPL_CHAR, &c, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_DOUBLE, &d, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_FLOAT, &f, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_INT, &i, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_LONG, &l, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_SHORT, &s, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_BLOCK, blk, sizeof blk), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_UCHAR, &uc, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_UINT, &ui, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_ULONG, &ul, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_USHORT, &us, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_STRING, str, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_WCHAR, &wc, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_WSTRING, wstr, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_DBADDR, &addr, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_ARRAY | DPL_SHORT, shorts, 3), S_OKAY);
    ASSERT_EQ(rpc_putStructParmEx(in.get(), pairDesc, &pair, 0), S_OKAY);
    ASSERT_EQ(rpc_putParm(in.get(), DPL_NOVALUE | DPL_LONG, nullptr, 0), S_OKAY);
    // The count is taken before the call, because the call empties the input list.
    const int sent = pl_count(in.get());

    PL_DATADESC* reply = nullptr;
    int16_t result = -1;
    // The call returns S_OKAY for the transport, and result holds the module's own return value.
    ASSERT_EQ(rpc_emCall(id, 3, in.get(), &reply, &result, session_), S_OKAY);
    EXPECT_EQ(result, 0);
    int left = -1;
    EXPECT_EQ(rpc_getNumParms(in.get(), &left), S_OKAY);
    // The items were moved out of the list during the call, but the list object is still the
    // caller's and is freed by its PlListPtr.
    EXPECT_EQ(left, 0); // moved out, still the caller's list
    ASSERT_NE(reply, nullptr);
    int got = 0;
    rpc_getNumParms(reply, &got);
    // An echo returns one item per input, here 18.
    ASSERT_EQ(got, sent);

    char c2 = 0;
    double d2 = 0;
    float f2 = 0;
    int32_t i2 = 0, l2 = 0;
    int16_t s2 = 0;
    unsigned char blk2[5] = {};
    unsigned char uc2 = 0;
    uint32_t ui2 = 0, ul2 = 0;
    uint16_t us2 = 0;
    char str2[32] = {};
    char16_t wc2 = 0;
    char16_t wstr2[8] = {};
    DB_ADDR addr2{};
    int16_t shorts2[3] = {};
    Pair pair2{};
    // none starts at 77, so the later expectation of zero proves the value-less item was written.
    int32_t none = 77;

    BindGuard b;
    // The binds follow the order of the puts, one per reply item. For the block, the string and
    // the array, the count is the capacity of the buffer.
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_CHAR, &c2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_DOUBLE, &d2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_FLOAT, &f2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_INT, &i2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_LONG, &l2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_SHORT, &s2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_BLOCK, blk2, std::size(blk2)), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_UCHAR, &uc2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_UINT, &ui2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_ULONG, &ul2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_USHORT, &us2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_STRING, str2, std::size(str2)), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_WCHAR, &wc2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_WSTRING, wstr2, std::size(wstr2)), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_DBADDR, &addr2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_ARRAY | DPL_SHORT, shorts2, std::size(shorts2)), S_OKAY);
    // The struct is bound as a group: STRUCT_BEGIN carries pair2, and the member binds that follow
    // have null buffers.
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_BEGIN, &pair2, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_SHORT, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_LONG, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_END, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_NOVALUE | DPL_LONG, &none, 1), S_OKAY);
    ASSERT_EQ(pl_getBound(reply, b.bind->bind), S_OKAY);

    EXPECT_EQ(c2, c);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(l2, l);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(0, std::memcmp(blk2, blk, sizeof blk));
    EXPECT_EQ(uc2, uc);
    EXPECT_EQ(ui2, ui);
    EXPECT_EQ(ul2, ul);
    EXPECT_EQ(us2, us);
    EXPECT_STREQ(str2, str);
    EXPECT_EQ(wc2, wc);
    EXPECT_EQ(std::u16string(wstr2), std::u16string(wstr));
    EXPECT_EQ(addr2.file, addr.file);
    EXPECT_EQ(addr2.slotHigh, addr.slotHigh);
    EXPECT_EQ(addr2.slotLow, addr.slotLow);
    EXPECT_EQ(0, std::memcmp(shorts2, shorts, sizeof shorts));
    EXPECT_EQ(pair2.a, pair.a);
    EXPECT_EQ(pair2.b, pair.b);
    EXPECT_EQ(none, 0); // a value without data reads as zero

    // The descriptions of the reply values are the codes that were put.
    pl_seek(reply, 0, 0);
    // These are the codes of the 18 puts, in order. The struct reads back as a single item under
    // its group code.
    const uint16_t codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 0x0106, 12, 0x4005};
    for (const uint16_t code : codes) {
        DPLDATAITEM* item = nullptr;
        alignas(16) unsigned char slot[16];
        ASSERT_EQ(rpc_getParm(reply, slot, &item), S_OKAY);
        EXPECT_EQ(item->type, code);
    }
    // At the end of the reply, a get with null outputs still reports S_RPCENDOFPARMS.
    EXPECT_EQ(rpc_getParm(reply, nullptr, nullptr), S_RPCENDOFPARMS);
    // The reply belongs to the caller and is freed with pl_free.
    pl_free(reply);
}

// The input is built from a format string, "%hd%s", which puts a short and a string. The module is
// reached through em_attach rather than em_load.
TEST_P(Zkof32RoundTrip, PutParmsFormatReachesTheModule)
{
    zvk::dev::ScriptModule module(*rpc_, "x_Echo");
    module.echoList(1);
    int16_t id = 0;
    ASSERT_EQ(em_attach("x_Echo", &id, session_), S_OKAY);
    const zvk::PlListPtr in = zvk::newPlList();
    ASSERT_EQ(_rpc_PutParms(in.get(), 0, "%hd%s", 12, "text"), S_OKAY);
    PL_DATADESC* reply = nullptr;
    int16_t result = -1;
    ASSERT_EQ(rpc_emCall(id, 1, in.get(), &reply, &result, session_), S_OKAY);
    // valuesOf decodes the reply into typed values, which the test reads as an integer and as
    // text.
    const auto values = zvk::dev::valuesOf(reply);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].integer(), 12);
    EXPECT_EQ(values[1].text(), "text");
    pl_free(reply);
}

// One bind list serves both directions: its counts are elements, so the
// list that sent a structure array, an array and scalars takes the echoed
// values back into the same buffers, whole and byte for byte.
TEST_P(Zkof32RoundTrip, OneBindListSendsAndReceivesStructuresArraysAndScalars)
{
    // Function 4 of the module echoes its inputs.
    zvk::dev::ScriptModule module(*rpc_, "x_Echo");
    module.echoList(4);
    int16_t id = 0;
    ASSERT_EQ(em_load("x_Echo", &id, session_), S_OKAY);

    struct Rec {
        int16_t s;
        double d;
        char c[3];
    };
    // The layout is a 2-byte short, 6 bytes of padding, an 8-byte double, 3 chars and 5 bytes of
    // padding, 24 in total. The send therefore carries padding bytes.
    static_assert(sizeof(Rec) == 24);
    Rec recs[2];
    std::memset(recs, 0, sizeof recs); // the padding too: compared byte for byte
    // Member by member: a whole-record assignment may copy padding too.
    recs[0].s = -7;
    recs[0].d = 1.5;
    std::memcpy(recs[0].c, "abc", 3);
    recs[1].s = 32000;
    recs[1].d = -2.25e10;
    // The embedded NUL shows that the char member is carried as three bytes and not cut off as a
    // string.
    std::memcpy(recs[1].c, "x\0z", 3);
    int32_t longs[3] = {0x01020304, -1, 0x7fffffff};
    double d = 6.125;
    int16_t s = -12345;
    char c = 'Q';
    // The bytes are copied before sending, because later the buffers are overwritten and refilled
    // from the reply.
    const std::vector<uint8_t> sentRecs(reinterpret_cast<uint8_t*>(recs), reinterpret_cast<uint8_t*>(recs + 2));
    const std::vector<uint8_t> sentLongs(reinterpret_cast<uint8_t*>(longs), reinterpret_cast<uint8_t*>(longs + 3));

    BindGuard b;
    // A count of 2 makes this an array of two records. Inside it, the char member is an array of
    // 3.
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_BEGIN, recs, 2), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_SHORT, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_DOUBLE, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_ARRAY | DPL_CHAR, nullptr, 3), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_STRUCT_END, nullptr, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_ARRAY | DPL_LONG, longs, 3), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_DOUBLE, &d, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_SHORT, &s, 1), S_OKAY);
    ASSERT_EQ(rpc_bindParm(b.bind, DPL_CHAR, &c, 1), S_OKAY);

    const zvk::PlListPtr in = zvk::newPlList();
    // pl_putBound builds the input list from the bound items, reading the current contents of each
    // buffer.
    ASSERT_EQ(pl_putBound(in.get(), b.bind->bind), S_OKAY);
    PL_DATADESC* reply = nullptr;
    int16_t result = -1;
    ASSERT_EQ(rpc_emCall(id, 4, in.get(), &reply, &result, session_), S_OKAY);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result, 0);

    // What the module received.
    const auto requests = requestsOf(module.number(), 4);
    ASSERT_EQ(requests.size(), 1u);
    const auto& inputs = requests[0].inputs;
    ASSERT_EQ(inputs.size(), 5u);
    EXPECT_EQ(inputs[0].type, PL_STRUCT);
    // The module sees the record array as the exact 48 bytes of recs, padding included.
    EXPECT_EQ(inputs[0].bytes, sentRecs);
    EXPECT_EQ(inputs[1].bytes, sentLongs);
    EXPECT_EQ(inputs[4].integer(), 'Q');

    // Back into the same buffers through the same list.
    std::memset(recs, 0x5a, sizeof recs);
    std::memset(longs, 0x5a, sizeof longs);
    d = 0;
    s = 0;
    c = 0;
    // The read starts from the reply's first item.
    pl_seek(reply, 0, 0);
    EXPECT_EQ(pl_getBound(reply, b.bind->bind), S_OKAY);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(recs), reinterpret_cast<uint8_t*>(recs + 2)), sentRecs);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(longs), reinterpret_cast<uint8_t*>(longs + 3)),
              sentLongs);
    EXPECT_EQ(d, 6.125);
    EXPECT_EQ(s, -12345);
    EXPECT_EQ(c, 'Q');
    pl_free(reply);
}

// Every TEST_P runs once in the native form and once in the XDR form, and admFormName names each
// run.
INSTANTIATE_TEST_SUITE_P(Forms, Zkof32RoundTrip, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
