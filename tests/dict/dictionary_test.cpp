// The dictionary client end to end in both wire forms, against the
// development server's dictionary model: accessors, the cache and its
// drops, failure values, rows from a hostile server, and concurrent readers
// while the dictionary is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/dictmodel.h"
#include "zkdict32.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::dev::DictionaryModel;
using zvk::dev::RpcServer;
using Bytes = std::vector<uint8_t>;

// Copies an object's bytes exactly as it lies in memory. setRaw then serves them as a row, either
// as they are or after resizing them into hostile lengths.
template <class T>
Bytes bytesOf(const T& v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The fixture runs once per wire form. SetUp builds a small dictionary: two files, three records
// with eight fields in all, and two sets. It installs the dictionary in the RPC server and its
// schema, and TearDown frees the session's dictionaries before the base tears down.
class Dict : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // A failed base SetUp leaves no session to build on, so nothing more is set up.
        if (HasFailure())
            return;
        db_ = zvk::rdm::makeDbHandle(session_, 2);
        model_.name = "stock";
        // As the accessor test shows for ord.dat, the row reads as type 'k', 20 slots, slot size
        // 32 and page size 2048.
        model_.files = {{"cust.dat", 'd', 10, 64, 1024, 2}, {"ord.dat", 'k', 20, 32, 2048, 0}};
        // Fields are counted across records in this order. cname, cid and balance are 0 to 2, onum
        // to oaddr are 3 to 6, and qty is 7.
        model_.records = {
            {"customer", 0, {{"cname", PL_CHAR, 21, 'd'}, {"cid", PL_LONG, 0, 'u'}, {"balance", PL_DOUBLE}}},
            {"order", 1, {{"onum", PL_SHORT}, {"total", PL_DOUBLE}, {"oflag", PL_CHAR}, {"oaddr", PL_DBADDR}}},
            {"line", 1, {{"qty", PL_LONG}}},
        };
        // cust_orders has order 'l', owner record 0 and member record 1 with sort fields {4, 3}.
        // c_mt_totsf(0) = 2 and c_se_fld(1) = 3 read these back. order_lines has order 'f', owner
        // 1 and member 2.
        model_.sets = {{"cust_orders", 'l', 0, {{1, {4, 3}}}}, {"order_lines", 'f', 1, {{2, {}}}}};
        model_.install(*rpc_, schema_);
        schema_.install(*rpc_);
    }

    void TearDown() override
    {
        c_freeSessDict(session_);
        RdmSession::TearDown();
    }

    // (sub-function, index) of every dictionary request since the last clear.
    std::vector<std::pair<int64_t, int64_t>> downloads() const
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto& r : requestsOf(RpcServer::kQvrdm, DictionaryModel::kFunction))
            out.emplace_back(r.inputs.at(0).integer().value_or(-99), r.inputs.at(1).integer().value_or(-99));
        return out;
    }

    zvk::dev::DictionarySchema schema_;
    DictionaryModel model_;
    int32_t db_ = -1;
};

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

