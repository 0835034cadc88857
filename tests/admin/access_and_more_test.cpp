// The access rights, the database files and descriptions, the extension
// module statistics, the server's flags, lock and log, and the error paths
// of the newer administration operations, through the development server
// in both wire forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "devserver/container_call.h"
#include "common/exportcall.h"
#include "admin_fixture.h"
#include "zkrm32.h"

namespace {

using zvk::test::filled;
using zvk::test::idOf;
using zvk::test::named;
using zvk::test::nameOf;

// AdminMore adds two helpers over the session fixture; each checks its add with EXPECT_EQ rather
// than ASSERT, so a failed add is reported and the test goes on with whatever id the record then
// holds.
class AdminMore : public zvk::test::AdminSession {
protected:
    // Builds a UserInfo with this name, adds it through the fixture's session, and returns the id
    // that the add wrote back into the record.
    std::uint64_t addUser(const char* name)
    {
        UserInfo u = named<UserInfo>(name);
        EXPECT_EQ(s_UserAdd(&u, session_), S_OKAY);
        return idOf(u);
    }
    // The files default to none; data() of an empty vector may be null, which goes out paired with
    // a count of 0.
    std::uint64_t addDb(const char* name, std::vector<FileShortInfo> files = {})
    {
        DBInfo d = named<DBInfo>(name);
        EXPECT_EQ(s_DBAdd(&d, files.data(), static_cast<std::uint32_t>(files.size()), session_), S_OKAY);
        return idOf(d);
    }
};

// An access link joins one user to one database: a second add of the same pair gives
// S_ACCESSALREADY, and the links are then listed from the database side and from the user side.
TEST_P(AdminMore, AccessEntriesLinkUsersAndDatabases)
{
    const auto s = session_;
    const std::uint64_t user = addUser("ivanov"), db = addDb("STORE"), other = addDb("ARCHIVE");
    AccessInfo info = filled<AccessInfo>(0x11);
    ASSERT_EQ(s_DBAccessUserAdd(db, user, &info, s), S_OKAY);
    EXPECT_EQ(s_DBAccessUserAdd(db, user, &info, s), S_ACCESSALREADY);
    ASSERT_EQ(s_DBAccessUserAdd(other, user, &info, s), S_OKAY);

    UserList users[2];
    std::uint32_t count = 2;
    ASSERT_EQ(s_DBListUser(db, users, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(nameOf(users[0]), "ivanov");
    DBList dbs[3];
    count = 3;
    ASSERT_EQ(s_UserDBList(user, dbs, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 2u);
    // The test does not fix the order in which the two databases are listed, so it compares the
    // sum of their ids.
    EXPECT_EQ(idOf(dbs[0]) + idOf(dbs[1]), db + other);
    count = 1;
    // Room for one record where two exist gives S_INTERNALERR and sets count to 2, the number
    // needed.
    EXPECT_EQ(s_UserDBList(user, dbs, &count, 0, s), S_INTERNALERR);
    EXPECT_EQ(count, 2u);

    AccessInfo got = filled<AccessInfo>(0);
    ASSERT_EQ(s_DBAccessUserGet(db, user, &got, s), S_OKAY);
    EXPECT_EQ(std::memcmp(&got, &info, sizeof got), 0);
    // With the ids swapped, the user id is taken as the database and the database id as the user,
    // and no such entry exists.
    EXPECT_EQ(s_DBAccessUserGet(user, db, &got, s), S_NOACCESS);

    // An entry of four ids: its id comes back in the record.
    AccessInfo four = filled<AccessInfo>(0x22);
    ASSERT_EQ(s_AccessAdd(1, 2, 3, 4, &four, 0, s), S_OKAY);
    // The record was filled with 0x22 bytes, so an id still reading 0x2222222222222222 would mean
    // none was written back.
    const std::uint64_t entry = idOf(four);
    EXPECT_NE(entry, 0x2222222222222222u);
    // The entry's four 32-bit values become 10, 20, 30 and 40, yet the get below still finds it by
    // 1, 2, 3, 4, and the values come back in the record's first 16 bytes.
    ASSERT_EQ(s_AccessModify(entry, 10, 20, 30, 40, s), S_OKAY);
    ASSERT_EQ(s_AccessGet(1, 2, 3, 4, &got, 0, s), S_OKAY);
    std::uint32_t values[4];
    std::memcpy(values, &got, sizeof values);
    EXPECT_EQ(values[0], 10u);
    EXPECT_EQ(values[3], 40u);
    AccessInfoEx entries[4];
    count = 4;
    // Filtered by 3, only the four-id entry is listed; with 0 all three come back: the two user
    // links made above plus the four-id entry.
    ASSERT_EQ(s_AccessList(3, entries, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(idOf(entries[0]), entry);
    count = 4;
    ASSERT_EQ(s_AccessList(0, entries, &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(s_AccessDel(entry, s), S_OKAY);
    // Once deleted, the entry is gone for a second delete and for a get alike, both giving
    // S_NOACCESS.
    EXPECT_EQ(s_AccessDel(entry, s), S_NOACCESS);
    EXPECT_EQ(s_AccessGet(1, 2, 3, 4, &got, 0, s), S_NOACCESS);
    EXPECT_EQ(s_AccessGet(1, 2, 3, 4, nullptr, 0, s), S_INVNULL);
}

// Rights are 16-bit numbers; a group holds one set of them and a user two.
TEST_P(AdminMore, RightsOfGroupsAndUsers)
{
    const auto s = session_;
    GroupUserInfo g = named<GroupUserInfo>("clerks");
    ASSERT_EQ(s_GroupUserAdd(&g, s), S_OKAY);
    const std::uint64_t group = idOf(g), user = addUser("petrov");

    const std::uint16_t rights[3] = {1, 5, 40};
    const bool set[3] = {true, false, true};
    // Rights 1 and 40 are set and 5 is cleared; verified starts with the opposite values so that
    // every answer must be written.
    ASSERT_EQ(s_GroupAccessSet(group, rights, set, 3, s), S_OKAY);
    bool verified[3] = {false, true, false};
    ASSERT_EQ(s_GroupAccessVerify(group, rights, verified, 3, s), S_OKAY);
    EXPECT_TRUE(verified[0]);
    EXPECT_FALSE(verified[1]);
    EXPECT_TRUE(verified[2]);
    bool one = false;
    ASSERT_EQ(s_GroupAccessVerify(group, std::uint16_t{40}, &one, s), S_OKAY);
    EXPECT_TRUE(one);
    std::uint32_t bits[16] = {};
    // The rights come back as 16 words of 32 bits, right r at bit r % 32 of word r / 32: right 1
    // is bit 1 of word 0, right 40 is bit 8 of word 1 (40 = 32 + 8).
    ASSERT_EQ(s_GroupAccessGet(group, bits, s), S_OKAY);
    EXPECT_EQ(bits[0], 1u << 1);
    EXPECT_EQ(bits[1], 1u << 8);
    // An id that names no group gives S_NOGROUPUSER.
    EXPECT_EQ(s_GroupAccessGet(group + 999, bits, s), S_NOGROUPUSER);
    EXPECT_EQ(s_GroupAccessGet(group, nullptr, s), S_INVNULL);
    EXPECT_EQ(s_GroupAccessSet(group, rights, nullptr, 3, s), S_INVNULL);
    EXPECT_EQ(s_GroupAccessVerify(group, nullptr, verified, 3, s), S_INVNULL);

    // A user's two sets: only the given one changes.
    const bool first[3] = {true, true, false};
    const bool second[3] = {false, true, true};
    // The first set gets 1 and 5 on and 40 off, the second 5 and 40 on; the next call passes a
    // null first set, which leaves it as it is, and clears all of the second.
    ASSERT_EQ(s_UserAccessSet(user, rights, first, second, 3, s), S_OKAY);
    const bool cleared[3] = {false, false, false};
    ASSERT_EQ(s_UserAccessSet(user, rights, nullptr, cleared, 3, s), S_OKAY);
    bool a[3], b[3];
    ASSERT_EQ(s_UserAccessVerify(user, rights, a, b, 3, s), S_OKAY);
    EXPECT_TRUE(a[0] && a[1] && !a[2]);
    EXPECT_TRUE(!b[0] && !b[1] && !b[2]);
    // Starting all true shows that the false at index 0 was written by the call.
    bool onlySecond[3] = {true, true, true};
    ASSERT_EQ(s_UserAccessVerify(user, rights, nullptr, onlySecond, 3, s), S_OKAY);
    EXPECT_FALSE(onlySecond[0]);
    bool x = false;
    // The one-right form checks right 5 in the first set, where it is on.
    ASSERT_EQ(s_UserAccessVerify(user, std::uint16_t{5}, &x, nullptr, s), S_OKAY);
    EXPECT_TRUE(x);
    // At least one output array must be given, else S_INVNULL.
    EXPECT_EQ(s_UserAccessVerify(user, rights, nullptr, nullptr, 3, s), S_INVNULL);
    EXPECT_EQ(s_UserAccessSet(user, nullptr, first, second, 3, s), S_INVNULL);
    EXPECT_EQ(s_UserAccessVerify(user + 999, rights, a, b, 3, s), S_NOUSER);
}

// The development server describes 8 rights; each record's text starts two bytes into it, after
// the bytes that the one-record form uses to name the right.
TEST_P(AdminMore, DescriptionsOfRights)
{
    const auto s = session_;
    DescAccessList all[8];
    std::uint16_t count = 8;
    ASSERT_EQ(s_DescAccessList(all, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(all[1].bytes + 2), "write");
    // Room for 2 of 8 gives S_INTERNALERR and reports 8; a null array with a count of 0 only asks
    // for the count and succeeds.
    count = 2;
    EXPECT_EQ(s_DescAccessList(all, &count, 0, s), S_INTERNALERR);
    EXPECT_EQ(count, 8);
    count = 0;
    EXPECT_EQ(s_DescAccessList(nullptr, &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 8);

    const std::uint16_t rights[2] = {4, 2};
    DescAccessList two[2];
    ASSERT_EQ(s_DescAccessGet(rights, two, 2, 0, s), S_OKAY);
    EXPECT_STREQ(reinterpret_cast<const char*>(two[0].bytes + 2), "administer");
    // The one-record form names the right in the record and overwrites it.
    DescAccessList single = filled<DescAccessList>(0);
    single.bytes[0] = 3;
    ASSERT_EQ(s_DescAccessGet(&single, 0, s), S_OKAY);
    EXPECT_STREQ(reinterpret_cast<const char*>(single.bytes + 2), "delete");
    // Right 99 has no description, so S_INVPARM.
    single.bytes[0] = 99;
    EXPECT_EQ(s_DescAccessGet(&single, 0, s), S_INVPARM);
    // A count of 0 with arrays given is refused as S_INVNULL.
    EXPECT_EQ(s_DescAccessGet(rights, two, 0, 0, s), S_INVNULL);
}

// The database is created with two files, which the listing and the file-name query both see.
TEST_P(AdminMore, DatabaseFilesVersionAndDescription)
{
    const auto s = session_;
    std::vector<FileShortInfo> files{named<FileShortInfo>("store.d01"), named<FileShortInfo>("store.k01")};
    const std::uint64_t db = addDb("STORE", files);

    FileShortInfo listed[2];
    std::uint32_t count = 2;
    ASSERT_EQ(s_DBListFile(db, listed, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(nameOf(listed[1]), "store.k01");

    // names starts as a non-null dummy that is never read; the successful call overwrites it, and
    // the failing call below must clear it.
    char* names = reinterpret_cast<char*>(1);
    std::int16_t n = 0;
    ASSERT_EQ(s_getDbdFilenames(nullptr, "STORE", 0, &names, &n, s), S_OKAY);
    ASSERT_EQ(n, 2);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names, "store.d01");
    // The names come back in one block of fixed 48-byte slots, name i at names + 48 * i, and the
    // caller frees the block with rm_freeMemory.
    EXPECT_STREQ(names + 48, "store.k01");
    rm_freeMemory(names, nullptr);
    EXPECT_EQ(s_getDbdFilenames(nullptr, "NONE", 0, &names, &n, s), S_NODB);
    EXPECT_EQ(names, nullptr) << "the pointer is set to null first";
    EXPECT_EQ(s_getDbdFilenames(nullptr, "", 0, &names, &n, s), S_INVNULL);

    // Modify replaces the files.
    DBInfo info = named<DBInfo>("STORE");
    // The record's first 8 bytes carry the id of the database to modify; passing one of the two
    // files leaves a single file listed.
    std::memcpy(info.bytes, &db, 8);
    ASSERT_EQ(s_DBModify(&info, files.data(), 1, 0, s), S_OKAY);
    count = 2;
    ASSERT_EQ(s_DBListFile(db, listed, &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 1u);

    // The version fills exactly 7 chars with no terminator, hence the compare through
    // std::string(version, 7).
    char version[7];
    ASSERT_EQ(s_getDbdVersion(&db, nullptr, 0, version, s), S_OKAY);
    EXPECT_EQ(std::string(version, 7), "04.5.70");
    EXPECT_EQ(s_getDbdVersion(nullptr, nullptr, 0, version, s), S_INVNULL);
    EXPECT_EQ(s_getDbdVersion(&db, nullptr, 0, nullptr, s), S_INVNULL);

    DBDInfo description;
    ASSERT_EQ(s_GetDBDInfo("STORE", 0, &description, s), S_OKAY);
    EXPECT_EQ(idOf(description), db);
    EXPECT_EQ(s_GetDBDInfo("NONE", 0, &description, s), S_NODB);
    EXPECT_EQ(s_dbInit(db, s), S_OKAY);
    EXPECT_EQ(s_dbAttachData(db + 999, s), S_NODB);
    EXPECT_EQ(s_PMX2ZVK("a", "b", 0, s), S_OKAY);
    std::uint32_t connections = 0;
    addUser("sidorov");
    // connections is passed by reference and receives 1 once the user sidorov exists.
    ASSERT_EQ(s_GetUserConnection("host", "sidorov", 0, connections, s), S_OKAY);
    EXPECT_EQ(connections, 1u);
}

// The module is added first; its statistics, its functions and its name lookups below all use its
// id.
TEST_P(AdminMore, ExtensionModuleStatisticsAndUse)
{
    const auto s = session_;
    ExtModuleInfo m = named<ExtModuleInfo>("x_Reports");
    ASSERT_EQ(s_EMAdd(&m, s), S_OKAY);
    const std::uint64_t id = idOf(m);

    ExtModuleStat stats[2];
    std::uint32_t count = 2;
    ASSERT_EQ(s_EMSList(stats, &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 1u);
    // Two 128-byte records are prefilled with 0xEE; with one module in use, only the first is
    // written and byte 128 keeps its fill.
    std::vector<std::uint8_t> used(2 * 128, 0xEE);
    count = 2;
    ASSERT_EQ(s_UsedEMList("client.exe", used.data(), &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(used[128], 0xEE);
    EXPECT_EQ(s_UsedEMList(nullptr, used.data(), &count, 0, s), S_INVNULL);

    ExtModuleFuncStat funcs[2];
    // Both summaries start as 0xEE bytes, so the module id in the first and the 2 at byte 8 of the
    // second show what the call wrote.
    MainStat first = filled<MainStat>(0xEE), second = filled<MainStat>(0xEE);
    count = 2;
    ASSERT_EQ(s_EMFuncSList(id, funcs, &count, &first, &second, 0, s), S_OKAY);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(idOf(first), id);
    EXPECT_EQ(second.bytes[8], 2);
    count = 0;
    EXPECT_EQ(s_EMFuncSList(id, nullptr, &count, nullptr, nullptr, 0, s), S_OKAY) << "the summaries may be skipped";

    EMListEx wide;
    ASSERT_EQ(s_EMGet(id, &wide, s), S_OKAY);
    EXPECT_EQ(nameOf(wide), "x_Reports");
    EMList byNumber;
    // This lookup takes a 16-bit module number, so the id is narrowed to int16_t.
    EXPECT_EQ(s_emGetNameModule(static_cast<std::int16_t>(id), &byNumber, s), S_OKAY);
    EXPECT_EQ(nameOf(byNumber), "x_Reports");
    EXPECT_EQ(s_emGetNameModule(1, nullptr, s), S_INVNULL);
}

TEST_P(AdminMore, ServerFlagsFilesAndLog)
{
    const auto s = session_;
    // Unlock with no lock held gives S_NOTLOCKED; after a lock the same call succeeds.
    EXPECT_EQ(s_ServerUnlock(s), S_NOTLOCKED);
    ASSERT_EQ(s_ServerLock(1, 2, s), S_OKAY);
    EXPECT_EQ(s_ServerUnlock(s), S_OKAY);

    // Flags 7 and 8 are set; the listing filtered by 7 returns one record, whose 32-bit value sits
    // at bytes 8 to 11.
    ASSERT_EQ(s_FlagExModify(7, 0xDEADBEEFu, 0, s), S_OKAY);
    ASSERT_EQ(s_FlagExModify(8, 1, 0, s), S_OKAY);
    FlagExInfo flags[2];
    std::uint32_t count = 2;
    ASSERT_EQ(s_FlagExList(7, flags, &count, 0, s), S_OKAY);
    ASSERT_EQ(count, 1u);
    std::uint32_t value = 0;
    std::memcpy(&value, flags[0].bytes + 8, 4);
    EXPECT_EQ(value, 0xDEADBEEFu);

    const std::uint64_t ids[2] = {31, 32};
    FileInfo infos[2];
    // Each FileInfo record carries the id it was asked for, so the second one holds 32.
    ASSERT_EQ(s_FileInfo(ids, infos, 2, 0, s), S_OKAY);
    EXPECT_EQ(idOf(infos[1]), 32u);
    EXPECT_EQ(s_FileInfo(ids, nullptr, 2, 0, s), S_INVNULL);
    EXPECT_EQ(s_FileSetSizes(1, 2, 3, 4, s), S_OKAY);
    TagMemoryStat tags[2];
    count = 2;
    EXPECT_EQ(s_TagMemList(tags, &count, 0, s), S_OKAY);
    EXPECT_EQ(count, 2u);

    // The log: the size first, then the text into a buffer with room.
    std::uint32_t size = 0;
    // A null buffer only asks for the size: 24 bytes for the expected text. Room for 23 then gives
    // S_INTERNALERR, reports 24 and leaves the buffer untouched.
    ASSERT_EQ(s_logReadDate(3, 4, &size, nullptr, s), S_OKAY);
    const std::string expected = "log 3 4: server started\n";
    ASSERT_EQ(size, expected.size());
    std::vector<char> buffer(size + 1, '#');
    std::uint32_t small = size - 1;
    EXPECT_EQ(s_logReadDate(3, 4, &small, buffer.data(), s), S_INTERNALERR) << "a size above the room";
    EXPECT_EQ(small, size);
    EXPECT_EQ(buffer[0], '#');
    // Exactly size bytes are written with no terminator, so the '#' just past them remains.
    ASSERT_EQ(s_logReadDate(3, 4, &size, buffer.data(), s), S_OKAY);
    EXPECT_EQ(std::string(buffer.data(), size), expected);
    EXPECT_EQ(buffer[size], '#');
    EXPECT_EQ(s_logReadDate(3, 4, nullptr, buffer.data(), s), S_INVNULL);
}

// Missing pointers: -52 and nothing sent.
TEST_P(AdminMore, MissingPointersSendNothing)
{
    // Each call leaves a required pointer null, or pairs a null array with a nonzero count, as in
    // s_DBAdd(&db, nullptr, 2).
    const auto s = session_;
    std::uint64_t id = 0;
    DBInfo db = filled<DBInfo>(0);
    const std::vector<std::function<std::int16_t()>> calls{
        [&] { return s_DBAdd(nullptr, nullptr, 0, s); },
        [&] { return s_DBAdd(&db, nullptr, 2, s); },
        [&] { return s_DBModify(&db, nullptr, 1, 0, s); },
        [&] { return s_UserAdd(nullptr, s); },
        [&] { return s_UserModify(nullptr, s); },
        [&] { return s_DevAdd(nullptr, 0, s); },
        [&] { return s_DBGet(&id, nullptr, 1, s); },
        [&] { return s_DBGet(1, nullptr, s); },
        [&] { return s_DevGet(1, static_cast<DevInfo*>(nullptr), s); },
        [&] { return s_EMGet(1, static_cast<EMListEx*>(nullptr), s); },
        [&] { return s_GetDBDInfo("x", 1, nullptr, s); },
        [&] { return s_DBList(static_cast<DBList*>(nullptr), nullptr, 0, s); },
        [&] { return s_UserList(static_cast<UserList*>(nullptr), nullptr, 0, 0, s); },
        [&] { return s_EMFuncSList(1, nullptr, nullptr, nullptr, nullptr, 0, s); },
        [&] { return s_DescAccessList(nullptr, nullptr, 0, s); },
        [&] { return s_DBGetUID(nullptr, nullptr, &id, s); },
        [&] { return s_DBAccessUserAdd(1, 2, nullptr, s); },
        [&] { return s_AccessAdd(1, 2, 3, 4, nullptr, 0, s); },
        [&] { return s_DBAccessUserGet(1, 2, nullptr, s); },
        [&] { return s_FileInfo(nullptr, nullptr, 1, 0, s); },
        [&] { return s_getDbdFilenames(&id, nullptr, 0, nullptr, nullptr, s); },
        [&] { return s_DescAccessGet(nullptr, 0, s); },
        [&] { return s_ProgramGet(&id, nullptr, 1, s); },
        [&] { return s_UsedEMList("x", nullptr, nullptr, 0, s); },
    };
    // The index in the message names the call that did not give S_INVNULL.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), S_INVNULL) << i;
    // No request reached the development server, so every pointer check happens before anything is
    // sent.
    EXPECT_TRUE(rpc_->requests().empty());
}

// A refusal arrives as a status of kind 3 and is returned as it is; a reply
// container of another shape is any other kind and gives -1069, with the
// outputs read before the failure kept.
TEST_P(AdminMore, ServerCodesAndRepliesOfAnotherShape)
{
    const auto s = session_;
    std::uint64_t id = 0;
    // The fault hits only call 126 of group 0 and affects the first call alone; the second reaches
    // the server, which knows no user x, and gives S_NOUSER.
    rpc_->injectFault(zvk::dev::CallFault::withStatus(-4).only(0, 126));
    EXPECT_EQ(s_UserGetUID("x", &id, s), -4);
    EXPECT_EQ(s_UserGetUID("x", &id, s), S_NOUSER);

    using zvk::dev::containerHandler;
    // A 32-bit value where the 64-bit id is read makes the reply the wrong shape, so
    // S_INTERNALERR.
    rpc_->on(0, 126, containerHandler([](auto&, auto&, CRpcContainer& out) {
                 out.Put(std::uint32_t{5}); // a 32-bit value where the id is 64 bits
                 return 0;
             }));
    EXPECT_EQ(s_UserGetUID("x", &id, s), S_INTERNALERR);
    // A count of 1 followed by a 47-byte record, one byte short of a user record, fails after the
    // count was already stored.
    rpc_->on(0, 46, containerHandler([](auto&, auto&, CRpcContainer& out) {
                 out.Put(std::uint32_t{1});
                 const std::vector<std::uint8_t> r(47, 1); // a record one byte short
                 out.PutBytes(r.data(), 47, 1);
                 return 0;
             }));
    UserList users[2];
    std::uint32_t count = 2;
    EXPECT_EQ(s_UserList(users, &count, 0, 0, s), S_INTERNALERR);
    EXPECT_EQ(count, 1u) << "the count read before the failure stays";
    // An empty reply to the add carries no id, and the record's id stays 0.
    rpc_->on(0, 9, containerHandler([](auto&, auto&, CRpcContainer&) { return 0; }));
    UserInfo u = named<UserInfo>("n");
    EXPECT_EQ(s_UserAdd(&u, s), S_INTERNALERR) << "no id in the reply";
    EXPECT_EQ(idOf(u), 0u);
}

// Every AdminMore test runs twice, once in the native wire form and once in XDR, named by
// formName.
INSTANTIATE_TEST_SUITE_P(Forms, AdminMore, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

// What leaves an exchange as a status.
TEST(ExportGuard, OnlyStatusesLeave)
{
    using rpcem_export::Guard;
    // A return value passes through; a status-kind exception yields its own code (-1026 here); any
    // other exception kind, std::bad_alloc and a thrown int all become S_INTERNALERR.
    EXPECT_EQ(Guard([] { return 0; }), 0);
    EXPECT_EQ(Guard([]() -> int { throw CUsrvLiteEx(CUsrvLiteEx::kStatus, -1026, 1, "f", "fn"); }), -1026);
    EXPECT_EQ(Guard([]() -> int { throw CUsrvLiteEx(CUsrvLiteEx::kContainer, RPC_ERR_MISMATCH, 1, "f", "fn"); }),
              S_INTERNALERR);
    EXPECT_EQ(Guard([]() -> int { throw CUsrvLiteEx(CUsrvLiteEx::kWindows, 14, 1, "f", "fn"); }), S_INTERNALERR);
    EXPECT_EQ(Guard([]() -> int { throw CUsrvLiteEx(CUsrvLiteEx::kMessage, 3, 1, "f", "fn"); }), S_INTERNALERR);
    EXPECT_EQ(Guard([]() -> int { throw std::bad_alloc(); }), S_INTERNALERR);
    EXPECT_EQ(Guard([]() -> int { throw 5; }), S_INTERNALERR);
}

TEST(ExportGuard, TextsAreCutInsideTheBuffer)
{
    // A size of 3 keeps room for the terminator, so "ab" is copied and b[3] keeps its '#'; a size
    // of 0 writes nothing at all.
    char b[4] = {'#', '#', '#', '#'};
    rpcem_export::CopyText(b, 3, "abcdef", 6);
    EXPECT_STREQ(b, "ab");
    EXPECT_EQ(b[3], '#');
    rpcem_export::CopyText(b, 0, "x", 1);
    EXPECT_STREQ(b, "ab") << "no room: nothing written";
}

} // namespace
