// The newer data-manipulation exports end to end through the development
// server in both wire forms: the request container of every export pinned
// byte by byte, the values read back from the server's table of databases,
// lists with and without room, texts cut to the caller's buffer, and the
// error paths (missing pointers, server codes, replies of another shape).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devserver/container_call.h"
#include "devserver/rdm_newer.h"
#include "support/container_golden.h"
#include "support/rdm_fixture.h"

namespace {

namespace g = zvk::test::golden;
using zvk::dev::RdmNewerModule;
using zvk::dev::RpcServer;

// Every byte of the uid differs, so a byte-order or width mistake shows up in the pinned
// containers and in the values read back.
constexpr std::uint64_t kUid = 0x1122334455667788ull;

// Each test gets a session whose server knows exactly one database, the row built in SetUp. Later
// tests read those fields back through the exports.
class RdmNewer : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // Only a fatal failure stops setup here. A non-fatal one still lets the module be
        // installed.
        if (HasFatalFailure())
            return;
        RdmNewerModule::Database db;
        db.uid = kUid;
        db.name = "STORE";
        db.openMode = "shared-readonly";
        db.comment = "Main warehouse database";
        db.delLog = 3;
        db.replic = 4;
        db.globalId = 0xA0B0C0D0u;
        db.terrId = 77;
        module_.addDatabase(db);
        // Installing after addDatabase puts the row in place before any export is called.
        module_.install(*rpc_);
    }

    // The handle of the opened database.
    int32_t open()
    {
        uint32_t db = 0;
        // EXPECT rather than ASSERT, because gtest's ASSERT only works in functions returning
        // void.
        EXPECT_EQ(d_iopenUid(kUid, "reason", session_, &db), S_OKAY);
        return static_cast<int32_t>(db);
    }

    g::Bytes lastRequest(int16_t function)
    {
        // Bytes of the request container of the last call to that function number. An empty Bytes
        // when none was sent makes the comparison fail rather than index an empty list.
        const auto r = requestsOf(RpcServer::kQvrdm, function);
        return r.empty() ? g::Bytes{} : g::requestContainer(r.back());
    }

    RdmNewerModule module_;
};

TEST_P(RdmNewer, EveryRequestContainerIsPinned)
{
    const int32_t db = open();
    // A db handle carries the session number in its upper 16 bits.
    ASSERT_EQ(static_cast<uint32_t>(db) >> 16, session_);
    const uint32_t h = static_cast<uint32_t>(db);
    const uint16_t s = session_;
    uint16_t u16 = 0;
    uint32_t u32 = 0, count = 0;
    uint64_t u64 = 0;
    int32_t length = 0;
    char text[32];
    // Room for two open-database records, enough for every list case below.
    std::vector<uint8_t> records(2 * D_OPENDBLIST_SIZE);
    const uint32_t newValue = 0x01020304u;

    struct Case {
        const char* name;
        int16_t function;
        std::function<int16_t()> run;
        g::Bytes expected;
    };
    // d_iopenUid and d_openUid differ only in the trailing boolean. For d_AutoFieldFlag, each
    // pointer becomes a boolean, and the new value follows only when given.
    const std::vector<Case> cases{
        {"d_iopenUid", 135, [&] { return d_iopenUid(kUid, "why", s, &u32); },
         g::container({g::u16(s), g::u64(kUid), g::str("why"), g::boolean(false)})},
        {"d_openUid", 135, [&] { return d_openUid(kUid, "", s, &u32); },
         g::container({g::u16(s), g::u64(kUid), g::str(""), g::boolean(true)})},
        {"d_AutoFieldFlag both", 136, [&] { return d_AutoFieldFlag(&newValue, &u32, s); },
         g::container({g::u16(s), g::boolean(true), g::u32(newValue), g::boolean(true)})},
        {"d_AutoFieldFlag none", 136, [&] { return d_AutoFieldFlag(nullptr, nullptr, s); },
         g::container({g::u16(s), g::boolean(false), g::boolean(false)})},
        {"d_GetDelLog", 137, [&] { return d_GetDelLog(&u16, db); }, g::container({g::u32(h)})},
        {"d_GetReplic", 138, [&] { return d_GetReplic(&u16, db); }, g::container({g::u32(h)})},
        {"d_GetZvkID", 139, [&] { return d_GetZvkID(&u16, s); }, g::container({g::u16(s)})},
        {"d_GetDBaseUID", 141, [&] { return d_GetDBaseUID(&u64, db); }, g::container({g::u32(h)})},
        {"d_GetGlobalID", 142, [&] { return d_GetGlobalID(&u32, db); }, g::container({g::u32(h)})},
        {"d_GetDBaseComp", 143, [&] { return d_GetDBaseComp(records.data(), db); }, g::container({g::u32(h)})},
        {"d_dbopenmode", 144, [&] { return d_dbopenmode("STORE", text, sizeof text, s); },
         g::container({g::u16(s), g::str("STORE")})},
        {"d_OpenDBList", 149,
         [&] {
             // Set inside the lambda because each list call writes the count back, and a shared
             // count would carry over from the previous case.
             count = 2;
             return d_OpenDBList(9, records.data(), &count, -5, s);
         },
         g::container({g::u16(s), g::u64(9), g::u32(2), g::i32(-5)})},
        {"d_OpenDBList without buffer", 149,
         [&] {
             // With no buffer the count sent is 0, even though the caller's count says 2.
             count = 2;
             return d_OpenDBList(9, nullptr, &count, 6, s);
         },
         g::container({g::u16(s), g::u64(9), g::u32(0), g::i32(6)})},
        {"d_GetStrCommnetDB", 150, [&] { return d_GetStrCommnetDB(1, 2, 0xFFFF, text, sizeof text, &length, db); },
         g::container({g::u32(h), g::u16(1), g::u16(2), g::u16(0xFFFF), g::i32(sizeof text)})},
        {"d_GetConnectID", 151, [&] { return d_GetConnectID(&u64, s); }, g::container({g::u16(s)})},
        {"d_GetTaskShortInfoList", 152,
         [&] {
             count = 4;
             return d_GetTaskShortInfoList(records.data(), &count, 8, s);
         },
         g::container({g::u16(s), g::u32(4), g::i32(8)})},
        {"d_GetTaskFullInfoList", 153,
         [&] {
             count = 4;
             return d_GetTaskFullInfoList(nullptr, &count, -1, s);
         },
         g::container({g::u16(s), g::u32(0), g::i32(-1)})},
        {"d_GetTerrID", 154, [&] { return d_GetTerrID(&u32, db); }, g::container({g::u32(h)})},
    };
    // Clearing the records per case makes lastRequest see only this case's request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        EXPECT_EQ(c.run(), S_OKAY);
        // Each case's request must match its expected container exactly, byte for byte.
        EXPECT_EQ(lastRequest(c.function), c.expected);
    }
}

