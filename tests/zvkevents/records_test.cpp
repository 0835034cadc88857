// Event records in the container: the tag sequence of each record, written
// from the field orders, and round trips through the registered forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "evlink9/records.h"

namespace {

// Registers the record forms before each test. TwentyEightFormsInForceOnce shows that registering
// again adds nothing.
class Records : public ::testing::Test {
protected:
    void SetUp() override { RegisterEventRecordSerialisers(); }
};

// "tag:size:count" of each value, in order.
std::string Tags(CRpcContainer c)
{
    std::string out;
    while (!c.empty()) {
        std::int32_t tag, size, count;
        // PeekFront reads the front value's tag, element size and count without removing it, and
        // pop_front then drops that value.
        c.PeekFront(tag, size, count);
        if (!out.empty())
            out += ' ';
        // For example, an empty string gives "2:1:0", a three-letter string gives "2:1:3" and one
        // 32-bit signed value gives "7:4:1".
        out += std::to_string(tag) + ":" + std::to_string(size) + ":" + std::to_string(count);
        c.pop_front();
    }
    return out;
}

template <class T>
std::string TagsOf(const T& record)
{
    CRpcContainer c;
    // The record goes through the form registered for T, so the test sees exactly the values that
    // form writes, in its order.
    RpcSerialiser<T>::Save(c, &record);
    return Tags(c);
}

// Tags: 2 string (count = length), 3 char, 5 short, 7 long, 8 unsigned
// long, 10 unsigned 64-bit, 4 unsigned char array (byte block data).
TEST_F(Records, DefaultRecordsGiveTheFieldOrder)
{
    // A default record writes one value per field in field order. An empty string still writes a
    // value, with count 0.
    EXPECT_EQ(TagsOf(thCodePage{}), "2:1:0 7:4:1");
    EXPECT_EQ(TagsOf(thType{}), "10:8:1 10:8:1 2:1:0 2:1:0");
    EXPECT_EQ(TagsOf(thSource{}), "10:8:1 10:8:1 2:1:0 2:1:0");
    EXPECT_EQ(TagsOf(thCategory{}), "10:8:1 10:8:1 8:4:1 2:1:0 2:1:0");
    EXPECT_EQ(TagsOf(thFamily{}), "2:1:0 10:8:1 2:1:0 7:4:1");
    EXPECT_EQ(TagsOf(thElemWord{}), "2:1:0 7:4:1");
    EXPECT_EQ(TagsOf(thWords{}), "2:1:0 10:8:1 7:4:1");
    // The default message writes nothing for its empty byte block. Compare the filled message
    // below, where "4:1:3" appears after the "8:4:1".
    EXPECT_EQ(TagsOf(thMessage{}), "10:8:1 2:1:0 10:8:1 10:8:1 7:4:1 8:4:1 10:8:1 7:4:1 7:4:1 2:1:0");
    EXPECT_EQ(TagsOf(thPattern{}), "10:8:1 10:8:1 10:8:1 10:8:1 10:8:1 7:4:1 2:1:0 2:1:0 2:1:0 2:1:0 5:2:1 3:1:1 "
                                   "10:8:1 7:4:1 7:4:1 10:8:1 10:8:1 7:4:1");
    EXPECT_EQ(TagsOf(ucsRetMess{}), "10:8:1 5:2:1 10:8:1 2:1:0 2:1:0 3:1:1 7:4:1");
}

TEST_F(Records, FilledRecordsAndVectors)
{
    thWords w;
    w.Orig = "abc";
    w.Elems.resize(2);
    w.Elems[0].Word = "x";
    w.Elems[0].LangID = 1049;
    // Orig "abc" gives 2:1:3, then the 64-bit field, then the element count as 7:4:1. Each element
    // follows as its word and LangID, so the second, default element gives "2:1:0 7:4:1".
    EXPECT_EQ(TagsOf(w), "2:1:3 10:8:1 7:4:1 2:1:1 7:4:1 2:1:0 7:4:1");

    thMessage m;
    const std::uint8_t bytes[] = {1, 2, 255};
    m.Data.Assign(3, bytes, false);
    EXPECT_EQ(TagsOf(m), "10:8:1 2:1:0 10:8:1 10:8:1 7:4:1 8:4:1 4:1:3 10:8:1 7:4:1 7:4:1 2:1:0");

    ucVector<thType> types(2);
    // A vector of records writes one 8:4:1 count, then the fields of each record in turn. Two
    // types give 1 + 2 × 4 values.
    EXPECT_EQ(TagsOf(types), "8:4:1 10:8:1 10:8:1 2:1:0 2:1:0 10:8:1 10:8:1 2:1:0 2:1:0");
    EXPECT_EQ(TagsOf(ucVector<std::int32_t>{}), "8:4:1");
    // A vector of scalars writes one count header and then all its items as a single value whose
    // count is the item count. An empty vector writes only the header.
    EXPECT_EQ(TagsOf(ucVector<std::int32_t>{1, 2}), "8:4:1 7:4:2");
    EXPECT_EQ(TagsOf(ucVector<std::uint64_t>{1}), "8:4:1 10:8:1");
    EXPECT_EQ(TagsOf(ucVector<bool>{true, false, true}), "8:4:1 1:1:3");
    // A single UserList already writes a header before its 48-byte block. The vector of two adds
    // its own header, then one header and one block value counting both items.
    EXPECT_EQ(TagsOf(ucSimple<UserList>{}), "8:4:1 1:48:1");
    EXPECT_EQ(TagsOf(ucVector<ucSimple<UserList>>(2)), "8:4:1 8:4:1 1:48:2");
}

TEST_F(Records, DefaultsAsTheRecordsStart)
{
    // LangID starts at -1 rather than 0.
    EXPECT_EQ(thElemWord{}.LangID, -1);
    const thPattern p;
    EXPECT_EQ(p.RID, 0u);
    EXPECT_EQ(p.ParentRID, 0u);
    RetMessage r;
    // Buttons and Code do not make the answer non-empty; only setting Flags does.
    EXPECT_TRUE(r.IsEmpty());
    r.Buttons = 2;
    r.Code = 5;
    EXPECT_TRUE(r.IsEmpty());
    r.Flags = 2;
    EXPECT_FALSE(r.IsEmpty());
}

TEST_F(Records, RoundTripsThroughTheContainersBinaryForm)
{
    thPattern p;
    // Boundary values: an all-ones 64-bit ID, a negative Code and Flags, Cyrillic text and a char
    // stored in Buttons.
    p.ID = 0xFFFFFFFFFFFFFFFFull;
    p.Code = -31769;
    p.Name = "имя";
    p.Flags = -2;
    p.Buttons = 'b';
    p.Version = 7;
    thMessage m;
    m.Text = "t";
    // The explicit length of 2 keeps the leading zero byte as data, next to 0xff.
    m.Data.Assign(2, "\x00\xff", false);
    m.File = "f.cpp";
    ucsRetMess r;
    r.Type = 3;
    r.Caption = "c";
    r.Code = -1;
    thWords w;
    w.Orig = "o";
    w.ProgID = 9;
    w.Elems.resize(1);
    w.Elems[0].Word = "w";
    w.Elems[0].LangID = 1087;

    CRpcContainer out;
    out.Put(p).Put(m).Put(r).Put(w).Put(ucVector<thPattern>{p, p});
    // The container is saved to a flat byte buffer and loaded into a fresh container, so the
    // records pass through the binary form and not only through the in-memory values.
    std::vector<std::uint8_t> bytes(out.rawSize());
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    out.rawSave(bytes.data(), n);
    CRpcContainer in;
    in.rawLoad(bytes.data(), n);

    thPattern p2;
    thMessage m2;
    ucsRetMess r2;
    thWords w2;
    ucVector<thPattern> ps;
    in.Get(p2).Get(m2).Get(r2).Get(w2).Get(ps);
    // Reading the five values in the order they were put must consume the container exactly.
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(p2.ID, p.ID);
    EXPECT_EQ(p2.Code, p.Code);
    EXPECT_EQ(p2.Name, p.Name);
    EXPECT_EQ(p2.Flags, p.Flags);
    EXPECT_EQ(p2.Buttons, p.Buttons);
    EXPECT_EQ(p2.Version, p.Version);
    EXPECT_EQ(m2.Text, "t");
    ASSERT_EQ(m2.Data.Length(), 2u);
    EXPECT_EQ(m2.Data.Data()[1], 0xff);
    EXPECT_EQ(m2.File, "f.cpp");
    EXPECT_EQ(r2.Type, 3u);
    EXPECT_EQ(r2.Caption, "c");
    EXPECT_EQ(r2.Code, -1);
    ASSERT_EQ(w2.Elems.size(), 1u);
    EXPECT_EQ(w2.Elems[0].LangID, 1087);
    EXPECT_EQ(w2.ProgID, 9u);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[1].Name, p.Name);
}