TEST_P(Dict, AccessorsAnswerTheServersRows)
{
    struct Case {
        const char* name;
        std::function<int()> get;
        int expected;
    };
    const int32_t db = db_;
    // The key file, key number and key pointer are expected as the model's own field row holds
    // them, not as fixed numbers.
    const DICT_FD cid = model_.fd(1);
    // Field queries by position use record * 1000 + position. So 2000 is record 2, position 0,
    // which is field 7, and 1003 is order's fourth field, oaddr, which is field 6. Records are
    // numbered 10000 + index, as c_rt_idx(10005) = 5 shows.
    const Case cases[] = {
        {"c_size_ft", [&] { return c_size_ft(db); }, 2},
        {"c_size_rt", [&] { return c_size_rt(db); }, 3},
        {"c_size_fd", [&] { return c_size_fd(db); }, 8},
        {"c_size_st", [&] { return c_size_st(db); }, 2},
        {"c_size_mt", [&] { return c_size_mt(db); }, 2},
        {"c_size_srt", [&] { return c_size_srt(db); }, 2},
        {"c_size_kt", [&] { return c_size_kt(db); }, 2},
        {"c_ft_slsize", [&] { return c_ft_slsize(1, db); }, 32},
        {"c_ft_pgsize", [&] { return c_ft_pgsize(1, db); }, 2048},
        {"c_ft_slots", [&] { return c_ft_slots(1, db); }, 20},
        {"c_ft_type", [&] { return c_ft_type(1, db); }, 'k'},
        {"c_rt_data", [&] { return c_rt_data(1, db); }, DictionaryModel::kRecordData},
        {"c_rt_fdtot", [&] { return c_rt_fdtot(1, db); }, 4},
        {"c_rt_fields", [&] { return c_rt_fields(2, db); }, 7},
        {"c_rt_file", [&] { return c_rt_file(2, db); }, 1},
        {"c_rt_flags", [&] { return c_rt_flags(2, db); }, 0},
        {"c_fd_len", [&] { return c_fd_len(0, db); }, 21},
        {"c_fd_key", [&] { return c_fd_key(1, db); }, 'u'},
        {"c_fd_rec", [&] { return c_fd_rec(5, db); }, 1},
        {"c_fd_ptr", [&] { return c_fd_ptr(1, db); }, DictionaryModel::kRecordData + 24},
        {"c_fd_flags", [&] { return c_fd_flags(1, db); }, 0},
        {"c_fd_Type", [&] { return c_fd_Type(2, db); }, 10},
        {"c_fd_dim", [&] { return c_fd_dim(0, 0, db); }, 21},
        {"c_fd_keyfile", [&] { return c_fd_keyfile(1, db); }, cid.keyfile},
        {"c_fd_keyfile not a key", [&] { return c_fd_keyfile(2, db); }, -1},
        {"c_fd_keyno", [&] { return c_fd_keyno(1, db); }, cid.keyno},
        {"c_fd_keyno not a key", [&] { return c_fd_keyno(2, db); }, -1},
        {"c_st_order", [&] { return c_st_order(0, db); }, 'l'},
        {"c_st_own_rt", [&] { return c_st_own_rt(1, db); }, 1},
        {"c_st_own_ptr", [&] { return c_st_own_ptr(1, db); }, 4},
        {"c_st_flags", [&] { return c_st_flags(1, db); }, 0},
        {"c_st_members", [&] { return c_st_members(1, db); }, 1},
        {"c_st_memtot", [&] { return c_st_memtot(0, db); }, 1},
        {"c_mt_record", [&] { return c_mt_record(1, db); }, 2},
        {"c_mt_mem_ptr", [&] { return c_mt_mem_ptr(1, db); }, 6},
        {"c_mt_sort_fld", [&] { return c_mt_sort_fld(1, db); }, 2},
        {"c_mt_totsf", [&] { return c_mt_totsf(0, db); }, 2},
        {"c_se_fld", [&] { return c_se_fld(1, db); }, 3},
        {"c_kt_key", [&] { return c_kt_key(1, db); }, 1},
        {"c_kt_field", [&] { return c_kt_field(1, db); }, 1},
        {"c_kt_ptr", [&] { return c_kt_ptr(1, db); }, cid.ptr},
        {"c_rec_len", [&] { return c_rec_len(0, db); }, 40},
        {"c_rt_size", [&] { return c_rt_size(1, db); }, 24},
        {"c_fd_size", [&] { return c_fd_size(3, db); }, 2},
        {"c_field_offset", [&] { return c_field_offset(6, db); }, 18},
        {"c_fs_desc", [&] { return c_fs_desc(0, 1, db); }, 0},
        {"c_rt_idx", [&] { return c_rt_idx(10005); }, 5},
        {"c_st_idx", [&] { return c_st_idx(20000); }, 0},
        {"c_fd_idx", [&] { return c_fd_idx(2000, db); }, 7},
        {"c_fd_idx of position 3", [&] { return c_fd_idx(1003, db); }, 6},
    };
    // Each case's name goes into the failure message, so a failure inside the loop still says
    // which accessor it was.
    for (const Case& c : cases)
        EXPECT_EQ(c.get(), c.expected) << c.name;

    EXPECT_STREQ(c_db_name(db), "stock");
    EXPECT_STREQ(c_ft_name(0, db), "cust.dat");
    EXPECT_STREQ(c_rt_name(1, db, 0), "order");
    EXPECT_STREQ(c_rt_name(1, db, 2), "order#2");
    EXPECT_STREQ(c_fd_name(4, db, 1), "total#1");
    EXPECT_STREQ(c_st_name(0, db, 0), "cust_orders");
}

