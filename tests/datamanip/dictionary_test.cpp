// Dictionary descriptors end to end in both wire forms: fetched once per db
// handle and kind, measured, checked before they are cached, and used by
// call's letter t without reading past the caller's record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/callfront.h"
#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::callChecked;
using zvk::dev::DictionarySchema;
using Items = std::vector<PL_ITEM>;
// Module number handed to callChecked for the requests the letter-t tests make.
constexpr int16_t kQvrdm = RPC_MODULE_QVRDM;
// The first member of a PL_ITEM is its element count when PL_FLAG_ARRAY is set. A is shorthand for
// that flag.
constexpr uint16_t A = PL_FLAG_ARRAY;
// kBegin and kEnd bracket a group. A record descriptor opens with one and closes with the other,
// so its last item is always a PL_STRUCT group end.
constexpr PL_ITEM kBegin{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN};
constexpr PL_ITEM kEnd{0, PL_STRUCT, PL_FLAG_GROUP_END};

// Ten chars, then two bytes of padding so the long starts at offset 12, then 4 bytes for the long:
// 12 + 4 = 16, with no trailing padding needed.
const Items kNameAndNumber = {kBegin, {10, PL_CHAR, A}, {0, PL_LONG, 0}, kEnd}; // 16 bytes
// A char at offset 0, then an array of 3 groups starting at offset 2, each group a short and a
// char described as 3 unpadded bytes. That is 7 items and 2 + 9 = 11 bytes.
const Items kNested = {
    kBegin, {0, PL_CHAR, 0}, {3, PL_STRUCT, PL_FLAG_GROUP_BEGIN | A}, {0, PL_SHORT, 0}, {0, PL_CHAR, 0}, kEnd,
    kEnd};                                                                      // 2 + 3 x 3 = 11 bytes
// The described size is 8 + 2 = 10. The packed form rounds the group up to the double's alignment,
// giving 16, and the zero-fill test relies on that gap.
const Items kDoubleShort = {kBegin, {0, PL_DOUBLE, 0}, {0, PL_SHORT, 0}, kEnd}; // 10 bytes, packed as 16
const Items kLong = {{0, PL_LONG, 0}};
const Items kName = {{33, PL_CHAR, A}};
// 2 + 65533 bytes is the largest accepted size. The malformed cases go one byte past it in several
// ways.
const Items kLargest = {kBegin, {0, PL_SHORT, 0}, {65533, PL_CHAR, A}, kEnd}; // DD_MAX_SIZE bytes

// Each test gets a db handle and a schema of six descriptors served by the development server.
// Record 1001 and field 1001 share an id so the cache can be shown to key on the kind as well.
class Dictionary : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // Stop if the session base failed to set up, rather than registering descriptors on a
        // broken server.
        if (HasFailure())
            return;
        // Handle number 1 of the session. The second handle, made in one test, uses 2.
        db_ = zvk::rdm::makeDbHandle(session_, 1);
        schema_.set(DD_KIND_RECORD, 1001, kNameAndNumber);
        schema_.set(DD_KIND_RECORD, 1002, kNested);
        schema_.set(DD_KIND_RECORD, 1003, kDoubleShort);
        schema_.set(DD_KIND_FIELD, 1001, kLong);
        schema_.set(DD_KIND_FIELD, 2001, kName);
        schema_.set(DD_KIND_RECORD, 1004, kLargest);
        schema_.install(*rpc_);
    }

    // Counts the descriptor requests that reached the server, that is, the d_getDD calls the cache
    // did not answer.
    size_t fetches() const { return requestsOf(zvk::dev::RpcServer::kQvrdm, DictionarySchema::kFunction).size(); }

    DictionarySchema schema_;
    int32_t db_ = -1;
};

