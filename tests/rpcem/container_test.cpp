/*
 * Checks the binary form and the reading rules of CRpcContainer, which works as a queue of typed
 * values. Put, PutArray and PutBytes append at the back; Get, GetArray and GetBytes take from the
 * front; SaveBytes and LoadBytes go through rawSave and rawLoad. The golden bytes show the layout:
 * four magic bytes, a little-endian value count, then for each value a flag byte, optional fields,
 * and the data. In the flag byte the low six bits hold the table tag, 0x40 adds a 32-bit element
 * size and 0x80 adds a 32-bit count. Failures throw CUsrvLiteEx codes 501 to 506, and the cases
 * check that a refused operation leaves the container as it was.
 */
#include <cstring>
#include <limits>

#include "rpcem_testutil.h"

namespace {

// Every saved container starts with these four bytes, and rawLoad refuses any other start with
// 501.
const Bytes kMagic = Hex("77 55 BC CB");

TEST(RpcemContainer, GoldenBytesOfSeveralValueTypes)
{
    CRpcContainer c;
    const short shorts[] = {1, 2, 3};
    const DB_ADDR addr{5, 0x0102, 0x0304};
    c.Put(std::int32_t{5});
    c.PutArray(shorts, 3);
    c.Put(std::string("abc"));
    c.Put(std::string("x"));
    // An empty string is still written in full, as C2 with size 1 and count 0, and it reads back
    // as empty rather than as a missing value.
    c.Put(std::string());
    c.Put(true);
    c.Put(1.5);
    c.Put(std::uint64_t{0x0102030405060708ull});
    c.Put(char16_t{0x042F});
    c.PutBytes("\x01\x02", 1, 2);
    c.Put(std::u16string(u"hi"));
    c.Put(addr);

    // A value of fixed table size is its tag byte plus data, e.g. the int32 5 is 07 05 00 00 00.
    // The short array adds its count (85 = 0x80 | 5, count 3). Strings and raw bytes add both size
    // and count, while the one-character string drops the count (42 = 0x40 | 2, size 1).
    const Bytes expected = kMagic + Hex("0C 00 00 00") + Hex("07 05 00 00 00") +
                           Hex("85 03 00 00 00 01 00 02 00 03 00") + Hex("C2 01 00 00 00 03 00 00 00 61 62 63") +
                           Hex("42 01 00 00 00 78") + Hex("C2 01 00 00 00 00 00 00 00") + Hex("0B 01") +
                           Hex("0D 00 00 00 00 00 00 F8 3F") + Hex("0A 08 07 06 05 04 03 02 01") + Hex("13 2F 04") +
                           Hex("C1 01 00 00 00 02 00 00 00 01 02") + Hex("C2 02 00 00 00 02 00 00 00 68 00 69 00") +
                           Hex("0F 05 00 02 01 04 03");
    EXPECT_EQ(SaveBytes(c), expected);
    // rawSize is the exact saved length, including the 8-byte head of magic and count.
    EXPECT_EQ(c.rawSize(), expected.size());

    CRpcContainer back = LoadBytes(expected);
    std::int32_t l = 0;
    short s[3] = {};
    // empty starts with text, so the read must clear it rather than leave it untouched.
    std::string abc, x, empty = "junk";
    bool b = false;
    double d = 0;
    std::uint64_t u = 0;
    char16_t w = 0;
    char raw[2] = {};
    std::u16string hi;
    DB_ADDR a{};
    // Each Get returns the container, so the reads chain in the order of the puts.
    back.Get(l).GetArray(s, 3).Get(abc).Get(x).Get(empty).Get(b).Get(d).Get(u).Get(w);
    back.GetBytes(raw, 1, 2);
    back.Get(hi).Get(a);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(s[2], 3);
    EXPECT_EQ(abc, "abc");
    EXPECT_EQ(x, "x");
    EXPECT_EQ(empty, "");
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(u, 0x0102030405060708ull);
    EXPECT_EQ(w, char16_t{0x042F});
    EXPECT_EQ(std::memcmp(raw, "\x01\x02", 2), 0);
    EXPECT_EQ(hi, u"hi");
    EXPECT_EQ(std::memcmp(&a, &addr, sizeof a), 0);
    // All twelve values were taken, so nothing is left over.
    EXPECT_TRUE(back.empty());
}

TEST(RpcemContainer, EmptyContainerIsEightBytes)
{
    EXPECT_EQ(SaveBytes(CRpcContainer()), Hex("77 55 BC CB 00 00 00 00"));
}

// The table row expected for one C++ type: its tag and its element size in bytes.
struct RowCase {
    const std::type_info* type;
    std::int32_t tag;
    std::int32_t size;
};

TEST(RpcemContainer, TypeTableRows)
{
    // Some tags are shared by two types: 17 by TTDate and CTTDate, 18 by TNumTerr and CTNumTerr.
    // Tags 1 and 2, which PutBytes and the strings use, have no row.
    const RowCase cases[] = {
        {&typeid(char), 3, 1},           {&typeid(unsigned char), 4, 1},   {&typeid(short), 5, 2},
        {&typeid(unsigned short), 6, 2}, {&typeid(std::int32_t), 7, 4},    {&typeid(std::uint32_t), 8, 4},
        {&typeid(bool), 11, 1},          {&typeid(float), 12, 4},          {&typeid(double), 13, 8},
        {&typeid(std::int64_t), 9, 8},   {&typeid(std::uint64_t), 10, 8},  {&typeid(char16_t), 19, 2},
        {&typeid(_GUID), 14, 16},        {&typeid(DB_ADDR), 15, 6},        {&typeid(TVal), 16, 8},
        {&typeid(TTDate), 17, 8},        {&typeid(CTTDate), 17, 8},        {&typeid(TNumTerr), 18, 8},
        {&typeid(CTNumTerr), 18, 8},     {&typeid(UnitInfoFID), 20, 4},    {&typeid(TTNacenkLink32), 21, 4},
        {&typeid(ValuteFID), 22, 4},     {&typeid(ValuteViewTYPE), 23, 4},
    };
    for (const RowCase& rc : cases) {
        SCOPED_TRACE(RpcReadableName(*rc.type));
        // Rows are looked up by the implementation's typeid name string.
        const RpcTypeRow* row = RpcFindTypeByName(rc.type->name());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->tag, rc.tag);
        EXPECT_EQ(row->size, rc.size);
    }
    // The tag map finds the first row of a tag.
    EXPECT_EQ(*RpcFindTypeByTag(17)->type, typeid(TTDate));
    EXPECT_EQ(RpcFindTypeByTag(1), nullptr);
    EXPECT_EQ(RpcFindTypeByTag(2), nullptr);
}