// For each record, the size from d_getDD for number 10000 + r must match both c_rec_len and
// c_rt_size. For each field, found through r * 1000 + pos, the offset must match the model's and
// the size must match d_getDD's size for that field.
TEST_P(Dict, RecordLengthsAndFieldOffsetsAgreeWithTheDescriptors)
{
    for (int16_t r = 0; r < c_size_rt(db_); ++r) {
        SCOPED_TRACE(r);
        int16_t count = 0;
        int32_t size = 0;
        PL_ITEM* items = nullptr;
        ASSERT_EQ(d_getDD(DD_KIND_RECORD, 10000 + r, &count, &size, &items, db_), S_OKAY);
        EXPECT_EQ(c_rec_len(r, db_), size);
        EXPECT_EQ(c_rt_size(r, db_), size);
        for (int16_t pos = 0; pos < c_rt_fdtot(r, db_); ++pos) {
            const int16_t field = c_fd_idx(r * 1000 + pos, db_);
            EXPECT_EQ(c_field_offset(field, db_), model_.fieldOffset(r, pos));
            int32_t fieldSize = 0;
            ASSERT_EQ(d_getDD(DD_KIND_FIELD, r * 1000 + pos, &count, &fieldSize, nullptr, db_), S_OKAY);
            EXPECT_EQ(c_fd_size(field, db_), fieldSize);
            EXPECT_EQ(c_fd_len(field, db_), fieldSize);
        }
    }
}

// The first set query fetches the sizes and set row 1. The owner and name of the same set then
// come from the cache. Both field sizes come from one download of the whole size array, and two
// status queries of file 0 need one download, so four requests in all.
TEST_P(Dict, DownloadedOnceThenAnsweredFromTheCache)
{
    EXPECT_EQ(c_st_order(1, db_), 'f');
    EXPECT_EQ(downloads(), (Pairs{{DICT_SUB_SIZES, 0}, {DICT_SUB_ST, 1}}));
    EXPECT_EQ(c_st_own_rt(1, db_), 1);
    EXPECT_STREQ(c_st_name(1, db_, 0), "order_lines");
    EXPECT_EQ(c_fd_size(0, db_), 21);
    EXPECT_EQ(c_fd_size(7, db_), 4);
    EXPECT_EQ(c_fs_status(0, 0, db_), 0);
    EXPECT_EQ(c_fs_status(0, 1, db_), 0);
    EXPECT_EQ(downloads(), (Pairs{{DICT_SUB_SIZES, 0}, {DICT_SUB_ST, 1}, {DICT_SUB_FLD_SIZES, 0}, {DICT_SUB_FS, 0}}));
}

TEST_P(Dict, IcloseDropsTheDictionaryAndTheNextQueryDownloadsIt)
{
    // The second handle gets the same model rows. The test checks that closing one handle drops
    // only that handle's dictionary.
    const int32_t other = zvk::rdm::makeDbHandle(session_, 3);
    ASSERT_EQ(c_rt_fdtot(0, db_), 3);
    ASSERT_EQ(c_rt_fdtot(0, other), 3);
    rpc_->clearRecords();
    // After the close, the other handle still answers with no request, and db_ downloads the sizes
    // and record row 0 again.
    d_iclose(db_);
    EXPECT_EQ(c_rt_fdtot(0, other), 3);
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(c_rt_fdtot(0, db_), 3);
    EXPECT_EQ(downloads(), (Pairs{{DICT_SUB_SIZES, 0}, {DICT_SUB_RT, 0}}));

    // Closing the last one empties the cache; the callbacks come back with
    // the next dictionary, so a later close still drops it.
    d_iclose(db_);
    d_iclose(other);
    rpc_->clearRecords();
    // Each query after a close downloads two rows, the sizes and record row 0, so two rounds make
    // four.
    ASSERT_EQ(c_rt_fdtot(0, db_), 3);
    d_iclose(db_);
    ASSERT_EQ(c_rt_fdtot(0, db_), 3);
    EXPECT_EQ(downloads().size(), 4u);

    // d_close drops every dictionary of the session.
    ASSERT_EQ(c_rt_fdtot(0, other), 3);
    rpc_->clearRecords();
    // After d_close both handles download their two rows again, four requests in all.
    d_close(session_);
    ASSERT_EQ(c_rt_fdtot(0, db_), 3);
    ASSERT_EQ(c_rt_fdtot(0, other), 3);
    EXPECT_EQ(downloads().size(), 4u);
}