TEST_P(Dictionary, SizesOfRecordsAndFields)
{
    struct Case {
        int16_t kind;
        int32_t id;
        size_t count;
        int32_t size;
    };
    // Each case gives the kind, the id, the expected item count and the described (unpacked) size.
    const Case cases[] = {
        {DD_KIND_RECORD, 1001, 4, 16}, {DD_KIND_RECORD, 1002, 7, 11}, {DD_KIND_RECORD, 1003, 4, 10},
        {DD_KIND_FIELD, 1001, 1, 4},   {DD_KIND_FIELD, 2001, 1, 33},  {DD_KIND_RECORD, 1004, 4, DD_MAX_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        int16_t count = 0;
        int32_t size = 0;
        PL_ITEM* items = nullptr;
        // ASSERT inside the loop ends the test at the first descriptor that cannot be fetched,
        // since items would be unusable.
        ASSERT_EQ(d_getDD(c.kind, c.id, &count, &size, &items, db_), S_OKAY);
        EXPECT_EQ(count, static_cast<int16_t>(c.count));
        EXPECT_EQ(size, c.size);
        ASSERT_NE(items, nullptr);
        // A single-item descriptor has no group, so its only item is also its last. Every other
        // descriptor must end on a PL_STRUCT group end.
        EXPECT_EQ(items[count - 1].type, c.count == 1 ? items[0].type : uint32_t(PL_STRUCT));
    }
}

TEST_P(Dictionary, FetchedOncePerDbHandleAndKind)
{
    int16_t count = 0;
    PL_ITEM* first = nullptr;
    PL_ITEM* again = nullptr;
    // Passing a null size pointer is allowed; only the count is asked for here.
    ASSERT_EQ(d_getDD(DD_KIND_RECORD, 1001, &count, nullptr, &first, db_), S_OKAY);
    ASSERT_EQ(d_getDD(DD_KIND_RECORD, 1001, &count, nullptr, &again, db_), S_OKAY);
    // The second call is answered from the cache, so it hands back the very same item array, not a
    // copy.
    EXPECT_EQ(first, again);
    EXPECT_EQ(fetches(), 1u);

    PL_ITEM* field = nullptr;
    // The same id of another kind is a separate cache entry, so it costs a second fetch.
    ASSERT_EQ(d_getDD(DD_KIND_FIELD, 1001, &count, nullptr, &field, db_), S_OKAY); // same id, other kind
    EXPECT_EQ(count, 1);
    EXPECT_EQ(fetches(), 2u);

    const int32_t otherDb = zvk::rdm::makeDbHandle(session_, 2);
    // Another db handle has its own cache, so even a call that wants neither size nor items
    // fetches again.
    ASSERT_EQ(d_getDD(DD_KIND_RECORD, 1001, &count, nullptr, nullptr, otherDb), S_OKAY);
    EXPECT_EQ(fetches(), 3u);

    // After dd_open the same handle and kind go back to the server: the fourth fetch.
    dd_open(session_); // the session's caches are dropped
    ASSERT_EQ(d_getDD(DD_KIND_RECORD, 1001, &count, nullptr, nullptr, db_), S_OKAY);
    EXPECT_EQ(fetches(), 4u);
    // A null count pointer is refused with S_INVNULL even when the descriptor is cached.
    EXPECT_EQ(d_getDD(DD_KIND_RECORD, 1001, nullptr, nullptr, nullptr, db_), S_INVNULL);
}

TEST_P(Dictionary, MalformedDescriptorsAreRejectedAndNotCached)
{
    // Copies the items byte for byte, so a case can pair any block with any count, including a
    // count the block cannot back.
    auto raw = [](const Items& items) {
        std::vector<uint8_t> b(items.size() * sizeof(PL_ITEM));
        std::memcpy(b.data(), items.data(), b.size());
        return b;
    };
    struct Case {
        const char* name;
        int16_t count;
        std::vector<uint8_t> block;
    };
    // The "count 0" through "no block" cases break the block's shape: count against bytes, an
    // unknown type, a group left open, and nesting three groups deep where kNested's two levels
    // are accepted.
    const Case cases[] = {
        {"count 0", 0, raw(kLong)},
        {"negative count", -1, raw(kLong)},
        {"block shorter than the count", 4, raw(kLong)},
        {"type 20", 1, raw({{0, 20, 0}})},
        {"group not closed", 3, raw({kBegin, {0, PL_LONG, 0}, {0, PL_LONG, 0}})},
        {"three levels", 7, raw({kBegin, kBegin, kBegin, {0, PL_CHAR, 0}, kEnd, kEnd, kEnd})},
        {"no block", 1, {}},
        // Sizes no record of the dictionary can have: letter t would send
        // that many bytes of the caller's record.
        {"field one byte above the largest", 1, raw({{DD_MAX_SIZE + 1, PL_CHAR, A}})},
        {"record of a gigabyte", 3, raw({kBegin, {0x40000020, PL_CHAR, A}, kEnd})},
        {"record above the largest by its last member", 4, raw({kBegin, {0, PL_SHORT, 0}, {65534, PL_CHAR, A}, kEnd})},
        // Within the largest as described, beyond it as packed: each of the
        // 7000 groups is 9 bytes unpadded but 16 packed, a block aligns to 8.
        {"record above the largest by its packed groups", 7,
         raw({kBegin,
              {0, PL_CHAR, 0},
              {7000, PL_STRUCT, PL_FLAG_GROUP_BEGIN | A},
              {0, PL_DOUBLE, 0},
              {0, PL_CHAR, 0},
              kEnd,
              kEnd})},
        // An empty array of records, each holding 2^28 + 1 groups of a
        // block: no data as described, 2 GiB as packed.
        {"empty array of records of a huge packed size", 5,
         raw({{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN | A},
              {(1u << 28) + 1, PL_STRUCT, PL_FLAG_GROUP_BEGIN | A},
              {0, PL_BLOCK, 0},
              kEnd,
              kEnd})},
        {"record above the largest by its aligned block", 4,
         raw({kBegin, {0, PL_CHAR, 0}, {65534, PL_BLOCK, A}, kEnd})},
    };
    // Ids start at 5001 and grow by one per case, so no case can be answered by an earlier case's
    // cache entry.
    int id = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw block is registered after install in SetUp, and the two d_getDD calls below
        // still receive it.
        schema_.setRaw(DD_KIND_RECORD, ++id, c.count, c.block);
        const size_t before = fetches();
        int16_t count = 77;
        PL_ITEM* items = nullptr;
        // Both calls fail, and items is left null so the caller holds nothing from a rejected
        // block.
        EXPECT_EQ(d_getDD(DD_KIND_RECORD, id, &count, nullptr, &items, db_), S_RPCPARMMISMATCH);
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(d_getDD(DD_KIND_RECORD, id, &count, nullptr, &items, db_), S_RPCPARMMISMATCH);
        // Two server requests per case prove the rejected descriptor was never cached.
        EXPECT_EQ(fetches(), before + 2); // asked again: nothing was cached
    }
}