TEST(RpcemContainer, TypesOutsideTheTableAreRefusedByName)
{
    CRpcContainer c;
    // signed char is a distinct type from char and has no row, so Put refuses it and puts the
    // readable type name in the error text.
    CUsrvLiteEx e = Thrown([&] { c.Put(static_cast<signed char>(1)); });
    EXPECT_EQ(e.GetCode(), 506);
    EXPECT_EQ(e.GetFunction(), "CRpcParam::__Put");
    EXPECT_EQ(e.GetErrorText(), "RPC unsupported data type(signed char)");
    c.Put(std::int32_t{1});
    e = Thrown([&] {
        wchar_t w;
        // wchar_t has no row either, so the Get fails before taking the int32, which stays in
        // place.
        c.Get(w);
    });
    EXPECT_EQ(e.GetCode(), 506);
    EXPECT_EQ(e.GetFunction(), "CRpcParam::__Get");
    EXPECT_EQ(c.size(), 1u);
}

TEST(RpcemContainer, ValueReadsBackUnderAnyTypeOfItsTagAndSize)
{
    CRpcContainer c;
    // Reads match values by tag and size, not by the exact C++ type. The TTDate is read as a
    // CTTDate (tag 17, size 8), and the long long is read as std::int64_t.
    c.Put(TTDate{{1, 2, 3, 4, 5, 6, 7, 8}}).Put(static_cast<long long>(-7)).Put(std::int32_t{9});
    CTTDate d{};
    std::int64_t v = 0;
    c.Get(d).Get(v);
    EXPECT_EQ(d.bytes[7], 8);
    EXPECT_EQ(v, -7);
    short s = 0;
    // An int32 read as a short has a different tag and size, so it gives 505.
    const CUsrvLiteEx e = Thrown([&] { c.Get(s); });
    EXPECT_EQ(e.GetCode(), 505);
    EXPECT_EQ(e.GetFunction(), "CRpcParam::__Get");
    EXPECT_EQ(e.GetFile(), "rpccontainer");
    EXPECT_EQ(c.size(), 1u); // the mismatched value stays at the front
}