TEST_P(Dict, FailedDownloadsAreRetried)
{
    // A failed sizes download gives -1 and a null name, and it is not cached: once the override is
    // cleared, the sizes are downloaded again.
    model_.setResult(DICT_SUB_SIZES, 0, S_INVDB);
    EXPECT_EQ(c_size_rt(db_), -1);
    EXPECT_EQ(c_db_name(db_), nullptr);
    rpc_->clearRecords();
    model_.clearOverrides();
    model_.setResult(DICT_SUB_RT, 1, S_INVREC);
    model_.setResult(DICT_SUB_REC_SIZES, 0, S_INVREC);
    EXPECT_EQ(c_size_rt(db_), 3);
    EXPECT_EQ(c_rt_data(1, db_), -1);
    EXPECT_EQ(c_rt_size(1, db_), -1);
    model_.clearOverrides();
    EXPECT_EQ(c_rt_data(1, db_), DictionaryModel::kRecordData);
    EXPECT_EQ(c_rt_size(1, db_), 24);
    // The successful sizes are asked for once. Each row that failed is asked for again on the next
    // query and then succeeds.
    EXPECT_EQ(downloads(), (Pairs{{DICT_SUB_SIZES, 0},
                                  {DICT_SUB_RT, 1},
                                  {DICT_SUB_REC_SIZES, 0},
                                  {DICT_SUB_RT, 1},
                                  {DICT_SUB_REC_SIZES, 0}}));

    // A failed exchange gives -1, and the next query answers 'l', so the failure left nothing in
    // the cache.
    rpc_->injectFault(zvk::dev::CallFault::withStatus(S_RPCINTERR).only(RpcServer::kQvrdm, DictionaryModel::kFunction));
    EXPECT_EQ(c_st_order(0, db_), -1);
    EXPECT_EQ(c_st_order(0, db_), 'l');
}

