// Reads into a caller's buffer that takes no size, end to end in both wire
// forms: the buffer holds what the dictionary describes (a record type's or
// field's descriptor, the key state's size, the largest record of the
// session for a read that names no type), so a longer reply is refused with
// -5006 and leaves the buffer as it was; a reply of the described size or
// less is copied. The buffer is a heap block of exactly the described size,
// so a copy past it shows under AddressSanitizer. The requests each read
// sends, descriptor fetches included, are checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/rdmscript.h"
#include "support/rdm_fixture.h"

namespace {

namespace Out = zvk::dev::Out;
using zvk::dev::OutValue;
using zvk::dev::RpcServer;
using Bytes = std::vector<std::uint8_t>;
using ScriptedReplyValues = std::vector<OutValue>;

constexpr std::uint16_t kDatabase = 7;
constexpr int16_t kRecordType = 10000;
constexpr int32_t kField = 1;
constexpr int16_t kSet = 20000;
constexpr std::size_t kSize = 16; // of the record, the field and the key state
constexpr std::uint8_t kUntouched = 0xEE;

// Function numbers of "_qvrdm".
constexpr int16_t kDictionary = 31;
constexpr int16_t kDescriptor = zvk::dev::DictionarySchema::kFunction;
constexpr int16_t kOpen = 63;
constexpr int16_t kKeySizeState = 59;

Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// The dictionary's sizes block (function 31, sub-function 0) of a database
// with `records` record types.
Bytes sizesBlock(int16_t records)
{
    Bytes b(48, 0);
    std::memcpy(b.data(), "bounded", 7);
    std::memcpy(b.data() + 36, &records, sizeof records);
    return b;
}

struct Read {
    const char* name;
    int16_t function;
    std::function<int16_t(void* buffer)> invoke;
};

class BoundedReads : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFailure())
            return;
        db_ = zvk::rdm::makeDbHandle(session_, kDatabase);
        // A record of {char[12], long}: 16 bytes; a field of 16 chars.
        schema_.set(DD_KIND_RECORD, kRecordType,
                    {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                     {12, PL_CHAR, PL_FLAG_ARRAY},
                     {0, PL_LONG, 0},
                     {0, PL_STRUCT, PL_FLAG_GROUP_END}});
        schema_.set(DD_KIND_FIELD, kField, {{static_cast<std::uint32_t>(kSize), PL_CHAR, PL_FLAG_ARRAY}});
        schema_.install(*rpc_);
        script_ = std::make_unique<zvk::dev::RdmScript>(*rpc_);
        script_->set(kOpen, {S_OKAY, {Out::ulongValue(kDatabase)}});
        script_->set(kDictionary, {S_OKAY, {Out::block(sizesBlock(1))}});
        script_->set(kKeySizeState, {S_OKAY, {Out::ushortValue(static_cast<std::uint16_t>(kSize))}});
        buffer_ = std::make_unique<std::uint8_t[]>(kSize);
    }

    // Opens the database, so that the session knows it.
    void open()
    {
        uint32_t database = 0;
        ASSERT_EQ(d_open("bounded", "s", session_, &database), S_OKAY);
        ASSERT_EQ(database, kDatabase);
    }

    std::vector<Read> reads()
    {
        const int32_t db = db_;
        const uint16_t s = session_;
        return {
            {"d_recread", 73, [=](void* b) { return d_recread(kRecordType, b, db); }},
            {"d_crread", 12, [=](void* b) { return d_crread(kField, b, db); }},
            {"d_keyread", 57, [=](void* b) { return d_keyread(kField, b, db); }},
            {"d_csmread", 20, [=](void* b) { return d_csmread(kSet, kField, b, db); }},
            {"d_csoread", 24, [=](void* b) { return d_csoread(kSet, kField, b, db); }},
            {"d_keyrdstate", 56, [=](void* b) { return d_keyrdstate(kField, b, db); }},
            {"d_getchgInfo", 97, [=](void* b) { return d_getchgInfo(b, s); }},
        };
    }

    // The functions of "_qvrdm" called since the last clearRecords().
    std::vector<int16_t> functions() const
    {
        std::vector<int16_t> out;
        for (const zvk::dev::Request& r : rpc_->requests())
            if (r.module == RpcServer::kQvrdm)
                out.push_back(r.function);
        return out;
    }

    void fill() { std::fill_n(buffer_.get(), kSize, kUntouched); }
    bool untouchedFrom(std::size_t from) const
    {
        return std::all_of(buffer_.get() + from, buffer_.get() + kSize, [](std::uint8_t b) { return b == kUntouched; });
    }

    zvk::dev::DictionarySchema schema_;
    std::unique_ptr<zvk::dev::RdmScript> script_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    int32_t db_ = -1;
};