TEST_P(RdmNewer, ValuesOfAnOpenedDatabase)
{
    uint32_t plain = 0;
    // Opening the same uid through d_openUid and d_iopenUid must yield the same handle.
    ASSERT_EQ(d_openUid(kUid, "x", session_, &plain), S_OKAY);
    const int32_t db = open();
    EXPECT_EQ(static_cast<uint32_t>(db), plain);

    uint16_t delLog = 0, replic = 0, zvkId = 0;
    uint32_t global = 0, terr = 0;
    uint64_t uid = 0, connection = 0;
    EXPECT_EQ(d_GetDelLog(&delLog, db), S_OKAY);
    EXPECT_EQ(d_GetReplic(&replic, db), S_OKAY);
    EXPECT_EQ(d_GetZvkID(&zvkId, session_), S_OKAY);
    EXPECT_EQ(d_GetDBaseUID(&uid, db), S_OKAY);
    EXPECT_EQ(d_GetGlobalID(&global, db), S_OKAY);
    EXPECT_EQ(d_GetTerrID(&terr, db), S_OKAY);
    EXPECT_EQ(d_GetConnectID(&connection, session_), S_OKAY);
    EXPECT_EQ(delLog, 3);
    EXPECT_EQ(replic, 4);
    EXPECT_EQ(zvkId, 7);
    EXPECT_EQ(uid, kUid);
    EXPECT_EQ(global, 0xA0B0C0D0u);
    EXPECT_EQ(terr, 77u);
    EXPECT_NE(connection, 0u);

    // One guard byte past the record, set to 0xEE, catches any copy longer than D_DBASECOMP_SIZE.
    uint8_t comp[D_DBASECOMP_SIZE + 1];
    comp[D_DBASECOMP_SIZE] = 0xEE;
    ASSERT_EQ(d_GetDBaseComp(comp, db), S_OKAY);
    uint64_t head = 0;
    // The record starts with the 8-byte uid, followed at offset 8 by the database name as a
    // terminated string.
    std::memcpy(&head, comp, 8);
    EXPECT_EQ(head, kUid);
    EXPECT_STREQ(reinterpret_cast<const char*>(comp + 8), "STORE");
    EXPECT_EQ(comp[D_DBASECOMP_SIZE], 0xEE) << "exactly 96 bytes are copied";
}