TEST_P(Dict, EveryAccessorHasItsFailureValue)
{
    const int32_t unknown = zvk::rdm::makeDbHandle(session_, 9);
    model_.setResult(DICT_SUB_SIZES, 0, S_INVDB); // the sizes of every database fail now
    const int32_t db = db_;
    // The first pass uses a handle whose sizes cannot be downloaded. The second clears the
    // override, loads db_ in full and then asks for indexes past each table, so a -1 there comes
    // from the range and not from a download.
    for (int32_t where : {unknown, db}) {
        SCOPED_TRACE(where == db ? "index out of range" : "unknown database");
        if (where == db) {
            model_.clearOverrides();
            ASSERT_EQ(c_size_rt(db), 3);
        }
        const int16_t n = 50; // beyond every table
        // The out-of-range indexes come from the model's sizes: 3 records, 8 fields and 2 sets,
        // plus -1 and a dimension of 3.
        const std::pair<const char*, std::function<int()>> minusOne[] = {
            {"c_ft_slsize", [&] { return c_ft_slsize(n, where); }},
            {"c_ft_pgsize", [&] { return c_ft_pgsize(n, where); }},
            {"c_ft_slots", [&] { return c_ft_slots(n, where); }},
            {"c_ft_type", [&] { return c_ft_type(n, where); }},
            {"c_rt_data", [&] { return c_rt_data(-1, where); }},
            {"c_rt_fdtot", [&] { return c_rt_fdtot(3, where); }},
            {"c_rt_fields", [&] { return c_rt_fields(n, where); }},
            {"c_rt_file", [&] { return c_rt_file(n, where); }},
            {"c_rt_flags", [&] { return c_rt_flags(n, where); }},
            {"c_fd_len", [&] { return c_fd_len(8, where); }},
            {"c_fd_key", [&] { return c_fd_key(n, where); }},
            {"c_fd_rec", [&] { return c_fd_rec(n, where); }},
            {"c_fd_ptr", [&] { return c_fd_ptr(n, where); }},
            {"c_fd_flags", [&] { return c_fd_flags(n, where); }},
            {"c_fd_dim", [&] { return c_fd_dim(n, 0, where); }},
            {"c_fd_dim of dimension 3", [&] { return c_fd_dim(0, 3, where); }},
            {"c_fd_keyfile", [&] { return c_fd_keyfile(n, where); }},
            {"c_fd_keyno", [&] { return c_fd_keyno(n, where); }},
            {"c_st_order", [&] { return c_st_order(2, where); }},
            {"c_st_own_rt", [&] { return c_st_own_rt(n, where); }},
            {"c_st_own_ptr", [&] { return c_st_own_ptr(n, where); }},
            {"c_st_flags", [&] { return c_st_flags(n, where); }},
            {"c_st_members", [&] { return c_st_members(n, where); }},
            {"c_st_memtot", [&] { return c_st_memtot(n, where); }},
            {"c_mt_record", [&] { return c_mt_record(n, where); }},
            {"c_mt_mem_ptr", [&] { return c_mt_mem_ptr(n, where); }},
            {"c_mt_sort_fld", [&] { return c_mt_sort_fld(n, where); }},
            {"c_mt_totsf", [&] { return c_mt_totsf(n, where); }},
            {"c_se_fld", [&] { return c_se_fld(n, where); }},
            {"c_kt_key", [&] { return c_kt_key(n, where); }},
            {"c_kt_field", [&] { return c_kt_field(n, where); }},
            {"c_kt_ptr", [&] { return c_kt_ptr(n, where); }},
            {"c_rec_len", [&] { return c_rec_len(n, where); }},
            {"c_rt_size", [&] { return c_rt_size(n, where); }},
            {"c_fd_size", [&] { return c_fd_size(n, where); }},
            {"c_field_offset", [&] { return c_field_offset(n, where); }},
            {"c_fd_idx", [&] { return c_fd_idx(n * 1000, where); }},
            // a record index past 16 bits must not wrap onto row 2
            {"c_fd_idx of a record past 16 bits", [&] { return c_fd_idx(65538 * 1000 + 3, where); }},
        };
        for (const auto& [name, get] : minusOne)
            EXPECT_EQ(get(), -1) << name;
        // The accessors that return no count fail with 255, a null name or 0 instead of -1.
        EXPECT_EQ(c_fd_Type(n, where), 255);
        EXPECT_EQ(c_ft_name(n, where), nullptr);
        EXPECT_EQ(c_rt_name(n, where, 0), nullptr);
        EXPECT_EQ(c_fd_name(n, where, 0), nullptr);
        EXPECT_EQ(c_st_name(n, where, 0), nullptr);
        EXPECT_EQ(c_rt_name(0, where, 3), nullptr);
        EXPECT_EQ(c_fs_name(n, 0, where), 0);
        EXPECT_EQ(c_fs_desc(0, 2, where), 0); // two entries
        EXPECT_EQ(c_fs_status(0, -1, where), 0);
        EXPECT_EQ(c_fs_maxpgs(n, 0, where), 0);
    }
    // The loop's second pass cleared the override, so it is set again. The unknown handle must
    // still fail on each new query.
    model_.setResult(DICT_SUB_SIZES, 0, S_INVDB);
    EXPECT_EQ(c_size_ft(unknown), -1);
    EXPECT_EQ(c_db_name(unknown), nullptr);
}

