/*
 * Checks how the serial layer turns vectors, blobs, fixed-size records and exceptions into
 * container items and wire bytes. Objects at namespace scope register the serialisers when the
 * program starts, so every test here sees them. Most tests put a value, compare SaveBytes output
 * with an expected byte string, load the bytes back and compare the value. A second group sends
 * counts and lengths that do not match the data after them and checks the error kind and code, and
 * that the target keeps its earlier contents.
 */
#include <cstring>

#include "rpcem/serial.h"
#include "rpcem/ucblob.h"
#include "rpcem_testutil.h"

namespace {

// A record with its own Put and Get, the way the event records are.
struct Rec {
    std::int32_t id = 0;
    std::string name;
    virtual ~Rec() = default;
    // Writes id then name; RecordVectorIsCountThenEachRecordsFields expects exactly these two
    // items per element.
    virtual CRpcContainer& Put(CRpcContainer& c) { return c.Put(id).Put(name); }
    virtual CRpcContainer& Get(CRpcContainer& c) { return c.Get(id).Get(name); }
};

struct UserRecord {
    // A plain 48-byte record handled as raw bytes by ucSimple; the size is asserted because the
    // tests expect 48 on the wire.
    char bytes[48];
};
static_assert(sizeof(UserRecord) == 48);

// The registrations a deliverable makes at load.
CRpcSerialFor<ucVector<std::string>> g_vs;
// These registrations cover the whole file; ucVector<float> has none, which
// RoundTripOfEachVectorFamily relies on.
CRpcSerialFor<ucVector<std::int32_t>> g_vl;
CRpcSerialFor<ucVector<double>> g_vd;
CRpcSerialFor<ucVector<short>> g_vh;
CRpcSerialFor<ucVector<bool>> g_vb;
CRpcSerialFor<ucVector<std::uint64_t>> g_vu;
CRpcSerialFor<ucBLOBrpc> g_blob;
CRpcSerialFor<Rec> g_rec;
CRpcSerialFor<ucVector<Rec>> g_vrec;
CRpcSerialFor<ucSimple<UserRecord>> g_simple;
CRpcSerialFor<ucVector<ucSimple<UserRecord>>> g_vsimple;

// Every saved container starts with these four bytes, so expected outputs are written as kMagic
// plus the rest.
const Bytes kMagic = Hex("77 55 BC CB");

TEST(RpcemSerial, EmptyVectorIsOnlyItsCount)
{
    CRpcContainer c;
    // An empty vector is still one item, its count, with no array after it.
    c.Put(ucVector<std::int32_t>());
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("01 00 00 00 08 00 00 00 00"));
}

TEST(RpcemSerial, VectorOfPlainValuesIsCountAndOneArray)
{
    CRpcContainer c;
    c.Put(ucVector<short>{1, -1});
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("02 00 00 00 08 02 00 00 00 85 02 00 00 00 01 00 FF FF"));
}

TEST(RpcemSerial, BoolVectorIsCountAndRawBytes)
{
    CRpcContainer c;
    c.Put(ucVector<bool>{true, false, true});
    // For bool the values go as a block of raw bytes rather than a typed array, and they read back
    // unchanged.
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("02 00 00 00 08 03 00 00 00 C1 01 00 00 00 03 00 00 00 01 00 01"));
    ucVector<bool> back;
    c.Get(back);
    EXPECT_EQ(back, (ucVector<bool>{true, false, true}));
}

TEST(RpcemSerial, RecordVectorIsCountThenEachRecordsFields)
{
    // The saved form is the count followed by each record's own id and name items, so the item
    // count grows with the elements.
    ucVector<Rec> v(2);
    v[0].id = 1;
    v[0].name = "a";
    v[1].id = 2;
    v[1].name = "bc";
    CRpcContainer c;
    c.Put(v);
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("05 00 00 00 08 02 00 00 00"
                                         " 07 01 00 00 00 42 01 00 00 00 61"
                                         " 07 02 00 00 00 C2 01 00 00 00 02 00 00 00 62 63"));
    ucVector<Rec> back;
    c.Get(back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].id, 2);
    EXPECT_EQ(back[1].name, "bc");
}

template <class V>
void ExpectRoundTrip(const V& value)
{
    CRpcContainer c;
    c.Put(value);
    const CRpcContainer copy = LoadBytes(SaveBytes(c));
    CRpcContainer in(copy);
    V back{};
    in.Get(back);
    EXPECT_EQ(back, value);
    EXPECT_TRUE(in.empty());
}