TEST_P(Dictionary, ServerRefusalsAndOtherKindsAreNotCached)
{
    int16_t count = 0;
    // Record 999 is not in the schema, so the server refuses it and S_INVREC is passed through.
    EXPECT_EQ(d_getDD(DD_KIND_RECORD, 999, &count, nullptr, nullptr, db_), S_INVREC);
    // Kind 4 is served by the schema, yet d_getDD reports S_NOTFOUND, leaves items null, and asks
    // the server again on the repeat. That makes three fetches: one for record 999 and two for
    // kind 4.
    schema_.set(4, 1, kLong);
    PL_ITEM* items = nullptr;
    EXPECT_EQ(d_getDD(4, 1, &count, nullptr, &items, db_), S_NOTFOUND);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(d_getDD(4, 1, &count, nullptr, &items, db_), S_NOTFOUND);
    EXPECT_EQ(fetches(), 3u);
}

TEST_P(Dictionary, LetterTPutsDescribedRecordsAndFields)
{
    // A no-op handler so that function 30 answers S_OKAY and its request is recorded.
    rpc_->on("_qvrdm", 30, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    struct NameAndNumber {
        char name[10];
        int32_t number;
    } record{"nine", 99};
    int32_t number = -5;
    char name[33] = "thirty-two characters and more..";

    // Each %t consumes four arguments, a kind, an id, a pointer to the data and a db handle, and
    // the session comes last.
    ASSERT_EQ(callChecked(kQvrdm, 30, {"%t%t%t", nullptr}, int16_t(DD_KIND_RECORD), 1001, &record, db_,
                          int16_t(DD_KIND_FIELD), 1001, &number, db_, int16_t(DD_KIND_FIELD), 2001, name, db_,
                          session_),
              S_OKAY);
    const auto requests = requestsOf(zvk::dev::RpcServer::kQvrdm, 30);
    ASSERT_EQ(requests.size(), 1u);
    const auto& in = requests[0].inputs;
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].type, PL_STRUCT);
    // The whole 16-byte struct is sent. Only the name's 10 bytes are compared, because the two
    // padding bytes before the number hold no defined value.
    ASSERT_EQ(in[0].bytes.size(), sizeof record);
    EXPECT_EQ(std::memcmp(in[0].bytes.data(), &record, 10), 0);
    EXPECT_EQ(in[1].type, PL_LONG);
    EXPECT_EQ(in[1].integer(), -5);
    EXPECT_EQ(in[2].type, PL_CHAR);
    // A 33-char field sends all 33 bytes, the string's terminator included.
    EXPECT_EQ(in[2].bytes.size(), 33u);
}