TEST_P(Dict, HostileRowsAreCutToTheirSizeAndNegativeSizesHaveNoRows)
{
    // Every row and size array arrives far longer than it is.
    Bytes longRt = bytesOf(model_.rt(0));
    // The real row comes first, so the field count and name below come from it. The 0x5A padding
    // past the row's size has to be ignored.
    longRt.resize(4000, 0x5A);
    model_.setRaw(DICT_SUB_RT, 0, longRt);
    model_.setRaw(DICT_SUB_REC_SIZES, 0, Bytes(4000, 0x01));
    model_.setRaw(DICT_SUB_FLD_SIZES, 0, Bytes(4000, 0x02));
    model_.setRaw(DICT_SUB_SRT, 0, Bytes(4000, 0x03));
    model_.setRaw(DICT_SUB_FS, 0, Bytes(4000, 0x04));
    EXPECT_EQ(c_rt_fdtot(0, db_), 3);
    EXPECT_STREQ(c_rt_name(0, db_, 0), "customer");
    // The size arrays hold two-byte elements, so a fill of 0x01 bytes reads as 0x0101 for any
    // index.
    EXPECT_EQ(c_rt_size(2, db_), 0x0101);
    EXPECT_EQ(c_fd_size(7, db_), 0x0202);
    EXPECT_EQ(c_se_fld(0, db_), 0x0303);
    EXPECT_EQ(c_fs_desc(0, 0, db_), 0);

    // A name without a terminator is cut at 33 bytes.
    DICT_SIZES sizes = model_.sizes();
    std::memset(sizes.name, 'x', sizeof sizes.name);
    // A negative table size reads as an empty table. Every index of it then fails with -1, and no
    // row is asked for, so only the sizes are downloaded.
    sizes.rt = -4;
    sizes.st = -1;
    model_.setRaw(DICT_SUB_SIZES, 0, bytesOf(sizes));
    // A fresh handle downloads the sizes and gets the hostile row. db_ would answer from its
    // cache.
    const int32_t other = zvk::rdm::makeDbHandle(session_, 5);
    rpc_->clearRecords();
    EXPECT_EQ(std::strlen(c_db_name(other)), size_t{DICT_NAME_LEN});
    EXPECT_EQ(c_size_rt(other), 0);
    EXPECT_EQ(c_size_st(other), 0);
    EXPECT_EQ(c_rt_data(0, other), -1);
    EXPECT_EQ(c_rt_size(0, other), -1);
    EXPECT_EQ(c_st_order(0, other), -1);
    EXPECT_EQ(downloads(), (Pairs{{DICT_SUB_SIZES, 0}}));
}

// Names that fill their whole field without a terminator are read as texts
// by callers: each name the cache hands out ends inside its field.
TEST_P(Dict, NamesWithoutTerminatorEndInsideTheirField)
{
    DICT_RT rt = model_.rt(0);
    DICT_FD fd = model_.fd(0);
    DICT_ST st{};
    st.order = 'l';
    DICT_FT ft{};
    ft.type = 'd';
    // Each name field, the record row's reserved bytes after its name and the file name are filled
    // to their ends with no zero byte.
    for (auto* names : {&rt.name, &fd.name, &st.name})
        std::memset(names, 'n', sizeof *names);
    std::memset(&rt.reserved, 'r', sizeof rt.reserved);
    std::memset(ft.name, 'f', sizeof ft.name);
    model_.setRaw(DICT_SUB_RT, 0, bytesOf(rt));
    model_.setRaw(DICT_SUB_FD, 0, bytesOf(fd));
    model_.setRaw(DICT_SUB_ST, 0, bytesOf(st));
    model_.setRaw(DICT_SUB_FT, 0, bytesOf(ft));

    // which 1 and 2 add a suffix such as "#2". Each name must still end after 31 characters,
    // inside its 32.
    for (int16_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        for (const char* name : {c_rt_name(0, db_, which), c_fd_name(0, db_, which), c_st_name(0, db_, which)}) {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(strnlen(name, 32), 31u);
        }
    }
    const char* file = c_ft_name(0, db_);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(strnlen(file, sizeof ft.name), sizeof ft.name - 1);
    // The values beside the names are the server's.
    EXPECT_EQ(c_rt_fdtot(0, db_), rt.fdtot);
    EXPECT_EQ(c_ft_type(0, db_), ft.type);
}

