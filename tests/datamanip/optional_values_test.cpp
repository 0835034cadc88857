// Optional input values and described records, end to end in both wire
// forms: a NULL string, block or structure goes as an item without a value;
// a record described by the dictionary goes out with every member where its
// packed layout puts it, and only true tail padding zeroed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <functional>
#include <vector>

#include "common/callfront.h"
#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/rdmscript.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::dev::RpcServer;
using Bytes = std::vector<uint8_t>;
using Items = std::vector<PL_ITEM>;
constexpr int16_t kQvrdm = RPC_MODULE_QVRDM;
constexpr int16_t kFunction = 12;
constexpr uint16_t A = PL_FLAG_ARRAY;
constexpr PL_ITEM kBegin{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN};
constexpr PL_ITEM kEnd{0, PL_STRUCT, PL_FLAG_GROUP_END};
constexpr PL_ITEM group(uint32_t count = 0)
{
    return {count, PL_STRUCT, uint16_t(PL_FLAG_GROUP_BEGIN | (count ? A : 0))};
}
constexpr PL_ITEM item(uint32_t type, uint32_t count = 0) { return {count, type, uint16_t(count ? A : 0)}; }

class OptionalValues : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFailure())
            return;
        rpc_->on("_qvrdm", kFunction, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    }

    // The one request of kFunction since the last clearRecords().
    std::vector<zvk::dev::Value> sentInputs()
    {
        const auto requests = requestsOf(RpcServer::kQvrdm, kFunction);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::vector<zvk::dev::Value>{} : requests[0].inputs;
    }
};

TEST_P(OptionalValues, NullStringBlockAndStructureGoWithoutAValue)
{
    static const PL_ITEM pair[] = {kBegin, item(PL_SHORT), item(PL_LONG), kEnd};
    struct Case {
        const char* name;
        std::function<int16_t(uint16_t)> send;
        int type;
        bool array;
    };
    const Case cases[] = {
        {"%s", [](uint16_t s) { return call(kQvrdm, kFunction, "%s", nullptr, nullptr, unsigned(s)); }, PL_STRING,
         false},
        {"%*o", [](uint16_t s) { return call(kQvrdm, kFunction, "%*o", nullptr, 4u, nullptr, unsigned(s)); }, PL_BLOCK,
         true},
        {"%r", [](uint16_t s) { return call(kQvrdm, kFunction, "%r", nullptr, pair, nullptr, unsigned(s)); }, PL_STRUCT,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        ASSERT_EQ(c.send(session_), S_OKAY);
        const auto inputs = sentInputs();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].type, c.type);
        EXPECT_EQ((inputs[0].flags & PL_FLAG_ARRAY) != 0, c.array);
        EXPECT_FALSE(inputs[0].hasValue());
        EXPECT_TRUE(inputs[0].bytes.empty());
    }
}

// The request body in the native form, from the layout: [module word, 1],
// [function word, 12], the string's item word with flag 4 (0x040D) and
// nothing after it, then the end word.
TEST_P(OptionalValues, NullStringGoldenBytes)
{
    if (GetParam() != zvk::test::kNativeForm)
        GTEST_SKIP() << "the native layout";
    ASSERT_EQ(call(kQvrdm, kFunction, "%s", nullptr, nullptr, unsigned(session_)), S_OKAY);
    const Bytes expected = {0x04, 0x00, 0x01, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x0D, 0x04, 0x00, 0x00};
    int found = 0;
    for (const auto& frame : env_->server().received())
        if (frame.body == expected)
            ++found;
    EXPECT_EQ(found, 1);
}

TEST_P(OptionalValues, KeyStateWithoutABlockMakesBothCalls)
{
    zvk::dev::RdmScript script(*rpc_);
    script.set(59, {0, {zvk::dev::Out::ushortValue(5)}});
    script.set(60, {0, {}});
    const int32_t db = zvk::rdm::makeDbHandle(session_, 3);
    ASSERT_EQ(d_keywrstate(0x01020304, nullptr, db), S_OKAY);
    ASSERT_EQ(requestsOf(RpcServer::kQvrdm, 59).size(), 1u);
    const auto writes = requestsOf(RpcServer::kQvrdm, 60);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].inputs.size(), 3u);
    EXPECT_EQ(writes[0].inputs[1].type, PL_BLOCK);
    EXPECT_FALSE(writes[0].inputs[1].hasValue());
}