TEST_F(Records, WordsRefuseACountTheContainerCannotHold)
{
    struct Case {
        const char* name;
        std::int32_t count;
        // Only these elements follow the count that is put, so a count above this number claims
        // records that are not there.
        int elements; // thElemWord records actually present
        bool ok;
    };
    const Case cases[] = {
        {"exact", 2, 2, true},          {"zero_empties", 0, 0, true}, {"one_short", 3, 2, false},
        {"huge", 0x7FFFFFFF, 1, false}, {"negative", -1, 0, false},
    };
    for (const Case& c : cases) {
        CRpcContainer in;
        // The three leading values follow thWords' field order: Orig, the 64-bit ProgID, then the
        // element count.
        in.Put(std::string("o")).Put(std::uint64_t{1}).Put(c.count);
        for (int i = 0; i < c.elements; ++i)
            in.Put(std::string("w")).Put(std::int32_t{i});
        thWords w;
        // Five placeholder elements show that a successful read sets the size to the count, and a
        // failed read clears it.
        w.Elems.resize(5);
        if (c.ok) {
            EXPECT_NO_THROW(w.Get(in)) << c.name;
            EXPECT_EQ(w.Elems.size(), static_cast<std::size_t>(c.count)) << c.name;
        } else {
            try {
                w.Get(in);
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const CUsrvLiteEx& e) {
                EXPECT_EQ(e.GetType(), CUsrvLiteEx::kContainer) << c.name;
                // Too few elements, a count near INT32_MAX and a negative count are all refused
                // with the container's mismatch code, not with end of parameters.
                EXPECT_EQ(e.GetCode(), RPC_ERR_MISMATCH) << c.name;
            }
            // After a refusal the record holds no elements, neither the five placeholders nor a
            // partial list.
            EXPECT_TRUE(w.Elems.empty()) << c.name;
        }
    }
}