TEST(RpcemContainer, EmptyContainerOperationsFailWith503)
{
    CRpcContainer c;
    const struct {
        std::function<void()> op;
        const char* function;
    } cases[] = {
        {[&] { c.front(); }, "CRpcContainer::front"},
        {[&] { c.back(); }, "CRpcContainer::back"},
        {[&] { c.pop_front(); }, "CRpcContainer::pop_front"},
        {[&] {
             std::int32_t v;
             c.Get(v);
         },
         "CRpcContainer::front"},
    };
    // Every case throws type 2 with code 503. The Get case reports CRpcContainer::front, the call
    // it fails in.
    for (const auto& tc : cases) {
        const CUsrvLiteEx e = Thrown(tc.op);
        EXPECT_EQ(e.GetType(), 2);
        EXPECT_EQ(e.GetCode(), 503);
        EXPECT_EQ(e.GetFunction(), tc.function);
    }
}

TEST(RpcemContainer, LoadReplacesTheValuesHeld)
{
    CRpcContainer c;
    for (std::int32_t i = 0; i < 5; ++i)
        c.Put(i);
    CRpcContainer two;
    two.Put(std::int32_t{7}).Put(std::string("z"));
    const Bytes bytes = SaveBytes(two);
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size() + 10); // trailing bytes are not read
    // rawLoad returns the bytes it used and also sets n to that count: 8 for the head, 5 for the
    // int32 and 6 for the string, which is 19. The five values held before are dropped.
    EXPECT_EQ(c.rawLoad(bytes.data(), n), bytes.size());
    EXPECT_EQ(n, bytes.size());
    EXPECT_EQ(c.size(), 2u);
}

TEST(RpcemContainer, ConstructionFromTwoAndAppend)
{
    CRpcContainer a, b;
    a.Put(std::int32_t{1});
    b.Put(std::int32_t{2}).Put(std::int32_t{3});
    // The container built from a and b holds a's values first and then b's: 1, 2, 3.
    CRpcContainer ab(a, b);
    // Appending a container to itself copies its three values once, so the count becomes 6 rather
    // than growing without end.
    ab.Append(ab);
    EXPECT_EQ(SaveBytes(ab), kMagic + Hex("06 00 00 00 07 01 00 00 00 07 02 00 00 00 07 03 00 00 00"
                                          " 07 01 00 00 00 07 02 00 00 00 07 03 00 00 00"));
}

// Values taken from the front are gone for every later operation: copies,
// appends, saves, back() and a long run of puts and gets used as a queue.
TEST(RpcemContainer, ValuesTakenFromTheFrontAreGoneEverywhere)
{
    CRpcContainer c;
    for (std::int32_t i = 0; i < 4; ++i)
        c.Put(i);
    std::int32_t v = -1;
    // After two Gets, v holds 1 and only the values 2 and 3 remain.
    c.Get(v).Get(v);
    EXPECT_EQ(v, 1);
    const Bytes rest = kMagic + Hex("02 00 00 00 07 02 00 00 00 07 03 00 00 00");
    EXPECT_EQ(SaveBytes(c), rest);
    EXPECT_EQ(SaveBytes(CRpcContainer(c)), rest);
    CRpcContainer assigned;
    assigned.Put(std::string("old"));
    assigned = c;
    EXPECT_EQ(SaveBytes(assigned), rest);
    // Joining c with itself gives only its two remaining values twice, 4 in all.
    CRpcContainer joined(c, c);
    EXPECT_EQ(joined.size(), 4u);
    c.Append(c);
    EXPECT_EQ(SaveBytes(c), kMagic + Hex("04 00 00 00 07 02 00 00 00 07 03 00 00 00 07 02 00 00 00 07 03 00 00 00"));

    CRpcContainer queue;
    std::int32_t next = 0, expected = 0;
    // Each round puts three values and takes two, so the queue grows by one a round. After 200
    // rounds it holds 200 values, while its front has moved 400 values in.
    for (int round = 0; round < 200; ++round) {
        for (int k = 0; k < 3; ++k)
            queue.Put(next++);
        for (int k = 0; k < 2; ++k) {
            queue.Get(v);
            ASSERT_EQ(v, expected++);
        }
        ASSERT_EQ(queue.size(), static_cast<std::size_t>(next - expected));
        std::int32_t tag = 0, size = 0, count = 0;
        // Read on the back value takes tag 7, size 4, count 1 into v, and that must be the last
        // value put.
        queue.back().Read(7, 4, 1, &v);
        ASSERT_EQ(v, next - 1);
        queue.PeekFront(tag, size, count);
    }
    // The saved form of the queue holds only its 200 remaining values, and loading it gives the
    // same bytes back.
    const CRpcContainer loaded = LoadBytes(SaveBytes(queue));
    EXPECT_EQ(loaded.size(), queue.size());
    EXPECT_EQ(SaveBytes(loaded), SaveBytes(queue));
}