TEST_P(BoundedReads, ALongerReplyIsRefusedAndOneThatFitsIsCopied)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Reply {
        std::size_t bytes;
        int16_t status;
    };
    const Reply replies[] = {
        {4096, S_RPCPARMMISMATCH}, // a server that sends far more than the record
        {kSize + 1, S_RPCPARMMISMATCH},
        {kSize, S_OKAY},
        {5, S_OKAY}, // a shorter value is copied as it came
    };
    for (const Read& read : reads()) {
        for (const Reply& reply : replies) {
            SCOPED_TRACE(testing::Message() << read.name << ", a reply of " << reply.bytes << " bytes");
            const Bytes sent = pattern(reply.bytes);
            script_->set(read.function, {S_OKAY, {Out::block(sent)}});
            fill();
            EXPECT_EQ(read.invoke(buffer_.get()), reply.status);
            if (reply.status == S_OKAY) {
                EXPECT_EQ(std::memcmp(buffer_.get(), sent.data(), sent.size()), 0);
                EXPECT_TRUE(untouchedFrom(sent.size()));
            } else {
                EXPECT_TRUE(untouchedFrom(0));
            }
        }
    }
}

TEST_P(BoundedReads, AFailedReadSendsNothingMoreAndCopiesNothing)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const Read& read : reads()) {
        SCOPED_TRACE(read.name);
        script_->set(read.function, {S_NOCR, {}});
        rpc_->clearRecords();
        fill();
        EXPECT_EQ(read.invoke(buffer_.get()), S_NOCR);
        EXPECT_EQ(functions(), std::vector<int16_t>{read.function});
        EXPECT_TRUE(untouchedFrom(0));
    }
}