TEST_P(Dictionary, ARecordShorterThanItsPackedSizeIsPackedFromAZeroFilledCopy)
{
    rpc_->on("_qvrdm", 31, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    // Exactly the 10 bytes the descriptor describes; the packed form has 16.
    auto record = std::make_unique<unsigned char[]>(10);
    const double d = 1.5;
    const int16_t s = -2;
    std::memcpy(record.get(), &d, 8);
    std::memcpy(record.get() + 8, &s, 2);
    ASSERT_EQ(callChecked(kQvrdm, 31, {"%t", nullptr}, int16_t(DD_KIND_RECORD), 1003,
                          static_cast<const void*>(record.get()), db_, session_),
              S_OKAY);
    const auto requests = requestsOf(zvk::dev::RpcServer::kQvrdm, 31);
    ASSERT_EQ(requests.size(), 1u);
    const auto& value = requests[0].inputs.at(0);
    ASSERT_EQ(value.bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(value.bytes.data(), record.get(), 10), 0);
    // The 6 bytes between the described 10 and the packed 16 come out as zeros.
    for (size_t i = 10; i < 16; ++i)
        EXPECT_EQ(value.bytes[i], 0) << i;
}

// A record goes out packed by its descriptor while another thread closes the
// database, which frees the cached descriptors: every request is still
// packed whole, from a descriptor that nobody frees under it.
TEST_P(Dictionary, RecordsPackedWhileAnotherThreadClosesTheDatabase)
{
    rpc_->on("_qvrdm", 30, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    // d_iclose from the closer thread sends function 44, so it needs a handler too.
    rpc_->on("_qvrdm", 44, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    struct {
        char name[10];
        int32_t number;
    } record{"nine", 99};
    constexpr int kRounds = 150;
    std::atomic<bool> writing{true};
    // Closes the handle in a loop for as long as the main thread is sending, dropping the handle's
    // cached descriptors again and again.
    std::thread closer([&] {
        while (writing.load())
            d_iclose(db_);
    });
    int failed = 0;
    // Each round may fetch the descriptor again after a close, then packs the record with it.
    for (int i = 0; i < kRounds; ++i)
        if (callChecked(kQvrdm, 30, {"%t", nullptr}, int16_t(DD_KIND_RECORD), 1001, &record, db_, session_) != S_OKAY)
            ++failed;
    writing.store(false);
    closer.join();
    EXPECT_EQ(failed, 0);
    // Every recorded request must carry the full 16 bytes with the name intact. A descriptor freed
    // mid-pack would show up as a short or damaged request.
    for (const auto& request : requestsOf(zvk::dev::RpcServer::kQvrdm, 30)) {
        ASSERT_EQ(request.inputs.size(), 1u);
        ASSERT_EQ(request.inputs[0].bytes.size(), sizeof record);
        EXPECT_EQ(std::memcmp(request.inputs[0].bytes.data(), &record, 10), 0);
    }
}

// Records how often the error callback ran and the last status it was given, so a test can check
// what call reported through it.
struct Seen {
    int calls = 0;
    int16_t status = 0;
};
Seen g_seen;
int16_t ZKAPI recordError(int16_t status, uint16_t, intptr_t)
{
    ++g_seen.calls;
    g_seen.status = status;
    return 0;
}

TEST_P(Dictionary, LetterTFailuresCallTheErrorCallbackAndSendNothing)
{
    // Installs recordError as the session's error callback.
    ASSERT_EQ(d_set_dberr(recordError, 0, session_), S_OKAY);
    rpc_->on("_qvrdm", 32, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    // A null record pointer fails the %t letter with S_INVNULL, and the callback sees that status
    // once.
    EXPECT_EQ(call(kQvrdm, 32, "%t", nullptr, int(DD_KIND_RECORD), 1001, nullptr, int(db_), unsigned(session_)),
              S_INVNULL);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.status, S_INVNULL);

    // Reset the record so the counts below belong to the second call alone.
    g_seen = {};
    int32_t value = 0;
    EXPECT_EQ(callChecked(kQvrdm, 32, {"%t", nullptr}, int16_t(DD_KIND_RECORD), 999, &value, db_, session_), S_INVREC);
    EXPECT_EQ(g_seen.calls, 2); // once for the descriptor request, once for the record
    EXPECT_EQ(g_seen.status, S_INVREC);
    // Neither failure sent the function 32 request itself.
    EXPECT_TRUE(requestsOf(zvk::dev::RpcServer::kQvrdm, 32).empty());
}

// Every test runs once in the native wire form and once in XDR.
INSTANTIATE_TEST_SUITE_P(Forms, Dictionary, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