TEST(RpcemSerial, RoundTripOfEachVectorFamily)
{
    // Covers an empty string, non-ASCII UTF-8 text, and empty vectors of short and bool.
    ExpectRoundTrip(ucVector<std::string>{"", "one", "два"});
    ExpectRoundTrip(ucVector<std::int32_t>{-5, 0, 2147483647});
    ExpectRoundTrip(ucVector<double>{0.25, -1e300});
    ExpectRoundTrip(ucVector<short>{});
    ExpectRoundTrip(ucVector<bool>{});
    ExpectRoundTrip(ucVector<std::uint64_t>{~0ull, 1});
    // A vector type without a registration is a type outside the table.
    CRpcContainer c;
    // A float vector has no registration, so the put is refused with 506 like any unknown type.
    EXPECT_EQ(Thrown([&] { c.Put(ucVector<float>{1.0f}); }).GetCode(), 506);
}

TEST(RpcemSerial, SimpleRecordRoundTripAndForeignSize)
{
    ucSimple<UserRecord> s;
    for (int i = 0; i < 48; ++i)
        s.value.bytes[i] = static_cast<char>(i);
    CRpcContainer c;
    c.Put(s);
    const Bytes bytes = SaveBytes(c);
    // Only the leading 20 bytes are fixed here; the rest are the record bytes themselves, checked
    // by the round trip below.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 20),
              kMagic + Hex("02 00 00 00 08 30 00 00 00 41 30 00 00 00 00 01"));
    ucSimple<UserRecord> back;
    CRpcContainer in = LoadBytes(bytes);
    in.Get(back);
    EXPECT_EQ(std::memcmp(back.value.bytes, s.value.bytes, 48), 0);

    // A sender whose record is not 48 bytes: the record is left unread.
    CRpcContainer other;
    const std::uint32_t size = 40;
    // A record size of 40 does not match sizeof(UserRecord). Get consumes the size item, leaves
    // the record untouched and leaves the 40-byte block as the one remaining item.
    other.Put(size);
    other.PutBytes(s.value.bytes, 40, 1);
    ucSimple<UserRecord> untouched;
    untouched.value.bytes[0] = 'k';
    other.Get(untouched);
    EXPECT_EQ(untouched.value.bytes[0], 'k');
    EXPECT_EQ(other.size(), 1u);
}

TEST(RpcemSerial, SimpleRecordVector)
{
    ucVector<ucSimple<UserRecord>> v(2);
    v[0].value.bytes[0] = 'a';
    v[1].value.bytes[47] = 'z';
    CRpcContainer c;
    c.Put(v);
    // Three items: two leading ones, then both records as one block whose element size is 48 and
    // count 2.
    EXPECT_EQ(c.size(), 3u);
    std::int32_t tag, size, count;
    c.pop_front();
    c.pop_front();
    c.PeekFront(tag, size, count);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(count, 2);

    // A fresh container is used because c was partly consumed above.
    CRpcContainer again;
    again.Put(v);
    ucVector<ucSimple<UserRecord>> back;
    again.Get(back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].value.bytes[0], 'a');
    EXPECT_EQ(back[1].value.bytes[47], 'z');
}