// Records laid out as a C compiler lays them out; every member must reach
// the server with its value, and only the padding after the last member may
// be zeroed.
struct Flat {
    char a;
    int32_t n;
    int16_t s;
};
struct NestedGroup {
    char a;
    struct {
        int16_t s;
        char c;
    } g;
    char b;
};
struct ArrayOfGroups {
    char a;
    struct {
        int16_t s;
        char c;
    } g[3];
};
struct TailOnly {
    double d;
    int16_t s;
};
static_assert(sizeof(NestedGroup) == 8 && offsetof(NestedGroup, b) == 6, "nested group rounded up");
static_assert(sizeof(ArrayOfGroups) == 14, "array of groups");

struct RecordCase {
    const char* name;
    int32_t id;
    Items items;
    std::size_t packedSize;                                   // bytes of one record in its packed layout
    std::size_t valueBytes;                                   // where the last member ends
    std::vector<std::pair<std::size_t, std::size_t>> members; // offset, size
    std::function<Bytes()> record;
};

template <class T>
Bytes bytesOf(const T& value)
{
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

TEST_P(OptionalValues, DescribedRecordsKeepEveryMember)
{
    const RecordCase cases[] = {
        {"flat",
         2001,
         {kBegin, item(PL_CHAR), item(PL_LONG), item(PL_SHORT), kEnd},
         sizeof(Flat),
         10,
         {{0, 1}, {4, 4}, {8, 2}},
         [] {
             Flat f;
             std::memset(&f, 0x5A, sizeof f);
             f.a = 'x';
             f.n = 0x01020304;
             f.s = -2;
             return bytesOf(f);
         }},
        {"nested group",
         2002,
         {kBegin, item(PL_CHAR), group(), item(PL_SHORT), item(PL_CHAR), kEnd, item(PL_CHAR), kEnd},
         sizeof(NestedGroup),
         7,
         {{0, 1}, {2, 2}, {4, 1}, {6, 1}},
         [] {
             NestedGroup r;
             std::memset(&r, 0x5A, sizeof r);
             r.a = 'a';
             r.g.s = 0x1234;
             r.g.c = 'c';
             r.b = 'b';
             return bytesOf(r);
         }},
        {"array of groups",
         2003,
         {kBegin, item(PL_CHAR), group(3), item(PL_SHORT), item(PL_CHAR), kEnd, kEnd},
         sizeof(ArrayOfGroups),
         13,
         {{0, 1}, {2, 2}, {4, 1}, {6, 2}, {8, 1}, {10, 2}, {12, 1}},
         [] {
             ArrayOfGroups r;
             std::memset(&r, 0x5A, sizeof r);
             r.a = 'a';
             for (int i = 0; i < 3; ++i) {
                 r.g[i].s = static_cast<int16_t>(0x100 + i);
                 r.g[i].c = static_cast<char>('0' + i);
             }
             return bytesOf(r);
         }},
        {"tail padding only",
         2004,
         {kBegin, item(PL_DOUBLE), item(PL_SHORT), kEnd},
         sizeof(TailOnly),
         10,
         {{0, 8}, {8, 2}},
         [] {
             TailOnly r;
             std::memset(&r, 0x5A, sizeof r);
             r.d = 1.5;
             r.s = -3;
             return bytesOf(r);
         }},
    };
    zvk::dev::DictionarySchema schema;
    for (const auto& c : cases)
        schema.set(DD_KIND_RECORD, c.id, c.items);
    schema.install(*rpc_);
    const int32_t db = zvk::rdm::makeDbHandle(session_, 1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        // The record exactly as long as the compiler makes it, so that a
        // read past it shows in a sanitizer build.
        const Bytes record = c.record();
        auto exact = std::make_unique<unsigned char[]>(record.size());
        std::memcpy(exact.get(), record.data(), record.size());
        ASSERT_EQ(zvk::callChecked(kQvrdm, kFunction, {"%t", nullptr}, int16_t(DD_KIND_RECORD), c.id,
                                   static_cast<const void*>(exact.get()), db, session_),
                  S_OKAY);
        const auto inputs = sentInputs();
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(inputs[0].type, PL_STRUCT);
        const Bytes& sent = inputs[0].bytes;
        ASSERT_EQ(sent.size(), c.packedSize);
        for (const auto& [offset, size] : c.members)
            EXPECT_EQ(Bytes(sent.begin() + offset, sent.begin() + offset + size),
                      Bytes(record.begin() + offset, record.begin() + offset + size))
                << "member at " << offset;
        // The native form carries the padding too: the caller's bytes inside
        // the record, zeros after its last member.
        if (GetParam() == zvk::test::kNativeForm) {
            EXPECT_EQ(Bytes(sent.begin(), sent.begin() + c.valueBytes),
                      Bytes(record.begin(), record.begin() + c.valueBytes));
            for (std::size_t i = c.valueBytes; i < sent.size(); ++i)
                EXPECT_EQ(sent[i], 0) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, OptionalValues, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