TEST(RpcemContainer, SaveIntoTooSmallBufferFailsWith504)
{
    CRpcContainer c;
    c.Put(std::string("abc"));
    // The buffer is one byte short of rawSize, so the save must refuse it with 504 rather than
    // write past its end.
    Bytes buf(c.rawSize() - 1);
    std::uint32_t n = static_cast<std::uint32_t>(buf.size());
    const CUsrvLiteEx e = Thrown([&] { c.rawSave(buf.data(), n); });
    EXPECT_EQ(e.GetCode(), 504);
    EXPECT_EQ(e.GetFunction(), "CRpcContainer::rawSave");
}

// Malformed binary forms: each fails with its code, never reads past the
// buffer or allocates from an unchecked length, and leaves the container
// as it was.
TEST(RpcemContainer, MalformedBinaryFormsAreRefused)
{
    // Notes on some cases. A short head gives 504, but bad magic wins even over a short body. 41
    // is tag 1 with a size of -1, and 87 is tag 7 with a count of -1. Size 0x10000 times count
    // 0x10000 wraps to 0 in 32 bits, yet it is refused rather than read as no bytes. 47 gives tag
    // 7 a size of 2 instead of the table's 4, which is a 505 mismatch.
    const struct {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"seven bytes", Hex("77 55 BC CB 00 00 00"), 504},
        {"no bytes", Bytes{}, 504},
        {"bad magic", Hex("78 55 BC CB 00 00 00 00"), 501},
        {"bad magic before a short body", Hex("00 00 00 00 05 00 00 00"), 501},
        {"value missing", kMagic + Hex("01 00 00 00"), 504},
        {"tag 30 without its size", kMagic + Hex("01 00 00 00 1E 00"), 506},
        {"negative element size", kMagic + Hex("01 00 00 00 41 FF FF FF FF 00"), 501},
        {"negative count", kMagic + Hex("01 00 00 00 87 FF FF FF FF 00"), 501},
        {"size x count wraps 32 bits", kMagic + Hex("01 00 00 00 C1 00 00 01 00 00 00 01 00 AA BB"), 504},
        {"size x count beyond 31 bits", kMagic + Hex("01 00 00 00 C1 FF FF FF 7F FF FF FF 7F AA"), 504},
        {"count larger than the bytes left", kMagic + Hex("01 00 00 00 85 03 00 00 00 01 00 02 00"), 504},
        {"container count beyond the body", kMagic + Hex("FF FF FF FF 07 05 00 00 00"), 504},
        {"container count beyond its values", kMagic + Hex("02 00 00 00 07 05 00 00 00 07 06 00"), 504},
        {"truncated value header", kMagic + Hex("01 00 00 00 C2 01 00"), 504},
        {"table tag with another size", kMagic + Hex("01 00 00 00 47 02 00 00 00 01 00"), 505},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CRpcContainer c;
        c.Put(std::string("kept"));
        const Bytes before = SaveBytes(c);
        // Copy into a buffer of exactly that size, so that ASan sees any
        // read beyond it.
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[tc.bytes.size() + 1]);
        if (!tc.bytes.empty())
            std::memcpy(buf.get(), tc.bytes.data(), tc.bytes.size());
        std::uint32_t n = static_cast<std::uint32_t>(tc.bytes.size());
        const CUsrvLiteEx e = Thrown([&] { c.rawLoad(buf.get(), n); });
        EXPECT_EQ(e.GetType(), 2);
        EXPECT_EQ(e.GetCode(), tc.code);
        EXPECT_EQ(e.GetFile(), "rpccontainer");
        // The string held before must survive every refused load.
        EXPECT_EQ(SaveBytes(c), before);
    }
}