// Counts from the wire are checked against what follows before anything
// is allocated for them; a failed read leaves the target as it was.
TEST(RpcemSerial, HostileCountsFailWithoutHugeAllocationsOrHalfFilledTargets)
{
    // huge has no room for any data after it; big is just below the largest positive 32-bit value,
    // so trusting it would mean an enormous allocation.
    const std::uint32_t huge = 0xFFFFFFFFu;
    const std::uint32_t big = 0x7FFFFFF0u;
    const struct {
        const char* name;
        std::function<void(CRpcContainer&)> fill;
        std::function<void(CRpcContainer&)> read;
        int code;
    } cases[] = {
        {"plain vector, count with no array", [&](CRpcContainer& c) { c.Put(huge); },
         [](CRpcContainer& c) {
             ucVector<std::int32_t> v{1, 2};
             try {
                 c.Get(v);
             } catch (...) {
                 // The target must still hold its old elements when Get throws; rethrowing passes
                 // the exception on to the Thrown check below.
                 EXPECT_EQ(v, (ucVector<std::int32_t>{1, 2}));
                 throw;
             }
         },
         503},
        {"plain vector, array shorter than count",
         [&](CRpcContainer& c) {
             const std::int32_t two[2] = {1, 2};
             c.Put(big).PutArray(two, 2);
         },
         [](CRpcContainer& c) {
             ucVector<std::int32_t> v;
             c.Get(v);
         },
         505},
        {"string vector, count beyond the values", [&](CRpcContainer& c) { c.Put(huge).Put(std::string("a")); },
         [](CRpcContainer& c) {
             ucVector<std::string> v{"kept"};
             try {
                 c.Get(v);
             } catch (...) {
                 EXPECT_EQ(v, (ucVector<std::string>{"kept"}));
                 throw;
             }
         },
         503},
        {"bool vector, block shorter than count",
         [&](CRpcContainer& c) {
             c.Put(big);
             c.PutBytes("\x01", 1, 1);
         },
         [](CRpcContainer& c) {
             ucVector<bool> v;
             c.Get(v);
         },
         505},
        {"record vector, foreign record size",
         [&](CRpcContainer& c) {
             const std::uint32_t size = 40;
             // A record size of 40 where 48 is expected fails the whole vector read, and v keeps
             // its one element.
             c.Put(big).Put(size);
         },
         [](CRpcContainer& c) {
             ucVector<ucSimple<UserRecord>> v(1);
             try {
                 c.Get(v);
             } catch (...) {
                 EXPECT_EQ(v.size(), 1u);
                 throw;
             }
         },
         505},
        {"record vector, block shorter than count",
         [&](CRpcContainer& c) {
             const std::uint32_t size = 48;
             const UserRecord r{};
             c.Put(big).Put(size);
             c.PutBytes(&r, 48, 1);
         },
         [](CRpcContainer& c) {
             ucVector<ucSimple<UserRecord>> v;
             c.Get(v);
         },
         505},
        {"blob, length with no bytes", [&](CRpcContainer& c) { c.Put(huge); },
         [](CRpcContainer& c) {
             ucBLOBrpc b(3, "abc");
             try {
                 c.Get(b);
             } catch (...) {
                 // The blob keeps its earlier length and bytes.
                 EXPECT_EQ(b.ToString(), "{BLOB Length 3 : 0x61, 0x62, 0x63}");
                 throw;
             }
         },
         503},
        {"blob, bytes shorter than length",
         [&](CRpcContainer& c) {
             c.Put(big);
             const unsigned char one = 1;
             c.PutArray(&one, 1);
         },
         [](CRpcContainer& c) {
             ucBLOBrpc b;
             c.Get(b);
         },
         505},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CRpcContainer c;
        tc.fill(c);
        // Each case's items go through the byte form first, so the reader meets them as they would
        // arrive from another process.
        CRpcContainer wire = LoadBytes(SaveBytes(c));
        const CUsrvLiteEx e = Thrown([&] { tc.read(wire); });
        // Every one of these failures is kind 2; only the code differs.
        EXPECT_EQ(e.GetType(), 2);
        EXPECT_EQ(e.GetCode(), tc.code);
    }
}

TEST(RpcemSerial, ExceptionContainerFormRoundTrip)
{
    // The arguments are kind, code, extra text, line, file, argument list and function, as the
    // getters below confirm.
    CUsrvLiteEx e(3, -1003, "extra words", 42, "dbyname\\session", {"a", "", "c"}, "ucSession::Login");
    // A trace frame is added so the test can show that it is not saved.
    e.AddTrace(nullptr, "frame", "not sent");
    CRpcContainer c;
    e.Save(c);
    // kind, code, line, file, function, argument count, 3 arguments, has
    // extra (a registered bool would go through its serialiser), extra.
    EXPECT_EQ(c.size(), 11u);
    CRpcContainer wire = LoadBytes(SaveBytes(c));
    CUsrvLiteEx back;
    back.Load(wire);
    EXPECT_EQ(back.GetType(), 3);
    EXPECT_EQ(back.GetCode(), -1003);
    EXPECT_EQ(back.GetLine(), 42);
    EXPECT_EQ(back.GetFile(), "dbyname\\session");
    EXPECT_EQ(back.GetFunction(), "ucSession::Login");
    EXPECT_EQ(back.GetArguments(), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_TRUE(back.HasExtraText());
    EXPECT_STREQ(back.GetExtraText(), "extra words");
    EXPECT_TRUE(back.GetTrace().empty()); // the trace does not travel
}

TEST(RpcemSerial, ExceptionLoadFailureLeavesItUnchanged)
{
    CRpcContainer shortened;
    shortened.Put(std::int32_t{2}).Put(std::int32_t{5}); // kind and code, then nothing
    CUsrvLiteEx target(4, 1, 1, "f", "g");
    // Load fails after the two items, and the target keeps its kind and function, so nothing is
    // assigned on failure.
    EXPECT_EQ(Thrown([&] { target.Load(shortened); }).GetCode(), 503);
    EXPECT_EQ(target.GetType(), 4);
    EXPECT_EQ(target.GetFunction(), "g");

    CRpcContainer hostile;
    hostile.Put(std::int32_t{2}).Put(std::int32_t{5}).Put(std::int32_t{1});
    hostile.Put(std::string("f")).Put(std::string("g")).Put(0xFFFFFFFFu);
    // Line, file and function are present, but the argument count 0xFFFFFFFF has nothing behind
    // it; the load fails with 503 and the target stays unchanged.
    EXPECT_EQ(Thrown([&] { target.Load(hostile); }).GetCode(), 503);
    EXPECT_EQ(target.GetType(), 4);
}

} // namespace