TEST_P(Dict, DownloadExportsNeverWritePastTheirBuffers)
{
    // Every reply is 100 bytes, more than any of these buffers takes. The 0xEE fill shows the
    // bytes written, which must be exactly the asked count or the row's size.
    model_.setRaw(DICT_SUB_PZ, 0, Bytes(100, 0x77));
    model_.setRaw(DICT_SUB_FLD_SIZES, 0, Bytes(100, 0x66));
    model_.setRaw(DICT_SUB_MT, 0, Bytes(100, 0x55));
    unsigned char buffer[32];
    struct Case {
        const char* name;
        std::function<int16_t()> call;
        size_t written;
        unsigned char value;
    };
    const Case cases[] = {
        {"d_dict_pz", [&] { return d_dict_pz(0, buffer, 10, db_); }, 10, 0x77},
        {"d_dict_pz without room", [&] { return d_dict_pz(0, buffer, 0, db_); }, 0, 0},
        {"d_dict_fld_sizes", [&] { return d_dict_fld_sizes(reinterpret_cast<uint16_t*>(buffer), 3, db_); }, 6, 0x66},
        {"d_dict_fld_sizes of 1", [&] { return d_dict_fld_sizes(reinterpret_cast<uint16_t*>(buffer), 1, db_); }, 2,
         0x66},
        {"d_dict_mt", [&] { return d_dict_mt(0, reinterpret_cast<DICT_MT*>(buffer), db_); }, 8, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(c.call(), S_OKAY);
        for (size_t i = 0; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], i < c.written ? c.value : 0xEE) << i;
    }
    // A reply of four bytes for one two-byte element must write only its first two bytes, so
    // buffer[2] keeps its fill.
    model_.setRaw(DICT_SUB_FLD_SIZES, 0, bytesOf(int32_t{0x01020304})); // four bytes where two belong
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(d_dict_fld_sizes(reinterpret_cast<uint16_t*>(buffer), 1, db_), S_OKAY);
    EXPECT_EQ(buffer[2], 0xEE);
}

// Only the reply's bytes reach the buffer; a failed download leaves it as
// it was.
TEST_P(Dict, DownloadsWriteOnlyTheRepliesBytes)
{
    // Row 0's reply is three bytes long, and row 1 is refused. These settings hold for every case
    // below.
    model_.setRaw(DICT_SUB_MT, 0, Bytes(3, 0x55));
    model_.setResult(DICT_SUB_MT, 1, S_INVREC);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int16_t index;
        int16_t status;
        size_t written;
    };
    const Case cases[] = {
        {"a reply shorter than the row", [] {}, 0, S_OKAY, 3},
        {"a refused download", [] {}, 1, S_INVREC, 0},
        {"a failed exchange",
         [this] { rpc_->injectFault(zvk::dev::CallFault::withStatus(S_RPCINTERR).only(RpcServer::kQvrdm, 31)); }, 0,
         S_RPCINTERR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        DICT_MT row;
        std::memset(&row, 0xEE, sizeof row);
        // The 0xEE fill shows that only the reply's bytes reached the row. A short reply writes
        // three bytes; a refusal or a failed exchange writes none.
        EXPECT_EQ(d_dict_mt(c.index, &row, db_), c.status);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&row);
        for (size_t i = 0; i < sizeof row; ++i)
            ASSERT_EQ(bytes[i], i < c.written ? 0x55 : 0xEE) << i;
    }
}

// Two threads keep reading the same record, field and offset. Meanwhile the main thread drops the
// dictionary 200 times, alternating d_iclose and c_freedict, and any value other than the model's
// (24, 8 and a name) counts as wrong.
TEST_P(Dict, TwoReadersWhileAThirdDrops)
{
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    auto reader = [&] {
        while (!stop) {
            const int16_t len = c_rec_len(1, db_);
            const char* name = c_fd_name(4, db_, 0);
            const int16_t offset = c_field_offset(4, db_);
            // A read may meet a drop half-way and download again; it never
            // sees anything but the server's values.
            if (len != 24 || offset != 8 || !name)
                ++wrong;
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    for (int i = 0; i < 200; ++i) {
        if (i % 2)
            d_iclose(db_);
        else
            c_freedict(db_);
        std::this_thread::yield();
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // After the last drop, the next query still downloads and answers the server's length.
    EXPECT_EQ(c_rec_len(1, db_), 24);
}

// Each test runs in both wire forms, and formName gives each run its name.
INSTANTIATE_TEST_SUITE_P(Forms, Dict, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