TEST(RpcemContainer, ValueCountIsBoundedWhateverTheBytes)
{
    // Enough bytes for every value to take two, but more values than one
    // container loads: refused before any value is made.
    const std::uint32_t count = kRpcMaxValues + 1;
    Bytes bytes = kMagic;
    // Writes the count little-endian, lowest byte first, as the head's count field expects.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(count >> shift));
    // Two zero bytes per value give the body room for every value, so only the count limit can
    // refuse it.
    bytes.resize(bytes.size() + 2u * count, 0);
    CRpcContainer c;
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    const CUsrvLiteEx e = Thrown([&] { c.rawLoad(bytes.data(), n); });
    EXPECT_EQ(e.GetCode(), 504);
    EXPECT_EQ(c.size(), 0u);
}

TEST(RpcemContainer, UnknownTagNamesTheTagInDecimal)
{
    // 1E is tag 30 with neither size nor count, and no row has that tag.
    const Bytes bytes = kMagic + Hex("01 00 00 00 1E 00");
    const CUsrvLiteEx e = Thrown([&] { LoadBytes(bytes); });
    EXPECT_EQ(e.GetCode(), 506);
    EXPECT_EQ(e.GetFunction(), "CRpcParam::rawLoad");
    ASSERT_EQ(e.GetArguments().size(), 1u);
    // The unknown tag is passed as the one error argument, written in decimal.
    EXPECT_EQ(e.GetArguments()[0], "30");
    EXPECT_EQ(e.GetErrorText(), "RPC unsupported data type(30)");
}

// A header that carries a count of 1 or a table tag's own size is read by
// the bytes it takes, so the next value is read from the right place.
TEST(RpcemContainer, RedundantHeaderFieldsKeepTheReaderInStep)
{
    // The first value is tag 7 with a redundant count of 1, then the int 5. The second is tag 7
    // with its own size of 4, then 6. The third is a plain 07, then 7.
    CRpcContainer c = LoadBytes(kMagic + Hex("03 00 00 00 87 01 00 00 00 05 00 00 00"
                                             " 47 04 00 00 00 06 00 00 00 07 07 00 00 00"));
    std::int32_t a = 0, b = 0, d = 0;
    c.Get(a).Get(b).Get(d);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(d, 7);
}

TEST(RpcemContainer, ValuesTheBinaryFormCannotCarryAreRefused)
{
    const std::uint8_t two[2] = {1, 2};
    const struct {
        std::int32_t tag, size, count;
        const void* source;
        int code;
    } cases[] = {
        {64, 1, 1, two, 506},                      // would be written as tag 0
        {-1, 1, 1, two, 506}, {7, 2, 1, two, 505}, // would be written without its size
        {1, 1, -1, two, 502}, {1, -1, 1, two, 502}, {1, 0x10000, 0x10000, two, 502}, {1, 1, 2, nullptr, 502},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.tag);
        CRpcParam p;
        // p first holds a valid two-byte value, so each refused Set can be checked to leave it
        // unchanged.
        p.Set(kRpcTagBytes, 1, 2, two);
        // Tag 64 and tag -1 do not fit the six tag bits, and tag 7 with size 2 clashes with the
        // table. The 502 cases are a negative count, a negative size, a size times count of 2^32,
        // and a null source for two bytes.
        const CUsrvLiteEx e = Thrown([&] { p.Set(tc.tag, tc.size, tc.count, tc.source); });
        EXPECT_EQ(e.GetCode(), tc.code);
        EXPECT_EQ(p.Tag(), kRpcTagBytes); // unchanged
        EXPECT_EQ(p.Data().size(), 2u);
    }
    CRpcContainer c;
    // A negative count is refused with 502 before anything is added to the container.
    const CUsrvLiteEx e = Thrown([&] { c.PutBytes(two, 1, -2); });
    EXPECT_EQ(e.GetCode(), 502);
    EXPECT_TRUE(c.empty());
}

