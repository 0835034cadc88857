// The record operations with more to them than one call: group locks, key
// state, current record and error text with their buffer limits, NULL
// pointers refused before anything is sent, and the clean-up of d_close and
// d_iclose.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/rdmscript.h"
#include "support/rdm_fixture.h"

namespace {

namespace Out = zvk::dev::Out;
using zvk::dev::RpcServer;
using Bytes = std::vector<uint8_t>;

// Twelve distinct bytes, so any prefix copied into a buffer can be matched exactly.
const Bytes kPayload = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};

// Each test gets handle number 3 of the session and a script of canned replies, set per function
// number.
class Focus : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFailure())
            return;
        db_ = zvk::rdm::makeDbHandle(session_, 3);
        script_ = std::make_unique<zvk::dev::RdmScript>(*rpc_);
    }

    std::vector<zvk::dev::Request> sent(int16_t function) const { return requestsOf(RpcServer::kQvrdm, function); }
    // Counts every request to the qvrdm module, whatever the function, so tests can prove that
    // nothing was sent.
    size_t operations() const
    {
        size_t n = 0;
        for (const auto& r : rpc_->requests())
            n += r.module == RpcServer::kQvrdm;
        return n;
    }

    std::unique_ptr<zvk::dev::RdmScript> script_;
    int32_t db_ = -1;
};

TEST_P(Focus, GroupLockSendsItsEntriesThenTheirCount)
{
    script_->set(43, {0, {}});
    // An int travels in the XDR form only within 16 bits.
    DB_GROUPLOCK entries[2] = {{0x0304, -2, {5, 0, 77}, 0xA0B0C0D0u, 0xBEEF, 'w', -9},
                               {0x1314, -3, {6, 1, 78}, 0xA1B1C1D1u, 0xCAFE, 'r', -8}};
    // d_grplock sends the entries as one struct array, then the count, then the session.
    ASSERT_EQ(d_grplock(entries, 2, session_), S_OKAY);
    auto requests = sent(43);
    ASSERT_EQ(requests.size(), 1u);
    const auto& in = requests[0].inputs;
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].type, PL_STRUCT);
    EXPECT_TRUE(in[0].flags & PL_FLAG_ARRAY);
    ASSERT_EQ(in[0].bytes.size(), sizeof entries);
    // Fields are compared one by one rather than with memcmp, because padding inside DB_GROUPLOCK
    // holds no defined value.
    DB_GROUPLOCK back[2];
    std::memcpy(back, in[0].bytes.data(), sizeof back);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].i0, entries[i].i0);
        EXPECT_EQ(back[i].s1, entries[i].s1);
        EXPECT_EQ(back[i].dba.slotLow, entries[i].dba.slotLow);
        EXPECT_EQ(back[i].ul3, entries[i].ul3);
        EXPECT_EQ(back[i].us4, entries[i].us4);
        EXPECT_EQ(back[i].c5, entries[i].c5);
        EXPECT_EQ(back[i].s6, entries[i].s6);
    }
    EXPECT_EQ(in[1].integer(), 2);
    EXPECT_EQ(in[2].integer(), session_);
}

TEST_P(Focus, GroupLockOfNoEntrySendsNoEntry)
{
    script_->set(43, {0, {}});
    DB_GROUPLOCK one{};
    const DB_GROUPLOCK* choices[] = {nullptr, &one};
    // Both a null pointer and a real one with count 0 must send a struct that has no value and
    // carries no bytes.
    for (const DB_GROUPLOCK* entries : choices) {
        rpc_->clearRecords();
        ASSERT_EQ(d_grplock(entries, 0, session_), S_OKAY);
        const auto requests = sent(43);
        ASSERT_EQ(requests.size(), 1u);
        const auto& in = requests[0].inputs;
        ASSERT_EQ(in.size(), 3u);
        EXPECT_EQ(in[0].type, PL_STRUCT);
        EXPECT_FALSE(in[0].hasValue());
        EXPECT_TRUE(in[0].bytes.empty());
        EXPECT_EQ(in[1].integer(), 0);
    }
}