TEST_P(RdmNewer, AutoFieldFlagKeepsTheSessionsValue)
{
    uint32_t old = 99;
    const uint32_t one = 1, five = 5;
    // The first call returns the session's starting value of 0 and sets 1.
    EXPECT_EQ(d_AutoFieldFlag(&one, &old, session_), S_OKAY);
    EXPECT_EQ(old, 0u);
    // The second call sets 5 without reading. The third only reads, and sees 5.
    EXPECT_EQ(d_AutoFieldFlag(&five, nullptr, session_), S_OKAY);
    EXPECT_EQ(d_AutoFieldFlag(nullptr, &old, session_), S_OKAY);
    EXPECT_EQ(old, 5u);
}

// The mode and the comment are cut to the caller's buffer and end inside it.
TEST_P(RdmNewer, TextsAreCutAndTerminatedInsideTheBuffer)
{
    const int32_t db = open();
    char buffer[16];
    struct Case {
        int32_t size;
        const char* mode;
        const char* comment;
    };
    // 16 holds the 15 chars of the mode. 7 holds 6 chars plus the terminator, cutting the mode to
    // "shared". 1 holds only the terminator.
    for (const Case c :
         {Case{16, "shared-readonly", "Main warehouse "}, Case{7, "shared", "Main wa"}, Case{1, "", ""}}) {
        SCOPED_TRACE(c.size);
        std::memset(buffer, 'Z', sizeof buffer);
        ASSERT_EQ(d_dbopenmode("STORE", buffer, c.size, session_), S_OKAY);
        EXPECT_STREQ(buffer, c.mode);
        // With size 16 the buffer is full, so there is no byte after it to check.
        if (c.size < 16) {
            EXPECT_EQ(buffer[c.size], 'Z') << "nothing is written past the buffer";
        }
        std::memset(buffer, 'Z', sizeof buffer);
        int32_t length = 0;
        ASSERT_EQ(d_GetStrCommnetDB(0, 0, 0, buffer, c.size, &length, db), S_OKAY);
        // The reported length is the comment's full 23 chars whatever the buffer size, so a caller
        // can retry with enough room.
        EXPECT_EQ(length, 23);
        // The comment is cut to size - 1 characters, for example 7 gives "Main wa", and the string
        // is then terminated.
        EXPECT_EQ(std::string(buffer), std::string(c.comment).substr(0, c.size > 0 ? c.size - 1 : 0));
        if (c.size < 16) {
            EXPECT_EQ(buffer[c.size], 'Z');
        }
    }
    int32_t length = 0;
    // A null buffer with size 0 only reports the length.
    EXPECT_EQ(d_GetStrCommnetDB(0, 0, 0, nullptr, 0, &length, db), S_OKAY) << "only the length is wanted";
    EXPECT_EQ(length, 23);
    // The length pointer may be null as well.
    EXPECT_EQ(d_GetStrCommnetDB(0, 0, 0, nullptr, 0, nullptr, db), S_OKAY);
}