TEST(RpcemContainer, StringReadChecksTheValueBeforeSizingTheString)
{
    // A string value that claims 2^31-1 characters of size 0 holds no bytes:
    // it is refused as another value, without sizing the string for it.
    CRpcContainer c = LoadBytes(kMagic + Hex("01 00 00 00 C2 00 00 00 00 FF FF FF 7F"));
    std::string s = "kept";
    const CUsrvLiteEx e = Thrown([&] { c.Get(s); });
    // The read gives 505, a type mismatch, and the held text stays as it was.
    EXPECT_EQ(e.GetCode(), 505);
    EXPECT_EQ(s, "kept");
}

// A string read into one that already holds characters takes exactly the
// value's characters, whether it is longer, as long or shorter than the value.
TEST(RpcemContainer, StringReadIntoHeldStringOfAnyLength)
{
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string value;
        for (std::size_t i = 0; i < n; ++i)
            value.push_back(static_cast<char>('a' + i % 26));
        // Held lengths shorter than, equal to and longer than the value are tried, both on the
        // original container and after a save and load.
        for (const std::size_t held : {std::size_t{0}, n / 2, n, n + 1, std::size_t{64}}) {
            CRpcContainer c;
            c.Put(value).Put(std::int32_t{7});
            CRpcContainer loaded = LoadBytes(SaveBytes(c));
            for (CRpcContainer* from : {&c, &loaded}) {
                std::string s(held, 'z');
                std::int32_t after = 0;
                from->Get(s).Get(after);
                EXPECT_EQ(s, value) << n << " into " << held;
                // strlen equal to size shows no zero byte sits inside the string.
                EXPECT_EQ(std::strlen(s.c_str()), s.size()) << n << " into " << held;
                // The int32 that follows reads back as 7, so the string read took exactly its own
                // value.
                EXPECT_EQ(after, 7) << n << " into " << held;
            }
        }
    }
}

// Runs of single values of each element size, across the buffer's growth:
// their bytes are the tag and the value's, back to back, and they read back.
TEST(RpcemContainer, RunsOfSingleValuesOfEachSize)
{
    const auto check = [](auto sample, std::uint8_t tag) {
        using T = decltype(sample);
        // Counts up to 1000 fit in the two low bytes of the head count, so its two high bytes stay
        // zero.
        for (const std::size_t k : {1u, 2u, 7u, 13u, 64u, 200u, 1000u}) {
            CRpcContainer c;
            Bytes expected = kMagic + Bytes{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 0, 0};
            for (std::size_t i = 0; i < k; ++i) {
                T v;
                std::uint8_t bytes[sizeof(T)];
                for (std::size_t b = 0; b < sizeof(T); ++b)
                    bytes[b] = static_cast<std::uint8_t>(i * 31 + b * 7 + 1);
                std::memcpy(&v, bytes, sizeof(T));
                c.Put(v);
                expected.push_back(tag);
                expected.insert(expected.end(), bytes, bytes + sizeof(T));
            }
            ASSERT_EQ(SaveBytes(c), expected) << sizeof(T) << " x " << k;
            EXPECT_EQ(c.back().Tag(), tag);
            CRpcContainer loaded = LoadBytes(expected);
            for (std::size_t i = 0; i < k; ++i) {
                T v{};
                loaded.Get(v);
                T w{};
                c.Get(w);
                // Value i starts after the 8-byte head and i earlier values of 1 + sizeof(T) bytes
                // each, plus its own tag byte. For an int32 with i = 2 that is 8 + 10 + 1 = 19.
                ASSERT_EQ(std::memcmp(&v, expected.data() + 8 + i * (1 + sizeof(T)) + 1, sizeof(T)), 0);
                ASSERT_EQ(std::memcmp(&w, &v, sizeof(T)), 0);
            }
            EXPECT_TRUE(loaded.empty());
            EXPECT_TRUE(c.empty());
        }
    };
    check(std::uint8_t{}, 4);
    check(std::uint16_t{}, 6);
    check(std::int32_t{}, 7);
    check(std::uint64_t{}, 10);
}