TEST_P(Focus, NullPointersThatAnExportReadsAreRefusedBeforeAnythingIsSent)
{
    char text[8];
    struct Case {
        const char* name;
        int16_t status;
    };
    // Every export runs while the array is built, so all six calls finish before the count of
    // requests is taken.
    const Case cases[] = {
        {"d_grplock", d_grplock(nullptr, 2, session_)},
        {"d_errinfo", d_errinfo(nullptr, 8, session_)},
        {"d_taskinfo", d_taskinfo(1, nullptr, text, session_)},
        {"d_taskinfoEx", d_taskinfoEx(1, nullptr, text, session_)},
        {"d_crset", d_crset(nullptr, db_)},
        {"d_fillnew", d_fillnew(1, nullptr, db_)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, S_INVNULL) << c.name;
    EXPECT_EQ(operations(), 0u);
}

TEST_P(Focus, KeyStateIsWrittenWithTheSizeTheServerGave)
{
    // Function 59 answers with a size of 5, and the write in function 60 uses that size rather
    // than the 8 bytes the caller holds.
    script_->set(59, {0, {Out::ushortValue(5)}});
    script_->set(60, {0, {}});
    const Bytes state = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(d_keywrstate(0x01020304, state.data(), db_), S_OKAY);
    const auto all = rpc_->requests();
    std::vector<int16_t> functions;
    for (const auto& r : all)
        if (r.module == RpcServer::kQvrdm)
            functions.push_back(r.function);
    // The size is asked for first, then the state is written.
    EXPECT_EQ(functions, (std::vector<int16_t>{59, 60}));
    const auto writes = sent(60);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].inputs.size(), 3u);
    EXPECT_EQ(writes[0].inputs[0].integer(), 0x01020304);
    // Only the first 5 of the 8 state bytes are sent.
    EXPECT_EQ(writes[0].inputs[1].bytes, Bytes(state.begin(), state.begin() + 5));
    EXPECT_EQ(writes[0].inputs[2].integer(), static_cast<uint32_t>(db_));

    rpc_->clearRecords();
    // When function 59 fails, its status is returned and the write is never sent.
    script_->set(59, {S_NOTKEY, {}});
    EXPECT_EQ(d_keywrstate(0x01020304, state.data(), db_), S_NOTKEY);
    EXPECT_TRUE(sent(60).empty());
}

TEST_P(Focus, CopiesIntoCallerBuffersStopAtTheirLength)
{
    // The server sends 12 bytes whatever the length asked for.
    for (int16_t fn : {34, 67, 106, 117})
        script_->set(fn, {0, {Out::block(kPayload), Out::longValue(12)}});
    struct Case {
        const char* name;
        int length;
        std::function<int16_t(unsigned char*, int32_t*)> call;
        int16_t status = S_OKAY; // a BLOB read's count of 12 past the length asked for is a lie
    };
    const Case cases[] = {
        {"d_errinfo 4", 4,
         [&](unsigned char* b, int32_t*) { return d_errinfo(reinterpret_cast<char*>(b), 4, session_); }},
        {"d_errinfo 0", 0,
         [&](unsigned char* b, int32_t*) { return d_errinfo(reinterpret_cast<char*>(b), 0, session_); }},
        {"d_errinfo -1", 0,
         [&](unsigned char* b, int32_t*) { return d_errinfo(reinterpret_cast<char*>(b), -1, session_); }},
        {"d_rdcurr 3", 3, [&](unsigned char* b, int32_t* n) { return d_rdcurr(b, 3, n, db_); }},
        {"d_PageZeroRead 5", 5, [&](unsigned char* b, int32_t*) { return d_PageZeroRead(1, b, 5, db_); }},
        {"d_PageZeroRead 0", 0, [&](unsigned char* b, int32_t*) { return d_PageZeroRead(1, b, 0, db_); }},
        {"d_blobread 2", 2, [&](unsigned char* b, int32_t* n) { return d_blobread(1, b, 2, n, db_); },
         S_RPCPARMMISMATCH},
        {"d_blobread 0", 0, [&](unsigned char* b, int32_t* n) { return d_blobread(1, b, 0, n, db_); },
         S_RPCPARMMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        int32_t count = 0;
        EXPECT_EQ(c.call(buffer, &count), c.status);
        EXPECT_EQ(std::memcmp(buffer, kPayload.data(), c.length), 0);
        // Every byte past the copied length must still be 0xEE.
        for (size_t i = c.length; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0xEE) << i;
    }
}

TEST_P(Focus, BlobReadCountsMustBeBackedByTheBytesSent)
{
    constexpr int32_t kUnset = 77;
    struct Case {
        int16_t result;      // the function's own status in the reply
        bool values;         // the reply carries the bytes and the count
        std::size_t carried; // bytes in the reply
        int32_t claimed;     // the count the reply gives
        int32_t length;      // asked for
        int16_t status;
        int32_t count;
    };
    // A count is accepted only if it is not negative, is no more than the bytes carried, and is no
    // more than the length asked for. Any breach gives S_RPCPARMMISMATCH with the count set to 0.
    const Case cases[] = {
        {S_OKAY, true, 12, 12, 16, S_OKAY, 12},
        {S_OKAY, true, 12, 5, 16, S_OKAY, 5},
        {S_OKAY, true, 0, 0, 16, S_OKAY, 0},
        {S_OKAY, true, 10, 5000, 6000, S_RPCPARMMISMATCH, 0},
        {S_OKAY, true, 12, 13, 16, S_RPCPARMMISMATCH, 0},
        {S_OKAY, true, 12, 12, 8, S_RPCPARMMISMATCH, 0},
        {S_OKAY, true, 12, -1, 16, S_RPCPARMMISMATCH, 0},
        // The count is checked whatever the function's status: a failed or
        // ended read claims no bytes it did not send either.
        {S_EOS, true, 10, 5000, 6000, S_RPCPARMMISMATCH, 0},
        {S_NOTFOUND, true, 12, 13, 16, S_RPCPARMMISMATCH, 0},
        {S_EOS, true, 12, -1, 16, S_RPCPARMMISMATCH, 0},
        {S_EOS, true, 4, 4, 16, S_EOS, 4},
        {S_NOTFOUND, false, 0, 0, 16, S_NOTFOUND, kUnset}, // no count came: the caller's stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ": " << c.carried << " bytes claimed as "
                                        << c.claimed << " of " << c.length);
        if (c.values)
            script_->set(117, {c.result, {Out::block(Bytes(c.carried, 0x42)), Out::longValue(c.claimed)}});
        else
            script_->set(117, {c.result, {}});
        // The buffer is exactly the length asked for, so a copy past it would overrun the vector.
        std::vector<unsigned char> buffer(static_cast<size_t>(c.length), 0);
        int32_t count = kUnset;
        EXPECT_EQ(d_blobread(1, buffer.data(), c.length, &count, db_), c.status);
        EXPECT_EQ(count, c.count);
    }
}