TEST_P(RdmNewer, ListsWithoutWithTooLittleAndWithEnoughRoom)
{
    open();
    struct Case {
        const char* name;
        std::size_t size;
        uint32_t total;
        std::function<int16_t(void*, uint32_t*)> run;
    };
    // Three tasks. The open-database list holds one entry, the database open() opened.
    module_.setTaskCount(3);
    const std::vector<Case> cases{
        {"d_OpenDBList", D_OPENDBLIST_SIZE, 1,
         [&](void* r, uint32_t* c) { return d_OpenDBList(0, r, c, 0, session_); }},
        {"d_GetTaskShortInfoList", D_TASKSHORTINFO_SIZE, 3,
         [&](void* r, uint32_t* c) { return d_GetTaskShortInfoList(r, c, 0, session_); }},
        {"d_GetTaskFullInfoList", D_TASKFULLINFO_SIZE, 3,
         [&](void* r, uint32_t* c) { return d_GetTaskFullInfoList(r, c, 0, session_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for four records filled with 0xAB, so untouched bytes are easy to tell apart.
        std::vector<uint8_t> records(c.size * 4, 0xAB);
        uint32_t count = 4;
        EXPECT_EQ(c.run(nullptr, &count), S_OKAY) << "no buffer: the count alone";
        EXPECT_EQ(count, c.total);
        // A too-small buffer can only be tested when the total is above one, since count = total -
        // 1 would otherwise be 0.
        if (c.total > 1) {
            count = c.total - 1;
            // Too little room fails with S_INTERNALERR but writes the needed count back, so the
            // caller can retry with a larger buffer.
            EXPECT_EQ(c.run(records.data(), &count), S_INTERNALERR) << "more records than room";
            EXPECT_EQ(count, c.total) << "the count is reported for a retry";
            EXPECT_EQ(records[0], 0xAB) << "nothing is copied";
        }
        count = 4;
        ASSERT_EQ(c.run(records.data(), &count), S_OKAY);
        EXPECT_EQ(count, c.total);
        uint64_t first = 0;
        std::memcpy(&first, records.data(), 8);
        // The open-database record begins with the uid. A task record here begins with 1.
        EXPECT_EQ(first, c.total == 1 ? kUid : 1u);
        // The byte just after the last record written still holds 0xAB.
        EXPECT_EQ(records[c.size * c.total], 0xAB) << "only count records are written";
        // A buffer without a count pointer is refused.
        EXPECT_EQ(c.run(records.data(), nullptr), S_INVNULL);
    }
}

TEST_P(RdmNewer, RequiredAndOutputPointersAreChecked)
{
    const int32_t db = open();
    uint32_t u32 = 0;
    char text[8];
    // Clearing after open() leaves only whatever the refused calls below might send.
    rpc_->clearRecords();
    const std::vector<std::function<int16_t()>> calls{
        [&] { return d_iopenUid(kUid, nullptr, session_, &u32); },
        [&] { return d_openUid(kUid, "x", session_, nullptr); },
        [&] { return d_GetDelLog(nullptr, db); },
        [&] { return d_GetReplic(nullptr, db); },
        [&] { return d_GetZvkID(nullptr, session_); },
        [&] { return d_GetDBaseUID(nullptr, db); },
        [&] { return d_GetGlobalID(nullptr, db); },
        [&] { return d_GetDBaseComp(nullptr, db); },
        [&] { return d_dbopenmode(nullptr, text, 8, session_); },
        [&] { return d_dbopenmode("STORE", nullptr, 8, session_); },
        [&] { return d_GetConnectID(nullptr, session_); },
        [&] { return d_GetTerrID(nullptr, db); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), S_INVNULL) << i;
    // Every refusal happens before a request is built.
    EXPECT_TRUE(rpc_->requests().empty()) << "nothing is sent";
}

TEST_P(RdmNewer, ServerCodesAndRepliesOfAnotherShape)
{
    const int32_t db = open();
    uint32_t u32 = 0;
    // A uid the server does not know is answered with S_NODB.
    EXPECT_EQ(d_iopenUid(kUid + 1, "x", session_, &u32), S_NODB);
    EXPECT_EQ(d_GetGlobalID(&u32, db + 1), S_NODB) << "a handle that was not opened";

    // An injected status on function 142 alone comes back from d_GetGlobalID unchanged.
    rpc_->injectFault(zvk::dev::CallFault::withStatus(-4).only(RpcServer::kQvrdm, 142));
    EXPECT_EQ(d_GetGlobalID(&u32, db), -4);

    // A reply without the expected value, and one of another type.
    rpc_->on(RpcServer::kQvrdm, 142, zvk::dev::containerHandler([](auto&, auto&, CRpcContainer&) { return 0; }));
    EXPECT_EQ(d_GetGlobalID(&u32, db), S_INTERNALERR);
    // A 64-bit value where d_GetTerrID reads a 32-bit one is also S_INTERNALERR.
    rpc_->on(RpcServer::kQvrdm, 154, zvk::dev::containerHandler([](auto&, auto&, CRpcContainer& out) {
                 out.Put(std::uint64_t{5});
                 return 0;
             }));
    EXPECT_EQ(d_GetTerrID(&u32, db), S_INTERNALERR);
    // A record of another size than 96 bytes.
    rpc_->on(RpcServer::kQvrdm, 143, zvk::dev::containerHandler([](auto&, auto&, CRpcContainer& out) {
                 const std::vector<uint8_t> r(97, 1);
                 out.PutBytes(r.data(), 97, 1);
                 return 0;
             }));
    std::vector<uint8_t> comp(D_DBASECOMP_SIZE, 0);
    EXPECT_EQ(d_GetDBaseComp(comp.data(), db), S_INTERNALERR);
    // The 97-byte record is rejected, and the caller's buffer stays untouched.
    EXPECT_EQ(comp[0], 0);
    // Task records of another size than 112 bytes.
    rpc_->on(RpcServer::kQvrdm, 152, zvk::dev::containerHandler([](auto&, auto&, CRpcContainer& out) {
                 out.Put(std::uint32_t{1});
                 const std::vector<uint8_t> r(111, 1);
                 out.PutBytes(r.data(), 111, 1);
                 return 0;
             }));
    std::vector<uint8_t> tasks(2 * D_TASKSHORTINFO_SIZE, 0);
    uint32_t count = 2;
    // One 111-byte task record fails the call, yet the count of 1 is still written back while the
    // buffer is left alone.
    EXPECT_EQ(d_GetTaskShortInfoList(tasks.data(), &count, 0, session_), S_INTERNALERR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(tasks[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, RdmNewer, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