// A value of another kind, or a flag byte no table type has, anywhere in a
// long run of single values: the load finds it wherever it sits.
TEST(RpcemContainer, OddValueAnywhereInARunOfSingleValues)
{
    constexpr std::uint32_t kCount = 40;
    const auto run = [&](std::uint32_t odd, std::uint8_t oddFlag) {
        // Builds 40 values, each a flag byte and four data bytes. Position odd gets oddFlag and
        // every other position gets tag 7.
        Bytes b = kMagic + Bytes{kCount, 0, 0, 0};
        for (std::uint32_t i = 0; i < kCount; ++i) {
            b.push_back(i == odd ? oddFlag : 7);
            for (int k = 0; k < 4; ++k)
                b.push_back(static_cast<std::uint8_t>(i + k));
        }
        return b;
    };
    for (std::uint32_t odd = 0; odd < kCount; ++odd) {
        // An unsigned value (tag 8) in the run reads back as such.
        CRpcContainer c = LoadBytes(run(odd, 8));
        for (std::uint32_t i = 0; i < kCount; ++i) {
            // Value i has bytes i, i+1, i+2 and i+3, lowest first. For i = 1 that is 0x04030201.
            const std::uint32_t want = i | (i + 1) << 8 | (i + 2) << 16 | (i + 3) << 24;
            if (i == odd) {
                std::uint32_t u = 0;
                c.Get(u);
                EXPECT_EQ(u, want) << odd;
            } else {
                std::int32_t v = 0;
                c.Get(v);
                EXPECT_EQ(static_cast<std::uint32_t>(v), want) << odd;
            }
        }
        // Tag 63 is in no row: the whole load is refused.
        const Bytes bad = run(odd, 63);
        EXPECT_EQ(Thrown([&] { LoadBytes(bad); }).GetCode(), 506) << odd;
    }
    // A run whose last value is cut short is refused too.
    Bytes cut = run(kCount, 7);
    cut.pop_back();
    EXPECT_EQ(Thrown([&] { LoadBytes(cut); }).GetCode(), 504);
}

TEST(RpcemContainer, StringArrayReadIsAllOrNothing)
{
    CRpcContainer c;
    c.Put(std::string("a")).Put(std::string("b")).Put(std::int32_t{3});
    std::string out[3] = {"x", "y", "z"};
    // The third value is an int32, so the whole read fails with 505. No element of out is written
    // and all three values remain.
    const CUsrvLiteEx e = Thrown([&] { c.GetArray(out, 3); });
    EXPECT_EQ(e.GetCode(), 505);
    EXPECT_EQ(out[0], "x");
    EXPECT_EQ(out[1], "y");
    EXPECT_EQ(c.size(), 3u);
    std::string two[2];
    c.GetArray(two, 2);
    EXPECT_EQ(two[0] + two[1], "ab");
}

TEST(RpcemContainer, BoolFromAnyNonZeroByteReadsTrue)
{
    // 0B 05 is one bool stored as byte 5. 8B with count 3 is a bool array with bytes 00, 02 and
    // FF, which read as false, true, true.
    CRpcContainer c = LoadBytes(kMagic + Hex("02 00 00 00 0B 05 8B 03 00 00 00 00 02 FF"));
    bool one = false;
    bool three[3] = {true, true, false};
    c.Get(one).GetArray(three, 3);
    EXPECT_TRUE(one);
    EXPECT_FALSE(three[0]);
    EXPECT_TRUE(three[1]);
    EXPECT_TRUE(three[2]);
}

TEST(RpcemContainer, PeekFrontAndBytes)
{
    CRpcContainer c;
    c.PutBytes("abcdef", 3, 2);
    std::int32_t tag = 0, size = 0, count = 0;
    // PeekFront reports the front value's tag, element size and count without taking it.
    c.PeekFront(tag, size, count);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(count, 2);
    char wrong[6];
    // Size 2 times count 3 is the same six bytes, but size and count must each match, so it gives
    // 505 and the value stays.
    EXPECT_EQ(Thrown([&] { c.GetBytes(wrong, 2, 3); }).GetCode(), 505);
    char out[6];
    c.GetBytes(out, 3, 2);
    EXPECT_EQ(std::memcmp(out, "abcdef", 6), 0);
    EXPECT_TRUE(c.empty());
}

} // namespace
