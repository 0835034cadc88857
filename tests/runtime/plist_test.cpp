// Parameter lists: put/get/peek, cursor and seek, delete, flags, structure
// layouts, bind lists and the release of values the list owns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/owned.h"
#include "zkrm32.h"

namespace {

using List = zvk::PlListPtr;

// Lets std::unique_ptr release a bind list through pl_freeBind, so each Bind frees its list when
// the test scope ends, even after an ASSERT returns early.
struct BindDeleter {
    void operator()(PL_BINDLIST* b) const { pl_freeBind(b); }
};
using Bind = std::unique_ptr<PL_BINDLIST, BindDeleter>;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a failed pl_alloc is recorded and the null pointer is still handed back.
List newList()
{
    List l(pl_alloc());
    EXPECT_NE(l, nullptr);
    return l;
}

// Length 0 is enough for a scalar, whose size comes from its type. Being void, the helper may
// ASSERT, but a failure only returns from the helper, not from the calling test.
void putInt(PL_DATADESC* l, int32_t v) { ASSERT_EQ(pl_put(l, PL_INT, 0, &v, 0), 0); }

// Reads the ints of the list from the first item on.
std::vector<int32_t> ints(PL_DATADESC* l)
{
    std::vector<int32_t> out;
    // Rewinds first because pl_get advances the cursor; reading stops at the first non-zero
    // status, normally S_PARMEND past the last item. Every item must be an int, since pl_get
    // writes the item's own element size into v.
    pl_seek(l, 0, 0);
    int32_t v;
    while (pl_get(l, &v) == 0)
        out.push_back(v);
    return out;
}

// Returns a fresh rm_getMem block holding a copy of data, in the form handed over with
// PL_FLAG_TAKE.
void* ownedCopy(const void* data, uint32_t size) { return rm_getMem(size, nullptr, RM_MEM_COPY, data, 0); }

// Builds an opening descriptor of type PL_STRUCT; extra flags such as PL_FLAG_ARRAY are combined
// with PL_FLAG_GROUP_BEGIN, and count is passed through as given.
constexpr PL_ITEM open(uint32_t count = 0, uint16_t flags = 0)
{
    return {count, PL_STRUCT, uint16_t(PL_FLAG_GROUP_BEGIN | flags)};
}
// The closing descriptor carries no count and only PL_FLAG_GROUP_END.
constexpr PL_ITEM close() { return {0, PL_STRUCT, PL_FLAG_GROUP_END}; }
// A zero count makes a plain scalar member and any other count an array of that many elements:
// member(PL_CHAR, 5) is five chars with PL_FLAG_ARRAY set.
constexpr PL_ITEM member(uint32_t type, uint32_t count = 0)
{
    return {count, type, uint16_t(count ? PL_FLAG_ARRAY : 0)};
}

// ---------------------------------------------------------------------------

TEST(PlType, TableRowsAndBounds)
{
    // Expected element size, whether the type is variable-length, and alignment class for one type
    // code.
    struct Row {
        int type;
        uint32_t size, variable, alignClass;
    };
    // Codes 1 to 19 in order; code 16 is PL_STRUCT (size 0, class 6), and codes 13 to 15 are the
    // variable-length ones.
    const Row rows[] = {
        {1, 1, 0, 0},  {2, 1, 0, 0},  {3, 2, 0, 2},  {4, 2, 0, 1},  {5, 2, 0, 1},   {6, 4, 0, 3},  {7, 4, 0, 3},
        {8, 4, 0, 5},  {9, 4, 0, 5},  {10, 4, 0, 4}, {11, 8, 0, 6}, {12, 6, 0, 1},  {13, 1, 1, 0}, {14, 2, 1, 2},
        {15, 1, 1, 6}, {16, 0, 0, 6}, {17, 8, 0, 6}, {18, 8, 0, 6}, {19, 16, 0, 5},
    };
    for (const Row& r : rows) {
        const PL_TYPEINFO* ti = pl_getTypeInfo(r.type);
        ASSERT_NE(ti, nullptr) << r.type;
        EXPECT_EQ(ti->size, r.size) << r.type;
        EXPECT_EQ(ti->variable != 0, r.variable != 0) << r.type;
        EXPECT_EQ(ti->alignClass, r.alignClass) << r.type;
    }
    // Zero, negative and past-the-table codes all yield no type info.
    for (int t : {0, 20, -1, 255})
        EXPECT_EQ(pl_getTypeInfo(t), nullptr) << t;
}

TEST(PlType, AlignAndDictionaryAlignType)
{
    // Byte alignment of classes 0 to 6; rm_align rounds up to that multiple, so rm_align(9, 3) =
    // 12 and rm_align(9, 6) = 16.
    const uint32_t align[7] = {1, 2, 2, 4, 4, 4, 8};
    for (int c = 0; c < 7; ++c) {
        // Zero and already aligned values are left unchanged in every class.
        EXPECT_EQ(rm_align(0, c), 0u);
        EXPECT_EQ(rm_align(1, c), align[c]) << c;
        EXPECT_EQ(rm_align(align[c], c), align[c]) << c;
        EXPECT_EQ(rm_align(9, c), (9 + align[c] - 1) / align[c] * align[c]) << c;
    }
    struct Case {
        int code, alignClass;
    };
    // rm_getAlignType uses its own code numbering: code 6 gives class 1 here while PL type 6 has
    // class 3. Codes outside the listed groups, negatives included, fall to class 0.
    const Case cases[] = {{5, 1},  {6, 1},  {12, 1}, {7, 5}, {8, 5},  {11, 5}, {21, 5}, {25, 5},
                          {27, 5}, {34, 5}, {36, 5}, {9, 4}, {13, 2}, {10, 6}, {14, 6}, {20, 6},
                          {26, 6}, {28, 6}, {33, 6}, {0, 0}, {1, 0},  {4, 0},  {37, 0}, {-3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(rm_getAlignType(c.code), c.alignClass) << c.code;
}

// ---------------------------------------------------------------------------

TEST(PlList, EmptyListGetLeavesOutputAndPeekReportsEnd)
{
    List l = newList();
    EXPECT_EQ(pl_count(l.get()), 0);
    // Preset to 77 to show that pl_get writes nothing when it reports S_PARMEND.
    int32_t out = 77;
    EXPECT_EQ(pl_get(l.get(), &out), S_PARMEND);
    EXPECT_EQ(out, 77);
    // Every output starts non-zero, and desc non-null, so the checks prove pl_peek clears them.
    int type = 5, flags = 5;
    uint32_t size = 5;
    PL_ITEM* desc = reinterpret_cast<PL_ITEM*>(&out);
    // At the end pl_peek still returns 0; the end shows as type 0, flags 0, size 0 and a null
    // descriptor.
    EXPECT_EQ(pl_peek(l.get(), &type, &desc, &flags, &size), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(desc, nullptr);
}

TEST(PlList, NullArgumentsAreRefused)
{
    List l = newList();
    int32_t v = 1;
    // Each entry point reports a null list or null required pointer with S_INVNULL; pl_flagAdd
    // returns a node pointer, so it reports the same case as nullptr.
    EXPECT_EQ(pl_put(nullptr, PL_INT, 0, &v, 0), S_INVNULL);
    EXPECT_EQ(pl_putStruct(nullptr, nullptr, 0, nullptr, 0), S_INVNULL);
    EXPECT_EQ(pl_putStruct(l.get(), nullptr, 0, nullptr, 0), S_INVNULL);
    EXPECT_EQ(pl_get(nullptr, &v), S_INVNULL);
    EXPECT_EQ(pl_get(l.get(), nullptr), S_INVNULL);
    EXPECT_EQ(pl_peek(nullptr, nullptr, nullptr, nullptr, nullptr), S_INVNULL);
    EXPECT_EQ(pl_seek(nullptr, 0, 0), S_INVNULL);
    EXPECT_EQ(pl_del(nullptr), S_INVNULL);
    EXPECT_EQ(pl_delItem(nullptr, nullptr), S_INVNULL);
    EXPECT_EQ(pl_count(nullptr), S_INVNULL);
    EXPECT_EQ(pl_flagAdd(nullptr, 1), nullptr);
    EXPECT_EQ(pl_calcStruct(nullptr, nullptr, nullptr), S_INVNULL);
    EXPECT_EQ(pl_bind(nullptr, PL_INT, 0, &v, 4), S_INVNULL);
    EXPECT_EQ(pl_bindStruct(nullptr, nullptr, 0, nullptr, 1), S_INVNULL);
    EXPECT_EQ(pl_putBound(l.get(), nullptr), S_INVNULL);
    EXPECT_EQ(pl_getBound(nullptr, nullptr), S_INVNULL);
    // A scalar is copied at once, so it needs data unless it has no value.
    EXPECT_EQ(pl_put(l.get(), PL_INT, 0, nullptr, 0), S_INVNULL);
    // The refused put left no item behind.
    EXPECT_EQ(pl_count(l.get()), 0);
    // The void reset and release functions must take null and do nothing.
    pl_reset(nullptr);
    pl_free(nullptr);
    pl_freeBind(nullptr);
}

TEST(PlList, PutRejectsBadTypes)
{
    List l = newList();
    int32_t v = 1;
    struct Case {
        int type, status;
    };
    // Type 0 and PL_STRUCT (16, which goes through pl_putStruct) give S_INVPARM; codes outside the
    // type table give S_PARMINTERR instead.
    for (const Case c :
         {Case{0, S_INVPARM}, {16, S_INVPARM}, {20, S_PARMINTERR}, {-1, S_PARMINTERR}, {300, S_PARMINTERR}})
        EXPECT_EQ(pl_put(l.get(), c.type, 0, &v, 4), c.status) << c.type;
    EXPECT_EQ(pl_count(l.get()), 0);
}

// One row per kind of value: what pl_put stores and pl_peek reports.
TEST(PlList, PutStoresAndPeekReports)
{
    // Static storage gives the referenced values fixed addresses for the byPointer rows to compare
    // against.
    static const char text[] = "abc";
    static const char16_t wide[] = u"héllo";
    static const int32_t arr[3] = {1, 2, 3};
    static const unsigned char block[5] = {9, 8, 7, 6, 5};
    static const DB_ADDR addr = {3, 0x0001, 0x0002};
    const double d = 2.5;
    struct Case {
        const char* name;
        int type, flags;
        const void* data;
        uint32_t length;
        int wantFlags;
        uint32_t wantSize;
        bool byPointer; // pl_get gives a pointer
    };
    // Worked sizes: "abc" with its terminator is 4 bytes and the length 99 is ignored; u"héllo" is
    // six char16_t with the terminator, 12 bytes; three ints are 12; the block keeps its length 5.
    // Null data for a string or array sets PL_FLAG_NOVALUE with size 0, while a valueless long
    // keeps its element size 4.
    const Case cases[] = {
        {"double", PL_DOUBLE, 0, &d, 0, 0, 8, false},
        {"dbaddr", PL_DBADDR, 0, &addr, 0, 0, 6, false},
        {"string", PL_STRING, 0, text, 99, 0, 4, true},
        {"wide string", PL_WSTRING, 0, wide, 0, 0, 12, true},
        {"int array", PL_INT, PL_FLAG_ARRAY, arr, 3, PL_FLAG_ARRAY, 12, true},
        {"block", PL_BLOCK, 0, block, 5, 0, 5, true},
        {"null string", PL_STRING, 0, nullptr, 7, PL_FLAG_NOVALUE, 0, true},
        {"null array", PL_INT, PL_FLAG_ARRAY, nullptr, 3, PL_FLAG_ARRAY | PL_FLAG_NOVALUE, 0, true},
        {"long without value", PL_LONG, PL_FLAG_NOVALUE, nullptr, 0, PL_FLAG_NOVALUE, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List l = newList();
        ASSERT_EQ(pl_put(l.get(), c.type, c.flags, c.data, c.length), 0);
        pl_seek(l.get(), 0, 0);
        int type = 0, flags = 0;
        uint32_t size = 0;
        PL_ITEM* desc = nullptr;
        // pl_peek leaves the cursor in place: the following pl_get reads the same item, and the
        // second pl_get then hits the end.
        ASSERT_EQ(pl_peek(l.get(), &type, &desc, &flags, &size), 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(flags, c.wantFlags);
        EXPECT_EQ(size, c.wantSize);
        EXPECT_EQ(desc, nullptr);
        // Sixteen zeroed bytes hold any value here (a double is 8, a DB_ADDR 6) or a pointer.
        unsigned char out[16] = {};
        ASSERT_EQ(pl_get(l.get(), out), 0);
        if (c.byPointer) {
            const void* p;
            // memcpy reads the pointer out of the byte buffer without alignment or aliasing
            // trouble.
            std::memcpy(&p, out, sizeof p);
            EXPECT_EQ(p, c.data); // referenced, not copied
        } else if (c.data) {
            EXPECT_EQ(std::memcmp(out, c.data, c.wantSize), 0);
        } else {
            // The valueless long supplies no data; the buffer started zeroed, so its first byte
            // must still be zero.
            EXPECT_EQ(out[0], 0);
        }
        EXPECT_EQ(pl_get(l.get(), out), S_PARMEND);
    }
}

TEST(PlList, GetCopiesScalarsOfEverySize)
{
    List l = newList();
    const char c = 'x';
    const int16_t s = -5;
    const uint32_t u = 0xDEADBEEF;
    const int64_t q = -1234567890123LL;
    unsigned char wide[16];
    for (int i = 0; i < 16; ++i)
        wide[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(pl_put(l.get(), PL_CHAR, 0, &c, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_SHORT, 0, &s, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_UINT, 0, &u, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_INT64, 0, &q, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_BIN16, 0, wide, 0), 0);
    std::memset(wide, 0, sizeof wide); // the list holds its own copy
    pl_seek(l.get(), 0, 0);
    char c2 = 0;
    int16_t s2 = 0;
    uint32_t u2 = 0;
    int64_t q2 = 0;
    // Seventeen bytes with a guard at index 16 catch any write past the 16-byte element.
    unsigned char w2[17] = {};
    w2[16] = 0xAA;
    ASSERT_EQ(pl_get(l.get(), &c2), 0);
    ASSERT_EQ(pl_get(l.get(), &s2), 0);
    ASSERT_EQ(pl_get(l.get(), &u2), 0);
    ASSERT_EQ(pl_get(l.get(), &q2), 0);
    ASSERT_EQ(pl_get(l.get(), w2), 0);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(q2, q);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(w2[i], static_cast<unsigned char>(i * 7));
    EXPECT_EQ(w2[16], 0xAA); // exactly the element size
}

// ---------------------------------------------------------------------------

TEST(PlList, SeekSemantics)
{
    // Origin 0 counts from the first item, 1 from the cursor, 2 from one past the last; results
    // are clamped, so too-far offsets land past the end and too-negative ones on the first item.
    struct Case {
        int32_t offset;
        int origin;
        int startAt; // cursor before the seek: item index, 3 = past the end
        int want;    // item index after, 3 = past the end
    };
    // Worked rows: {-2, 2, 0, 1} goes two back from past the end to index 1; {-1, 1, 3, 2} steps
    // from past the end onto the last item; {7, 1, 1, 3} clamps past the end; the INT32 extremes
    // clamp without wrapping.
    const Case cases[] = {
        {0, 0, 3, 0},  {1, 0, 3, 1},  {2, 0, 3, 2},  {3, 0, 3, 3},         {5, 0, 3, 3},
        {-1, 0, 2, 0}, {-1, 2, 0, 2}, {-2, 2, 0, 1}, {-3, 2, 0, 0},        {-9, 2, 0, 0},
        {0, 2, 0, 3},  {4, 2, 0, 3},  {1, 1, 0, 1},  {-1, 1, 2, 1},        {-5, 1, 2, 0},
        {7, 1, 1, 3},  {-1, 1, 3, 2}, {0, 1, 1, 1},  {INT32_MIN, 2, 0, 0}, {INT32_MAX, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin << " at " << c.startAt);
        List l = newList();
        for (int i = 0; i < 3; ++i)
            putInt(l.get(), 10 + i);
        // Places the starting cursor with a relative seek from the first item; startAt 3 puts it
        // past the end.
        pl_seek(l.get(), 0, 0);
        pl_seek(l.get(), c.startAt, 1);
        // A clamped seek still returns 0.
        ASSERT_EQ(pl_seek(l.get(), c.offset, c.origin), 0);
        int32_t v = -1;
        const int16_t rc = pl_get(l.get(), &v);
        if (c.want == 3) {
            EXPECT_EQ(rc, S_PARMEND);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(v, 10 + c.want);
        }
    }
}

TEST(PlList, SeekBadOriginAndEmptyList)
{
    List l = newList();
    // Only origins 0, 1 and 2 are accepted.
    for (int origin : {-1, 3, 100})
        EXPECT_EQ(pl_seek(l.get(), 0, origin), S_PARMINTERR);
    // On an empty list every valid origin succeeds and leaves the cursor null, the past-the-end
    // position.
    for (int origin : {0, 1, 2}) {
        EXPECT_EQ(pl_seek(l.get(), -1, origin), 0);
        EXPECT_EQ(l->cursor, nullptr);
    }
}

TEST(PlList, PutInsertsBeforeCursorInOrder)
{
    List l = newList();
    putInt(l.get(), 1);
    putInt(l.get(), 2);
    // With the cursor on item 1, each put goes in front of it and the cursor stays there, so 10
    // and 11 keep the order they were put in.
    pl_seek(l.get(), 0, 0);
    putInt(l.get(), 10);
    putInt(l.get(), 11);
    EXPECT_EQ(ints(l.get()), (std::vector<int32_t>{10, 11, 1, 2}));
    // In the middle: before the item at the cursor, which stays the cursor.
    pl_seek(l.get(), 3, 0);
    putInt(l.get(), 20);
    int32_t v = 0;
    ASSERT_EQ(pl_get(l.get(), &v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ints(l.get()), (std::vector<int32_t>{10, 11, 1, 20, 2}));
    EXPECT_EQ(pl_count(l.get()), 5);
    // Inserting at the front and in the middle keeps both ends of the chain terminated.
    EXPECT_EQ(l->first->prev, nullptr);
    EXPECT_EQ(l->last->next, nullptr);
}

TEST(PlList, DeleteMovesCursorOn)
{
    List l = newList();
    for (int i = 1; i <= 4; ++i)
        putInt(l.get(), i);
    // Index 1 holds 2; deleting it moves the cursor to the next item, 3.
    pl_seek(l.get(), 1, 0);
    ASSERT_EQ(pl_del(l.get()), 0);
    int32_t v = 0;
    // Every pl_peek output may be null, and the call does not move the cursor.
    pl_peek(l.get(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(pl_get(l.get(), &v), 0);
    EXPECT_EQ(v, 3);
    // One back from past the end is the last item, 4.
    pl_seek(l.get(), -1, 2);
    ASSERT_EQ(pl_del(l.get()), 0); // the last one
    EXPECT_EQ(l->cursor, nullptr);
    // With the cursor past the end there is nothing to delete.
    EXPECT_EQ(pl_del(l.get()), S_PARMEND);
    EXPECT_EQ(ints(l.get()), (std::vector<int32_t>{1, 3}));

    // pl_delItem: the cursor moves on only when it pointed there.
    pl_seek(l.get(), 0, 0);
    // The cursor is on the first node (1) and second holds 3; deleting another node leaves the
    // cursor where it was.
    PL_NODE* second = l->first->next;
    ASSERT_EQ(pl_delItem(l.get(), second), 0);
    EXPECT_EQ(l->cursor, l->first);
    // Deleting the node under the cursor moves it to the next one, here none, which empties the
    // list.
    ASSERT_EQ(pl_delItem(l.get(), l->first), 0);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(l->last, nullptr);
    // A null node with a valid list is a no-op returning 0, unlike a null list.
    EXPECT_EQ(pl_delItem(l.get(), nullptr), 0);
}

TEST(PlList, DeleteItemOfAnotherListIsRefused)
{
    List a = newList(), b = newList();
    putInt(a.get(), 1);
    putInt(b.get(), 2);
    // A node of another list is refused, and neither list changes.
    EXPECT_EQ(pl_delItem(a.get(), b->first), S_INVPARM);
    EXPECT_EQ(pl_count(a.get()), 1);
    EXPECT_EQ(ints(b.get()), std::vector<int32_t>{2});
}

TEST(PlList, FlagAddAndRemove)
{
    List l = newList();
    static const char text[] = "x";
    // With the cursor past the end there is no node to flag.
    EXPECT_EQ(pl_flagAdd(l.get(), 4), nullptr); // past the end
    ASSERT_EQ(pl_put(l.get(), PL_STRING, 0, text, 0), 0);
    putInt(l.get(), 5);
    pl_seek(l.get(), 0, 0);
    // pl_flagAdd ORs the flags into the node under the cursor and returns that node; pl_flagRemove
    // clears them the same way.
    PL_NODE* n = pl_flagAdd(l.get(), PL_FLAG_NOVALUE | PL_FLAG_GROUP_END);
    ASSERT_EQ(n, l->first);
    EXPECT_EQ(n->flags, PL_FLAG_NOVALUE | PL_FLAG_GROUP_END);
    EXPECT_EQ(pl_flagRemove(l.get(), PL_FLAG_GROUP_END), n);
    EXPECT_EQ(n->flags, PL_FLAG_NOVALUE);
    // Starts as its own address, a non-null value, so the check shows pl_get wrote a null pointer.
    const void* p = &p;
    ASSERT_EQ(pl_get(l.get(), &p), 0);
    EXPECT_EQ(p, nullptr); // an item without a value gives no pointer

    // The array flag of a scalar decides where its value lives: it stays.
    PL_NODE* scalar = pl_flagAdd(l.get(), PL_FLAG_ARRAY | PL_FLAG_COPY);
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->flags, PL_FLAG_COPY);
    int32_t v = 0;
    ASSERT_EQ(pl_get(l.get(), &v), 0);
    EXPECT_EQ(v, 5);
    // Reset must not take the inline value for a block (ASan watches).
}

// ---------------------------------------------------------------------------
// Values the list owns.

TEST(PlList, OwnedValuesAreReleasedOnResetAndDelete)
{
    List l = newList();
    int32_t arr[4] = {1, 2, 3, 4};
    // Copied: the list allocates its own four ints, so the later change to arr does not reach it.
    ASSERT_EQ(pl_put(l.get(), PL_INT, PL_FLAG_ARRAY | PL_FLAG_COPY, arr, 4), 0);
    ASSERT_EQ(pl_put(l.get(), PL_STRING, PL_FLAG_COPY, "copied", 0), 0);
    // Handed over: the node keeps this block and releases it when the node is deleted.
    ASSERT_EQ(pl_put(l.get(), PL_STRING, PL_FLAG_TAKE, ownedCopy("taken", 6), 0), 0);
    const int32_t seven = 7;
    ASSERT_EQ(pl_put(l.get(), PL_INT, PL_FLAG_TAKE, ownedCopy(&seven, 4), 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_BLOCK, PL_FLAG_TAKE | PL_FLAG_COPY, ownedCopy("blk", 3), 3), 0);
    ASSERT_EQ(pl_put(l.get(), PL_INT, PL_FLAG_COPY, &seven, 0), 0);
    // Set directly: reset must release this extra block while leaving reserved as it was.
    l->owned = rm_getMem(32, nullptr, RM_MEM_PLAIN, nullptr, 0);
    l->reserved = 0x1234;
    arr[0] = 99; // the copy is the list's own

    pl_seek(l.get(), 0, 0);
    int flags = 0;
    pl_peek(l.get(), nullptr, nullptr, &flags, nullptr);
    // The copied array reports both flags, and pl_get gives the copy's address, not arr's.
    EXPECT_EQ(flags, PL_FLAG_ARRAY | PL_FLAG_COPY);
    const int32_t* got = nullptr;
    ASSERT_EQ(pl_get(l.get(), &got), 0);
    EXPECT_NE(got, arr);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[3], 4);
    // Index 3 is the taken int; after its pl_get the cursor is on the taken-and-copied block at
    // index 4.
    pl_seek(l.get(), 3, 0);
    int32_t v = 0;
    pl_peek(l.get(), nullptr, nullptr, &flags, nullptr);
    EXPECT_EQ(flags, 0); // a taken scalar is released at once
    ASSERT_EQ(pl_get(l.get(), &v), 0);
    EXPECT_EQ(v, 7);
    pl_peek(l.get(), nullptr, nullptr, &flags, nullptr);
    EXPECT_EQ(flags, PL_FLAG_COPY); // the copy replaced the handed-over block

    // Index 2 is the taken string; the copied array at the head then goes through pl_delItem.
    pl_seek(l.get(), 2, 0);
    ASSERT_EQ(pl_del(l.get()), 0); // releases "taken"
    ASSERT_EQ(pl_delItem(l.get(), l->first), 0);

    // Reset releases the remaining nodes and the owned block and empties the list; the list stays
    // usable afterwards.
    pl_reset(l.get());
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(l->last, nullptr);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(l->owned, nullptr);
    EXPECT_EQ(l->reserved, 0x1234u);
    EXPECT_EQ(pl_count(l.get()), 0);
    putInt(l.get(), 1); // still usable
    EXPECT_EQ(pl_count(l.get()), 1);
}

TEST(PlList, CopyOfZeroLengthArrayHoldsNoBlock)
{
    List l = newList();
    const int32_t one = 1;
    // A copy of zero elements allocates nothing: the node holds a null pointer and length 0 even
    // though data was given.
    ASSERT_EQ(pl_put(l.get(), PL_INT, PL_FLAG_ARRAY | PL_FLAG_COPY, &one, 0), 0);
    EXPECT_EQ(l->first->value.ptr, nullptr);
    EXPECT_EQ(l->first->length, 0u);
}

TEST(PlList, CopySizeThatOverflowsIsRefused)
{
    List l = newList();
    const double d[1] = {1};
    // 0x20000001 doubles: the byte size does not fit in 32 bits.
    EXPECT_EQ(pl_put(l.get(), PL_DOUBLE, PL_FLAG_ARRAY | PL_FLAG_COPY, d, 0x20000001u), S_NOMEMORY);
    // Per record 0x10000000 doubles are 0x80000000 bytes; two records make 0x100000000, past 32
    // bits.
    const PL_ITEM desc[] = {open(), member(PL_DOUBLE, 0x10000000u), close()};
    EXPECT_EQ(pl_putStruct(l.get(), desc, PL_FLAG_COPY, d, 2), S_NOMEMORY);
    // Here a record is 0x8000000 bytes, and 0x100 records make 0x800000000, again past 32 bits.
    const PL_ITEM small[] = {open(), member(PL_DOUBLE, 0x1000000u), close()};
    EXPECT_EQ(pl_putStruct(l.get(), small, PL_FLAG_COPY, d, 0x100), S_NOMEMORY);
    EXPECT_EQ(pl_count(l.get()), 0);
    // Referenced, nothing is copied: the count is kept as given.
    ASSERT_EQ(pl_put(l.get(), PL_DOUBLE, PL_FLAG_ARRAY, d, 0x20000001u), 0);
    uint32_t size = 0;
    pl_seek(l.get(), 0, 0);
    pl_peek(l.get(), nullptr, nullptr, nullptr, &size);
    // The byte size 0x20000001 * 8 would wrap to 8 in 32 bits; the reported size saturates at
    // UINT32_MAX instead.
    EXPECT_EQ(size, UINT32_MAX);
}

// ---------------------------------------------------------------------------
// Structures.

TEST(PlStruct, Layouts)
{
    // Each row gives the expected status and, on success only, size and class. A descriptor with
    // both group flags is an empty nested group of size 0 and class 0, so "empty nested" is just
    // two chars. Type 0, an unknown type, PL_STRUCT without a group flag, or a walk not starting
    // with an opening group give S_INVPARM.
    struct Case {
        const char* name;
        std::vector<PL_ITEM> desc;
        int16_t status;
        uint32_t size;
        int alignClass;
    };
    // Worked layouts: char then double puts the double at 8, size 16; short then char is 3 bytes
    // padded to 4; char[5] then int puts the int at 8, size 12; a bin16 plus a char is 17, padded
    // to 20 by class 5; in "nested" the {short, char} group is 4 bytes at offset 2 and the last
    // char sits at 6, total 8.
    const Case cases[] = {
        {"char double", {open(), member(PL_CHAR), member(PL_DOUBLE), close()}, 0, 16, 6},
        {"empty", {open(), close()}, 0, 0, 0},
        {"short char", {open(), member(PL_SHORT), member(PL_CHAR), close()}, 0, 4, 1},
        {"char long", {open(), member(PL_CHAR), member(PL_LONG), close()}, 0, 8, 5},
        {"dbaddr char", {open(), member(PL_DBADDR), member(PL_CHAR), close()}, 0, 8, 1},
        {"char[5] int", {open(), member(PL_CHAR, 5), member(PL_INT), close()}, 0, 12, 3},
        {"string member", {open(), member(PL_STRING, 3), member(PL_WCHAR), close()}, 0, 6, 2},
        {"bin16 char", {open(), member(PL_BIN16), member(PL_CHAR), close()}, 0, 20, 5},
        {"nested",
         {open(), member(PL_CHAR), open(), member(PL_SHORT), member(PL_CHAR), close(), member(PL_CHAR), close()},
         0,
         8,
         1},
        {"nested array",
         {open(), member(PL_CHAR), open(3, PL_FLAG_ARRAY), member(PL_INT), member(PL_CHAR), close(),
          member(PL_DOUBLE, 2), close()},
         0,
         48,
         6},
        {"doubly nested",
         {open(), open(), open(), member(PL_DOUBLE), close(), member(PL_CHAR), close(), member(PL_CHAR), close()},
         0,
         24,
         6},
        {"empty nested",
         {open(), member(PL_CHAR), {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END}, member(PL_CHAR), close()},
         0,
         2,
         0},
        {"type 0 member", {open(), member(PL_CHAR), {0, 0, 0}, close()}, S_INVPARM, 0, 0},
        {"unknown type", {open(), member(21), close()}, S_INVPARM, 0, 0},
        {"bare 16 member", {open(), member(PL_CHAR), {0, PL_STRUCT, 0}, close()}, S_INVPARM, 0, 0},
        {"first not a group", {member(PL_INT), close()}, S_INVPARM, 0, 0},
        {"first a closing", {close(), close()}, S_INVPARM, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinels; they are only checked when the walk succeeds.
        uint32_t size = 0xFFFF;
        int alignClass = -1;
        ASSERT_EQ(pl_calcStruct(c.desc.data(), &size, &alignClass), c.status);
        if (c.status == 0) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(alignClass, c.alignClass);
        }
        // Null outputs are accepted and give the same status.
        EXPECT_EQ(pl_calcStruct(c.desc.data(), nullptr, nullptr), c.status);
    }
}

TEST(PlStruct, NativeLayoutAgrees)
{
    // Mirrors the "nested array" layout plus a trailing short, so the compiler's layout can be
    // compared directly.
    struct Inner {
        int32_t i;
        char c;
    };
    struct Outer {
        char a;
        Inner in[3];
        double d[2];
        int16_t s;
    };
    const PL_ITEM desc[] = {open(),  member(PL_CHAR),      open(3, PL_FLAG_ARRAY), member(PL_INT), member(PL_CHAR),
                            close(), member(PL_DOUBLE, 2), member(PL_SHORT),       close()};
    uint32_t size = 0;
    int alignClass = 0;
    // The walk puts the char at 0, three 8-byte Inner records at 4 to 28, two doubles at 32 to 48
    // and the short at 48 to 50, then pads to the 8-byte class, giving 56, which is compared with
    // sizeof(Outer).
    ASSERT_EQ(pl_calcStruct(desc, &size, &alignClass), 0);
    EXPECT_EQ(size, sizeof(Outer));
    EXPECT_EQ(alignClass, 6);
}

TEST(PlStruct, WalkWithoutClosingStopsAtTheLimit)
{
    // A caller's array carries no count: the walk is bounded by the largest
    // group a node can hold, and reports the descriptor as malformed.
    std::vector<PL_ITEM> desc(PL_MAX_DESCRIPTORS + 10, member(PL_CHAR));
    // Only the first descriptor opens a group and every other one is a char member, so no closing
    // descriptor is ever found.
    desc[0] = open();
    List l = newList();
    char data[4] = {};
    EXPECT_EQ(pl_calcStruct(desc.data(), nullptr, nullptr), S_INVPARM);
    EXPECT_EQ(pl_putStruct(l.get(), desc.data(), 0, data, 1), S_INVPARM);
    // Exactly at the limit the group is accepted.
    desc[PL_MAX_DESCRIPTORS - 1] = close();
    EXPECT_EQ(pl_calcStruct(desc.data(), nullptr, nullptr), 0);
    EXPECT_EQ(pl_putStruct(l.get(), desc.data(), 0, data, 1), 0);
    // The node stores all PL_MAX_DESCRIPTORS descriptors, the closing one included.
    EXPECT_EQ(l->first->descCount, PL_MAX_DESCRIPTORS);
}

TEST(PlStruct, PutStructChecksDescriptors)
{
    struct Case {
        const char* name;
        std::vector<PL_ITEM> desc;
        int16_t status;
        uint16_t descCount;
    };
    // pl_putStruct copies descriptors up to the one closing the outermost group: two for an empty
    // group, five for the nested case, whose trailing type-0 member is never read. A lone
    // descriptor with both group flags, accepted nested by pl_calcStruct, is refused as the
    // outermost group.
    const Case cases[] = {
        {"two descriptors", {open(), close()}, 0, 2},
        {"single descriptor", {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN | PL_FLAG_GROUP_END}, close()}, S_INVPARM, 0},
        {"nested, trailing ignored", {open(), open(), member(PL_INT), close(), close(), member(0)}, 0, 5},
        {"type 0", {open(), member(0), close()}, S_INVPARM, 0},
        {"16 without group flag", {open(), {0, PL_STRUCT, 0}, close()}, S_INVPARM, 0},
        {"not opening", {member(PL_INT), close()}, S_INVPARM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List l = newList();
        // Sixteen zeroed bytes with count 1 supply data for every row.
        char data[16] = {};
        ASSERT_EQ(pl_putStruct(l.get(), c.desc.data(), 0, data, 1), c.status);
        if (c.status != 0) {
            EXPECT_EQ(pl_count(l.get()), 0);
            continue;
        }
        EXPECT_EQ(l->first->descCount, c.descCount);
        EXPECT_EQ(std::memcmp(l->first->desc, c.desc.data(), c.descCount * sizeof(PL_ITEM)), 0);
    }
}

TEST(PlStruct, PutStructFlagsCountAndPeek)
{
    struct Rec {
        char c;
        double d;
    };
    // A char then a double, 16 bytes, matching the descriptor's layout.
    Rec recs[3] = {{'a', 1.5}, {'b', 2.5}, {'c', 3.5}};
    const PL_ITEM desc[] = {open(sizeof(Rec), PL_FLAG_ARRAY), member(PL_CHAR), member(PL_DOUBLE), close()};
    List l = newList();
    // Three records by reference, one record copied, then no data with count 0.
    ASSERT_EQ(pl_putStruct(l.get(), desc, 0, recs, 3), 0);
    ASSERT_EQ(pl_putStruct(l.get(), desc, PL_FLAG_COPY, recs, 1), 0);
    ASSERT_EQ(pl_putStruct(l.get(), desc, 0, nullptr, 0), 0);
    // Changed after the puts: the referenced item sees 'z', the copy still holds 'a'.
    recs[0].c = 'z';

    struct Want {
        int flags;
        uint32_t size;
    };
    // Three 16-byte records give 48, one gives 16, and the valueless item still reports one
    // record, 16. PL_FLAG_ARRAY shows only on the three-record item; PL_FLAG_COPY from the put or
    // PL_FLAG_NOVALUE from the null data joins PL_FLAG_GROUP_BEGIN.
    const Want want[] = {
        {PL_FLAG_GROUP_BEGIN | PL_FLAG_ARRAY, 48},
        {PL_FLAG_GROUP_BEGIN | PL_FLAG_COPY, 16},
        {PL_FLAG_GROUP_BEGIN | PL_FLAG_NOVALUE, 16},
    };
    pl_seek(l.get(), 0, 0);
    for (const Want& w : want) {
        int type = 0, flags = 0;
        uint32_t size = 0;
        PL_ITEM* d = nullptr;
        ASSERT_EQ(pl_peek(l.get(), &type, &d, &flags, &size), 0);
        EXPECT_EQ(type, PL_STRUCT);
        EXPECT_EQ(flags, w.flags);
        EXPECT_EQ(size, w.size);
        ASSERT_NE(d, nullptr);
        // d[2] is the double member, so the node's copy holds the caller's descriptors.
        EXPECT_NE(d, desc); // the node's own copy
        EXPECT_EQ(d[2].type, uint32_t(PL_DOUBLE));
        const Rec* p = nullptr;
        ASSERT_EQ(pl_get(l.get(), &p), 0);
        if (w.flags & PL_FLAG_COPY) {
            ASSERT_NE(p, recs);
            EXPECT_EQ(p->c, 'a'); // copied before the change
            EXPECT_EQ(p->d, 1.5);
        } else if (w.flags & PL_FLAG_NOVALUE) {
            EXPECT_EQ(p, nullptr);
        } else {
            // Without PL_FLAG_COPY the node points at the caller's records.
            EXPECT_EQ(p, recs);
        }
    }
}

TEST(PlStruct, TakenStructureIsReleased)
{
    const PL_ITEM desc[] = {open(8), member(PL_DOUBLE), close()};
    const double v[2] = {1, 2};
    List l = newList();
    ASSERT_EQ(pl_putStruct(l.get(), desc, PL_FLAG_TAKE, ownedCopy(v, sizeof v), 2), 0);
    // The node keeps its own copy of the taken block and drops PL_FLAG_TAKE; its second double
    // still reads 2.0.
    ASSERT_EQ(pl_putStruct(l.get(), desc, PL_FLAG_TAKE | PL_FLAG_COPY, ownedCopy(v, sizeof v), 2), 0);
    EXPECT_EQ(l->last->flags & PL_FLAG_TAKE, 0);
    EXPECT_EQ(static_cast<const double*>(l->last->value.ptr)[1], 2.0);
}

// ---------------------------------------------------------------------------
// Bind lists.

TEST(PlBind, PutBoundThenGetBoundIntoOtherBuffers)
{
    struct Rec {
        int16_t s;
        int32_t i;
    };
    // Rec is an int16 then an int32; the int32 is aligned to 4, so a record is 8 bytes.
    const PL_ITEM desc[] = {open(sizeof(Rec)), member(PL_SHORT), member(PL_INT), close()};
    int32_t i = -42;
    double d = 6.25;
    char text[] = "hello";
    uint16_t arr[4] = {1, 2, 3, 4};
    Rec recs[2] = {{1, 100}, {2, 200}};
    DB_ADDR addr = {7, 1, 2};

    // A bind list records caller buffers with their types and counts; pl_putBound turns each
    // entry, in order, into one list item, six here.
    Bind in(pl_allocBind());
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(pl_bind(in.get(), PL_INT, 0, &i, 1), 0);
    ASSERT_EQ(pl_bind(in.get(), PL_DOUBLE, 0, &d, 1), 0);
    ASSERT_EQ(pl_bind(in.get(), PL_STRING, 0, text, sizeof text), 0);
    ASSERT_EQ(pl_bind(in.get(), PL_USHORT, PL_FLAG_ARRAY, arr, 4), 0);
    ASSERT_EQ(pl_bindStruct(in.get(), desc, 0, recs, 2), 0);
    ASSERT_EQ(pl_bind(in.get(), PL_DBADDR, 0, &addr, 1), 0);
    List l = newList();
    ASSERT_EQ(pl_putBound(l.get(), in.get()), 0);
    EXPECT_EQ(pl_count(l.get()), 6);

    int32_t i2 = 0;
    double d2 = 0;
    char text2[4] = {'x', 'x', 'x', 'x'};  // smaller: the copy stops at its size
    uint16_t arr2[6] = {0, 0, 0, 0, 9, 9}; // larger: the item's size is copied
    Rec recs2[3] = {};
    recs2[2].s = 77;
    DB_ADDR addr2 = {};
    // Receiving buffers are bound in the same order as the items; pl_getBound fills them from the
    // cursor on.
    Bind out(pl_allocBind());
    ASSERT_EQ(pl_bind(out.get(), PL_INT, 0, &i2, 1), 0);
    ASSERT_EQ(pl_bind(out.get(), PL_DOUBLE, 0, &d2, 1), 0);
    ASSERT_EQ(pl_bind(out.get(), PL_STRING, 0, text2, sizeof text2), 0);
    ASSERT_EQ(pl_bind(out.get(), PL_USHORT, PL_FLAG_ARRAY, arr2, std::size(arr2)), 0);
    ASSERT_EQ(pl_bindStruct(out.get(), desc, 0, recs2, std::size(recs2)), 0);
    ASSERT_EQ(pl_bind(out.get(), PL_DBADDR, 0, &addr2, 1), 0);
    pl_seek(l.get(), 0, 0);
    // Each copy takes the smaller of the item's size and the buffer's: "hello" into four chars
    // gives "hell" with no terminator, four ushorts leave arr2[4] and arr2[5] at 9, and two
    // records leave recs2[2] untouched.
    ASSERT_EQ(pl_getBound(l.get(), out.get()), 0);

    EXPECT_EQ(i2, -42);
    EXPECT_EQ(d2, 6.25);
    EXPECT_EQ(std::string(text2, 4), "hell");
    EXPECT_EQ(arr2[3], 4);
    EXPECT_EQ(arr2[4], 9);
    EXPECT_EQ(recs2[1].s, 2);
    EXPECT_EQ(recs2[1].i, 200);
    EXPECT_EQ(recs2[2].s, 77);
    EXPECT_EQ(addr2.file, 7);
    EXPECT_EQ(addr2.slotLow, 2);
    // All six items were consumed, leaving the cursor past the end, so a second call reports
    // S_PARMEND.
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(pl_getBound(l.get(), out.get()), S_PARMEND);
}

TEST(PlBind, FirstErrorEndsTheWalk)
{
    int32_t v = 3;
    Bind b(pl_allocBind());
    ASSERT_EQ(pl_bind(b.get(), PL_INT, 0, &v, 4), 0);
    // pl_bind accepts type 0; the check happens in pl_putBound.
    ASSERT_EQ(pl_bind(b.get(), 0, 0, &v, 4), 0);
    ASSERT_EQ(pl_bind(b.get(), PL_INT, 0, &v, 4), 0);
    List l = newList();
    // The walk stops at the type-0 entry: the first item stays in the list and the third is never
    // added.
    EXPECT_EQ(pl_putBound(l.get(), b.get()), S_INVPARM);
    EXPECT_EQ(pl_count(l.get()), 1);
}

TEST(PlBind, BindStructKeepsItsOwnDescriptors)
{
    // Callers collect descriptors in a scratch array that they reuse.
    std::vector<PL_ITEM> scratch = {open(4), member(PL_INT), close()};
    int32_t a = 5;
    Bind b(pl_allocBind());
    ASSERT_EQ(pl_bindStruct(b.get(), scratch.data(), 0, &a, 1), 0);
    // Overwrites the scratch descriptors and may reallocate them; the bind entry still yields the
    // original three, so pl_bindStruct kept its own copy.
    scratch.assign({member(0), member(0), member(0)});
    scratch.shrink_to_fit();
    List l = newList();
    ASSERT_EQ(pl_putBound(l.get(), b.get()), 0);
    EXPECT_EQ(l->first->descCount, 3);
    std::vector<PL_ITEM> bad = {open(), member(0), close()};
    // Unlike pl_bind, pl_bindStruct checks descriptors at once and refuses a type-0 member.
    EXPECT_EQ(pl_bindStruct(b.get(), bad.data(), 0, &a, 1), S_INVPARM);
}

TEST(PlBind, GetBoundNeverOverrunsABuffer)
{
    List l = newList();
    const double d = 1.0;
    // Items by index: 0 a double, 1 "text", 2 a valueless string, 3 the int 7, and 4 another 7
    // whose type is then cleared.
    ASSERT_EQ(pl_put(l.get(), PL_DOUBLE, 0, &d, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_STRING, 0, "text", 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_STRING, 0, nullptr, 0), 0);
    const int32_t seven = 7;
    ASSERT_EQ(pl_put(l.get(), PL_INT, 0, &seven, 0), 0);
    ASSERT_EQ(pl_put(l.get(), PL_INT, 0, &seven, 0), 0);
    l->last->type = PL_NOTYPE; // as a damaged list would hold it

    struct Case {
        const char* name;
        int type, flags;
        int seekTo;
        int16_t status;
    };
    // A one-byte char buffer bound to a double or a string would be overrun
    // (by the value, or by a pointer written into it).
    const Case cases[] = {
        {"char from double", PL_CHAR, 0, 0, S_PARMINTERR},
        {"char from string", PL_CHAR, 0, 1, S_PARMINTERR},
        {"block from an item without a type", PL_BLOCK, 0, 4, S_PARMINTERR},
        {"string from an item without a type", PL_STRING, 0, 4, S_PARMINTERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte is bound and the second guards against an overrun; both keep 'q' when the item
        // is refused.
        char buf[2] = {'q', 'q'};
        Bind b(pl_allocBind());
        ASSERT_EQ(pl_bind(b.get(), c.type, c.flags, buf, 1), 0);
        pl_seek(l.get(), c.seekTo, 0);
        EXPECT_EQ(pl_getBound(l.get(), b.get()), c.status);
        EXPECT_EQ(buf[0], 'q');
        EXPECT_EQ(buf[1], 'q');
    }
    // A string buffer gets nothing from an item without a value, and a
    // scalar's bytes (not its bytes taken for a pointer) otherwise.
    char s[8] = "zzzzzzz";
    int32_t i = 0;
    Bind b(pl_allocBind());
    // Reading from item 2 on, the valueless string leaves s untouched and the int's four value
    // bytes fill i.
    ASSERT_EQ(pl_bind(b.get(), PL_STRING, 0, s, sizeof s), 0);
    ASSERT_EQ(pl_bind(b.get(), PL_BLOCK, 0, &i, sizeof i), 0);
    pl_seek(l.get(), 2, 0);
    ASSERT_EQ(pl_getBound(l.get(), b.get()), 0);
    EXPECT_STREQ(s, "zzzzzzz");
    EXPECT_EQ(i, 7);
}

} // namespace