TEST_F(Records, OpaqueParametersCarryTheCallersValues)
{
    thPatternParam f;
    // The nested container's values are written in place of the record, with no header of their
    // own, so Tags(c) matches the inner values.
    f.Fields.Put(std::int32_t{5}).Put(std::string("flt"));
    CRpcContainer c;
    c.Put(f);
    EXPECT_EQ(Tags(c), "7:4:1 2:1:3");
    thPatternParam g;
    c.Get(g);
    EXPECT_TRUE(c.empty());
    // Reading back moves those same two values into g.Fields and leaves c empty.
    EXPECT_EQ(Tags(g.Fields), "7:4:1 2:1:3");
}

TEST_F(Records, TwentyEightFormsInForceOnce)
{
    // Registering a second time must leave the map at the same size, checked at the end.
    RegisterEventRecordSerialisers(); // a second call adds nothing
    const std::type_info* const types[] = {&typeid(ucVector<std::string>),
                                           &typeid(ucVector<std::int32_t>),
                                           &typeid(ucVector<double>),
                                           &typeid(ucVector<std::int16_t>),
                                           &typeid(ucVector<bool>),
                                           &typeid(ucVector<std::uint64_t>),
                                           &typeid(ucBLOBrpc),
                                           &typeid(thParam),
                                           &typeid(thPatternParam),
                                           &typeid(thType),
                                           &typeid(ucVector<thType>),
                                           &typeid(thSource),
                                           &typeid(ucVector<thSource>),
                                           &typeid(thCategory),
                                           &typeid(ucVector<thCategory>),
                                           &typeid(thPattern),
                                           &typeid(ucVector<thPattern>),
                                           &typeid(ucSimple<UserList>),
                                           &typeid(ucVector<ucSimple<UserList>>),
                                           &typeid(thMessage),
                                           &typeid(ucVector<thMessage>),
                                           &typeid(ucsRetMess),
                                           &typeid(ucVector<thFamily>),
                                           &typeid(thFamily),
                                           &typeid(ucVector<thCodePage>),
                                           &typeid(thCodePage),
                                           &typeid(ucVector<thWords>),
                                           &typeid(thWords)};
    for (const std::type_info* t : types)
        EXPECT_NE(FindCustomStruct(*t), nullptr) << RpcReadableName(*t);
    // The map holds exactly the listed forms and no others, so every registered form appears in
    // the array.
    EXPECT_EQ(GetCustomStructMap().size(), std::size(types));
}

} // namespace
