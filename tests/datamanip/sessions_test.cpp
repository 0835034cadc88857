// The session-number table, db handles, record addresses and field types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datamanip/sessions.h"
#include "zkrdm32.h"

namespace {

// Collects every session number passed to the close callback, in call order, so the close-callback
// test can compare the whole sequence at once.
std::vector<uint16_t> g_closedSessions;
void ZKAPI onSessionClosed(uint16_t session) { g_closedSessions.push_back(session); }
// Error handler that always answers 0; d_set_dberr is used here only as a probe, returning 0 for a
// session number in use and S_NOLOGIN for a free one.
int16_t ZKAPI ignoreError(int16_t, uint16_t, intptr_t) { return 0; }

TEST(SessionTable, HandsOutTheLowestFreeNumberAndFindsReleasedOnesAgain)
{
    EXPECT_EQ(dd_nextSess(0), 1); // 0 is never handed out
    // dd_nextSess(n) returns the lowest free number at or above n: 1 is taken, so 1 gives 2 and
    // then 3.
    EXPECT_EQ(dd_nextSess(1), 2);
    EXPECT_EQ(dd_nextSess(1), 3);
    dd_close(2);
    // Releasing 2 makes it the lowest free number at or above 1 again, ahead of 4.
    EXPECT_EQ(dd_nextSess(1), 2);
    EXPECT_EQ(dd_nextSess(10), 10);
    EXPECT_EQ(dd_nextSess(0xFFFE), 0xFFFE);
    EXPECT_EQ(dd_nextSess(0xFFFE), 0xFFFF); // none left below 0xFFFF
    // 0xFFFF is returned again although the line above took it, so the search does not wrap around
    // to low numbers.
    EXPECT_EQ(dd_nextSess(0xFFFF), 0xFFFF);
}

TEST(SessionTable, NumbersSharingABucketStayApart)
{
    ASSERT_EQ(dd_nextSess(5), 5);
    ASSERT_EQ(dd_nextSess(132), 132); // 132 mod 127 = 5
    // 5 and 132 fall in the same bucket.
    EXPECT_EQ(d_set_dberr(ignoreError, 7, 132), 0);
    dd_close(5);
    // Closing 5 frees only 5 and leaves 132 in its bucket in use.
    EXPECT_EQ(d_set_dberr(ignoreError, 7, 5), S_NOLOGIN);
    EXPECT_EQ(d_set_dberr(ignoreError, 7, 132), 0);
    EXPECT_EQ(dd_nextSess(5), 5);
    // 132 is still taken, so the next free number at or above 132 is 133.
    EXPECT_EQ(dd_nextSess(132), 133);
}

TEST(SessionTable, OpenKeepsTheNumber)
{
    ASSERT_EQ(dd_nextSess(1), 1);
    ASSERT_EQ(d_set_dberr(ignoreError, 3, 1), 0);
    dd_open(1);
    // dd_open on a number in use keeps it taken, so the search from 1 moves on to 2.
    EXPECT_EQ(d_set_dberr(ignoreError, 3, 1), 0); // still in use
    EXPECT_EQ(dd_nextSess(1), 2);
    dd_open(77); // unknown: ignored
}

TEST(SessionTable, SessionCloseCallbackRunsAlsoForUnknownSessions)
{
    // Registers onSessionClosed as the close callback; the first argument is passed as null.
    d_freeDictFcns(nullptr, onSessionClosed);
    ASSERT_EQ(dd_nextSess(1), 1);
    dd_close(1);
    dd_close(40); // never taken
    // The callback ran for 40 as well, although 40 was never handed out.
    EXPECT_EQ(g_closedSessions, (std::vector<uint16_t>{1, 40}));
    EXPECT_EQ(dd_nextSess(1), 1);
    // With a null callback nothing is recorded, so closing 41 leaves the count at 2.
    d_freeDictFcns(nullptr, nullptr);
    dd_close(41);
    EXPECT_EQ(g_closedSessions.size(), 2u);
}

TEST(DbHandle, IsSessionHighDatabaseLowOrNoneWhenEitherIsZero)
{
    using zvk::rdm::makeDbHandle;
    // The session goes in the high 16 bits and the database in the low 16: 3 << 16 | 7 =
    // 0x00030007.
    EXPECT_EQ(makeDbHandle(3, 7), 0x00030007);
    EXPECT_EQ(makeDbHandle(0xFFFE, 1), static_cast<int32_t>(0xFFFE0001u));
    // A zero session or a zero database gives -1 instead of a packed handle.
    EXPECT_EQ(makeDbHandle(0, 7), -1);
    EXPECT_EQ(makeDbHandle(3, 0), -1);
    EXPECT_EQ(zvk::rdm::sessionOf(static_cast<int32_t>(0xFFFE0001u)), 0xFFFE);
}

TEST(RecordAddress, EncodesHalvesHighFirstAndDecodesBack)
{
    DB_ADDR dba{};
    // 74565 = 1 * 65536 + 9029, so slotHigh holds 1 and slotLow holds 9029.
    ASSERT_EQ(d_encode_dba(3, 74565, &dba), 0);
    EXPECT_EQ(dba.file, 3);
    EXPECT_EQ(dba.slotHigh, 1);
    EXPECT_EQ(dba.slotLow, 9029);
    int16_t file = 0;
    int32_t slot = 0;
    EXPECT_EQ(d_decode_dba(dba, &file, &slot), 0);
    EXPECT_EQ(file, 3);
    EXPECT_EQ(slot, 74565);
    // Null output pointers are accepted; decoding writes nothing and still returns 0.
    EXPECT_EQ(d_decode_dba(dba, nullptr, nullptr), 0);

    // -2 as 32 bits is 0xFFFFFFFE, which splits into 0xFFFF and 0xFFFE; decoding gives -2 back, so
    // the slot comes back signed.
    ASSERT_EQ(d_encode_dba(-1, -2, &dba), 0);
    EXPECT_EQ(dba.slotHigh, 0xFFFF);
    EXPECT_EQ(dba.slotLow, 0xFFFE);
    EXPECT_EQ(d_decode_dba(dba, &file, &slot), 0);
    EXPECT_EQ(slot, -2);
    EXPECT_EQ(d_encode_dba(3, 1, nullptr), S_INVNULL);
}

TEST(FieldTypes, NameAndLengthOfEveryKindOfCode)
{
    // Each case gives a type code, its expected name, the expected return of d_GetLenFdType and
    // the expected length, which is 0 whenever no size is known.
    struct Case {
        int32_t code;
        const char* name;
        int16_t result;
        int32_t length;
    };
    // Only the low byte of a code is used: 266 = 256 + 10 reads as double, and 293 has low byte
    // 37, one past the last named code.
    const Case cases[] = {
        {0, "unknown", S_INVFLD, 0},
        {1, "grouped field", 2, 0},
        {2, "compound key", 2, 0},
        {3, "char", 0, 1},
        {7, "long", 0, 4},
        {10, "double", 0, 8},
        {12, "DB_ADDR", 0, 6},
        {13, "WCHAR", S_INVFLD, 0},
        {27, "GUID", 0, 16},
        {22, "__time32_t", 0, 4},
        {36, "FID32", 0, 4},
        {37, "unknown", S_INVFLD, 0},
        {255, "unknown", S_INVFLD, 0},
        {293, "unknown", S_INVFLD, 0}, // low byte 37
        {256 + 10, "double", 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(d_GetStrFdType(c.code), c.name);
        // The length starts at 99 so the test can see it is overwritten in every case, failing
        // ones included.
        int32_t length = 99;
        EXPECT_EQ(d_GetLenFdType(c.code, &length), c.result);
        EXPECT_EQ(length, c.length);
    }
    // A null length pointer is refused with S_INVNULL before any lookup.
    EXPECT_EQ(d_GetLenFdType(3, nullptr), S_INVNULL);
}

// The named codes are the rows of the one table of names and lengths.
TEST(FieldTypes, NamedCodesAreTheirRows)
{
    // DD_FT_LAST is the FID32 row (code 36 above), so the code one past it reads as unknown.
    const std::pair<int32_t, const char*> cases[] = {
        {DD_FT_GROUP, "grouped field"}, {DD_FT_COMPOUND_KEY, "compound key"},
        {DD_FT_UCHAR, "unsigned char"}, {DD_FT_ULONG, "unsigned long"},
        {DD_FT_BLOB_ID, "BLOB_ID"},     {DD_FT_WCHAR, "WCHAR"},
        {DD_FT_UINT64, "UINT64"},       {DD_FT_CID, "CID"},
        {DD_FT_TIME32, "__time32_t"},   {DD_FT_TDATE, "TDate"},
        {DD_FT_TDATETIME, "TDateTime"}, {DD_FT_GUID, "GUID"},
        {DD_FT_UTID, "UTID"},           {DD_FT_FTID, "FTID"},
        {DD_FT_TIME64, "__time64_t"},   {DD_FT_UID32, "UID32"},
        {DD_FT_LAST, "FID32"},          {DD_FT_LAST + 1, "unknown"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(d_GetStrFdType(code), name) << code;
}

} // namespace