// A descriptor is fetched once per type or field and db handle, when the
// first value arrives; the key state's size is asked for with each state.
TEST_P(BoundedReads, DescriptorsAreFetchedOnceAndTheKeyStateSizeWithEachState)
{
    const Bytes record = pattern(kSize);
    script_->set(73, {S_OKAY, {Out::block(record)}});
    script_->set(12, {S_OKAY, {Out::block(record)}});
    script_->set(56, {S_OKAY, {Out::block(record)}});
    using F = std::vector<int16_t>;

    EXPECT_EQ(d_recread(kRecordType, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(d_recread(kRecordType, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(functions(), (F{73, kDescriptor, 73}));

    rpc_->clearRecords();
    EXPECT_EQ(d_crread(kField, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(d_crread(kField, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(functions(), (F{12, kDescriptor, 12}));

    rpc_->clearRecords();
    EXPECT_EQ(d_keyrdstate(kField, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(d_keyrdstate(kField, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(functions(), (F{56, kKeySizeState, 56, kKeySizeState}));

    // After the database is closed its descriptors are fetched again.
    script_->set(44, {S_OKAY, {}});
    ASSERT_EQ(d_iclose(db_), S_OKAY);
    rpc_->clearRecords();
    EXPECT_EQ(d_recread(kRecordType, buffer_.get(), db_), S_OKAY);
    EXPECT_EQ(functions(), (F{73, kDescriptor}));
}

// A type the server does not describe bounds nothing: the read fails with
// the descriptor's status and copies nothing.
TEST_P(BoundedReads, AnUndescribedTypeCopiesNothing)
{
    script_->set(73, {S_OKAY, {Out::block(pattern(kSize))}});
    fill();
    EXPECT_EQ(d_recread(kRecordType + 5, buffer_.get(), db_), S_INVREC);
    EXPECT_TRUE(untouchedFrom(0));
    script_->set(56, {S_OKAY, {Out::block(pattern(kSize))}});
    script_->set(kKeySizeState, {S_INVFLD, {}});
    EXPECT_EQ(d_keyrdstate(kField, buffer_.get(), db_), S_INVFLD);
    EXPECT_TRUE(untouchedFrom(0));
}

// d_getchgInfo names no record type: a reply that no record described yet
// fits makes the client fetch the record descriptors of the session's
// databases once (31 for the number of record types, then 109 for each).
TEST_P(BoundedReads, ChangeInfoFetchesTheSessionsRecordDescriptorsOnce)
{
    using F = std::vector<int16_t>;
    ASSERT_NO_FATAL_FAILURE(open());
    rpc_->clearRecords();
    script_->set(97, {S_OKAY, {Out::block(pattern(kSize))}});
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
    EXPECT_EQ(functions(), (F{97, kDictionary, kDescriptor}));

    rpc_->clearRecords();
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
    script_->set(97, {S_OKAY, {Out::block(pattern(kSize + 1))}});
    fill();
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
    EXPECT_TRUE(untouchedFrom(0));
    EXPECT_EQ(functions(), (F{97, 97}));
}

// A record type already described bounds d_getchgInfo without any fetch.
TEST_P(BoundedReads, ChangeInfoUsesTheRecordsAlreadyDescribed)
{
    script_->set(73, {S_OKAY, {Out::block(pattern(kSize))}});
    ASSERT_EQ(d_recread(kRecordType, buffer_.get(), db_), S_OKAY);
    rpc_->clearRecords();
    script_->set(97, {S_OKAY, {Out::block(pattern(kSize))}});
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
    EXPECT_EQ(functions(), std::vector<int16_t>{97});
}

// Without any database on the session nothing bounds a change record, so
// any bytes are refused; a reply without data is fine.
TEST_P(BoundedReads, ChangeInfoWithoutADatabaseTakesNoBytes)
{
    script_->set(97, {S_OKAY, {Out::block(pattern(1))}});
    fill();
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
    EXPECT_TRUE(untouchedFrom(0));
    EXPECT_EQ(functions(), std::vector<int16_t>{97});
    script_->set(97, {S_OKAY, {Out::block({})}});
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
    EXPECT_TRUE(untouchedFrom(0));
}

// A dictionary that claims more record types than it describes: each is
// asked for once, the ones described count, and nothing is asked again. The
// fetch is the library's own: its failures reach no error callback.
TEST_P(BoundedReads, ChangeInfoAsksForEachRecordTypeOnlyOnce)
{
    using F = std::vector<int16_t>;
    ASSERT_NO_FATAL_FAILURE(open());
    std::vector<int16_t> reported;
    const DB_ERRCALLBACK record = [](int16_t status, uint16_t, intptr_t user) -> int16_t {
        reinterpret_cast<std::vector<int16_t>*>(user)->push_back(status);
        return 0;
    };
    ASSERT_EQ(d_set_dberr(record, reinterpret_cast<intptr_t>(&reported), session_), S_OKAY);
    script_->set(kDictionary, {S_OKAY, {Out::block(sizesBlock(3))}});
    rpc_->clearRecords();
    script_->set(97, {S_OKAY, {Out::block(pattern(kSize + 4))}});
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
    EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
    EXPECT_EQ(functions(), (F{97, kDictionary, kDescriptor, kDescriptor, kDescriptor, 97}));
    EXPECT_TRUE(reported.empty());
}

// A fetch of the record descriptors that fails on the way (the sizes, or a
// descriptor that is malformed) is asked again by the next read, which then
// learns the record and copies a change record of its size.
TEST_P(BoundedReads, ChangeInfoAsksAgainAfterAFailedFetch)
{
    using F = std::vector<int16_t>;
    const struct {
        const char* name;
        std::function<void()> fail;
        F firstFunctions;
    } failures[] = {
        {"the sizes fail",
         [&] {
             script_->set(kDictionary, {S_NOTFOUND, {}});
         },
         F{97, kDictionary}},
        {"the sizes are malformed",
         [&] {
             script_->set(kDictionary, {S_OKAY, {Out::block(Bytes(20, 0))}});
         },
         F{97, kDictionary}},
        {"the descriptor is malformed", [&] { schema_.setRaw(DD_KIND_RECORD, kRecordType, 1, Bytes(3, 0)); },
         F{97, kDictionary, kDescriptor}},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        ASSERT_NO_FATAL_FAILURE(open());
        failure.fail();
        rpc_->clearRecords();
        script_->set(97, {S_OKAY, {Out::block(pattern(kSize))}});
        fill();
        EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
        EXPECT_TRUE(untouchedFrom(0));
        EXPECT_EQ(functions(), failure.firstFunctions);

        // The server answers again: the next read fetches what is missing.
        script_->set(kDictionary, {S_OKAY, {Out::block(sizesBlock(1))}});
        schema_.set(DD_KIND_RECORD, kRecordType,
                    {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                     {12, PL_CHAR, PL_FLAG_ARRAY},
                     {0, PL_LONG, 0},
                     {0, PL_STRUCT, PL_FLAG_GROUP_END}});
        rpc_->clearRecords();
        EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
        EXPECT_TRUE(std::equal(buffer_.get(), buffer_.get() + kSize, pattern(kSize).begin()));
        EXPECT_EQ(functions(), (F{97, kDictionary, kDescriptor}));
        rpc_->clearRecords();
        EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_OKAY);
        EXPECT_EQ(functions(), F{97});

        d_close(session_); // the next case starts with nothing cached
    }
}

// A dictionary holds at most 10000 record types (10000 up to 19999): a sizes
// block that claims more, or fewer than none, fetches no descriptor at all.
TEST_P(BoundedReads, ChangeInfoRefusesAClaimOfTooManyRecordTypes)
{
    using F = std::vector<int16_t>;
    ASSERT_NO_FATAL_FAILURE(open());
    script_->set(97, {S_OKAY, {Out::block(pattern(kSize))}});
    for (const int16_t claimed : {int16_t{10001}, int16_t{32767}, int16_t{-1}}) {
        SCOPED_TRACE(claimed);
        script_->set(kDictionary, {S_OKAY, {Out::block(sizesBlock(claimed))}});
        rpc_->clearRecords();
        fill();
        EXPECT_EQ(d_getchgInfo(buffer_.get(), session_), S_RPCPARMMISMATCH);
        EXPECT_TRUE(untouchedFrom(0));
        EXPECT_EQ(functions(), (F{97, kDictionary}));
    }
}

// A reply whose descriptor or sizes block is a scalar, here of 16 bytes,
// is refused before the value is taken: only a block may be taken as a
// pointer, and a scalar would be copied over it.
TEST_P(BoundedReads, AScalarInPlaceOfADescriptorOrSizesBlockIsRefused)
{
    const OutValue wide{PL_BIN16, 0, pattern(16)};
    const struct {
        const char* name;
        int16_t function;
        ScriptedReplyValues outputs;
        std::function<int16_t()> read;
    } cases[] = {
        {"descriptor",
         kDescriptor,
         {Out::shortValue(1), wide},
         [&] { return d_recread(kRecordType, buffer_.get(), db_); }},
        {"sizes block", kDictionary, {wide}, [&] { return d_getchgInfo(buffer_.get(), session_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open());
        script_->set(73, {S_OKAY, {Out::block(pattern(kSize))}});
        script_->set(97, {S_OKAY, {Out::block(pattern(kSize))}});
        script_->set(c.function, {S_OKAY, c.outputs});
        fill();
        // Refused as malformed, or (in the XDR form) already where the
        // reply's 16-byte type is decoded; never taken.
        const int16_t status = c.read();
        EXPECT_TRUE(status == S_RPCPARMMISMATCH || status == S_RPCINVDATATYPE) << status;
        EXPECT_TRUE(untouchedFrom(0));
        script_->clear(c.function);
        d_close(session_);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, BoundedReads, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