TEST_P(Focus, ReadCurrentWithoutALengthReadsOnlyTheSize)
{
    script_->set(67, {0, {Out::longValue(321)}});
    int32_t size = 0;
    // A null buffer with length 0 sends a length of 0 and returns only the record's size.
    ASSERT_EQ(d_rdcurr(nullptr, 0, &size, db_), S_OKAY);
    EXPECT_EQ(size, 321);
    const auto requests = sent(67);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].inputs.at(0).integer(), 0);
}

struct Closed {
    std::vector<int32_t> databases;
    std::vector<uint16_t> sessions;
};
// Filled by the two callbacks registered with d_freeDictFcns, so the test can check which handle
// or session each close reported.
Closed g_closed;
void ZKAPI onDatabase(int32_t db) { g_closed.databases.push_back(db); }
void ZKAPI onSession(uint16_t session) { g_closed.sessions.push_back(session); }

TEST_P(Focus, CloseAndIcloseDropDescriptorsAndCallTheCallbacksWhateverTheStatus)
{
    zvk::dev::DictionarySchema schema;
    schema.set(DD_KIND_FIELD, 1001, {{0, PL_LONG, 0}});
    schema.install(*rpc_);
    // Registers the callbacks that d_iclose and d_close invoke, as the checks below show.
    d_freeDictFcns(onDatabase, onSession);
    const int32_t other = zvk::rdm::makeDbHandle(session_, 4);
    auto fetches = [&] { return sent(zvk::dev::DictionarySchema::kFunction).size(); };
    auto describe = [&](int32_t db) {
        int16_t count = 0;
        return d_getDD(DD_KIND_FIELD, 1001, &count, nullptr, nullptr, db);
    };

    // Run once with success and once with S_INVDB, to show that clean-up and callbacks do not
    // depend on the server's answer.
    for (int16_t status : {int16_t{0}, int16_t{S_INVDB}}) {
        SCOPED_TRACE(status);
        g_closed = {};
        // dd_open drops earlier caches, so each round starts with nothing cached.
        dd_open(session_);
        rpc_->clearRecords();
        // Function 44 answers d_iclose and function 0 answers d_close, both with the round's
        // status.
        script_->set(44, {status, {}});
        script_->set(0, {status, {}});
        ASSERT_EQ(describe(db_), S_OKAY);
        ASSERT_EQ(describe(other), S_OKAY);
        // d_iclose returns the server's status, yet still reports db_ to the callback.
        EXPECT_EQ(d_iclose(db_), status);
        EXPECT_EQ(g_closed.databases, std::vector<int32_t>{db_});
        // Closing db_ leaves the other handle's entry in place, so this call is served from the
        // cache.
        ASSERT_EQ(describe(other), S_OKAY); // still cached
        EXPECT_EQ(fetches(), 2u);
        ASSERT_EQ(describe(db_), S_OKAY); // fetched again
        EXPECT_EQ(fetches(), 3u);

        // d_close drops every handle's descriptors in the session, so both are fetched again: the
        // fourth and fifth fetches.
        EXPECT_EQ(d_close(session_), status);
        EXPECT_EQ(g_closed.sessions, std::vector<uint16_t>{session_});
        ASSERT_EQ(describe(db_), S_OKAY);
        ASSERT_EQ(describe(other), S_OKAY);
        EXPECT_EQ(fetches(), 5u);
        // The session number still works after d_close.
        EXPECT_EQ(d_set_dberr(nullptr, 0, session_), S_OKAY); // the session number is kept
    }
    // Unregister the callbacks so later tests do not write into g_closed.
    d_freeDictFcns(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, Focus, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
