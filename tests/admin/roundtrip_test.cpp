// Each kind of object through the development server's tables in both wire
// forms: add (the new id written back into the record), list (without an
// array, with too little room, with enough), get (by ids and the one-record
// form), get-uid, modify, set-parameter and delete.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "admin_fixture.h"

namespace {

using zvk::test::idOf;
using zvk::test::named;
using zvk::test::nameOf;

// The operations of one kind, bound to a session.
template <class Info, class Row>
struct Ops {
    // The caller expects this to write the server's new id back into the record it is given,
    // because roundTrip reads the id with idOf right after each add.
    std::function<std::int16_t(Info*)> add;
    std::function<std::int16_t(Info*)> modify;
    std::function<std::int16_t(std::uint64_t)> del;
    std::function<std::int16_t(std::uint64_t, Info*)> get;
    // When left empty, as in each of the wider-list tests, roundTrip skips every multi-record get
    // check.
    std::function<std::int16_t(const std::uint64_t*, Info*, std::uint32_t)> getMany; // may be empty
    std::function<std::int16_t(Row*, std::uint32_t*)> list;
    std::function<std::int16_t(const char*, std::uint64_t*)> uid;
    // When left empty, roundTrip skips the set-parameter checks.
    std::function<std::int16_t(std::uint64_t)> setParam; // may be empty
    // This is the kind's own not-found code, which roundTrip expects from get, delete, get-uid and
    // set-parameter when the id or name is absent.
    std::int16_t missing;
    // This is the kind's duplicate-name code, which roundTrip expects when a second record named
    // alpha is added.
    std::int16_t exists;
};

// Each test runs once per wire form through the suite instantiation at the end of the file, with
// session_ already logged in by AdminSession.
class AdminRoundTrip : public zvk::test::AdminSession {
protected:
    // The order of steps is needed. The two adds create alpha then beta, and the list checks
    // expect exactly those two, in that order, so the table must start empty. Modify then renames
    // alpha to gamma. After alpha is deleted, only beta must remain.
    template <class Info, class Row>
    void roundTrip(const Ops<Info, Row>& ops)
    {
        // The second argument ends up in the record's last byte, which the modify check below
        // reads back.
        Info a = named<Info>("alpha", 1), b = named<Info>("beta", 2);
        ASSERT_EQ(ops.add(&a), S_OKAY);
        ASSERT_EQ(ops.add(&b), S_OKAY);
        // The ids are read only after add, since add is what fills them in; they must be nonzero
        // and distinct.
        const std::uint64_t idA = idOf(a), idB = idOf(b);
        EXPECT_NE(idA, 0u);
        EXPECT_NE(idA, idB) << "the new ids are written into the records";
        // This is a fresh record that reuses the name alpha, so add must refuse it with the kind's
        // duplicate-name code rather than S_OKAY.
        Info again = named<Info>("alpha");
        EXPECT_EQ(ops.add(&again), ops.exists) << "a name that is taken";

        // Lists.
        std::uint32_t count = 9;
        // With a null array only the count is written, so the preloaded 9 must come back as 2.
        EXPECT_EQ(ops.list(nullptr, &count), S_OKAY) << "no array: the count alone";
        EXPECT_EQ(count, 2u);
        // Every byte of all three slots is set to 0xEE so that slots the server leaves alone can
        // be told apart; the third slot is one more than the two records need.
        std::vector<Row> rows(3, zvk::test::filled<Row>(0xEE));
        count = 1;
        // A room of one for two records fails as a whole. The count is still raised to 2 so the
        // caller can retry with enough room, and the first slot keeps its 0xEE.
        EXPECT_EQ(ops.list(rows.data(), &count), S_INTERNALERR) << "two records do not fit a room of one";
        EXPECT_EQ(count, 2u) << "the count is reported for a retry";
        EXPECT_EQ(rows[0].bytes[0], 0xEE) << "nothing is copied";
        count = 3;
        // With room for three, exactly two rows come back in the order they were added, alpha
        // first, and the third slot is untouched.
        ASSERT_EQ(ops.list(rows.data(), &count), S_OKAY);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(idOf(rows[0]), idA);
        EXPECT_EQ(nameOf(rows[1]), "beta");
        EXPECT_EQ(rows[2].bytes[0], 0xEE) << "only count records are written";
        // A null count pointer is refused even when an array is given.
        EXPECT_EQ(ops.list(rows.data(), nullptr), S_INVNULL);

        // Gets.
        Info got = named<Info>("");
        // The whole record must equal b byte for byte, including the id that add wrote into b.
        ASSERT_EQ(ops.get(idB, &got), S_OKAY);
        EXPECT_EQ(std::memcmp(&got, &b, sizeof got), 0);
        EXPECT_EQ(ops.get(idB, nullptr), S_INVNULL);
        // The ids are passed as beta then alpha, so the results must follow the order of the ids,
        // not the table order; a count of zero and a null id array are both refused with
        // S_INVNULL.
        if (ops.getMany) {
            const std::uint64_t ids[2] = {idB, idA};
            Info two[2];
            ASSERT_EQ(ops.getMany(ids, two, 2), S_OKAY);
            EXPECT_EQ(nameOf(two[0]), "beta");
            EXPECT_EQ(nameOf(two[1]), "alpha");
            EXPECT_EQ(ops.getMany(ids, two, 0), S_INVNULL);
            EXPECT_EQ(ops.getMany(nullptr, two, 1), S_INVNULL);
        }
        // get-uid finds an id by name; an unknown name gives the kind's not-found code and a null
        // name or null output gives S_INVNULL.
        std::uint64_t found = 0;
        ASSERT_EQ(ops.uid("beta", &found), S_OKAY);
        EXPECT_EQ(found, idB);
        EXPECT_EQ(ops.uid("gamma", &found), ops.missing);
        EXPECT_EQ(ops.uid(nullptr, &found), S_INVNULL);
        EXPECT_EQ(ops.uid("beta", nullptr), S_INVNULL);

        // Modify, set-parameter, delete.
        Info changed = named<Info>("gamma", 7);
        // The record's first eight bytes carry the id of the record to change, so this modify
        // renames alpha to gamma instead of adding a new record.
        std::memcpy(changed.bytes, &idA, 8);
        ASSERT_EQ(ops.modify(&changed), S_OKAY);
        ASSERT_EQ(ops.get(idA, &got), S_OKAY);
        EXPECT_EQ(nameOf(got), "gamma");
        // The trailing 7 given to named must survive the modify, showing that the whole record was
        // replaced and not only its name.
        EXPECT_EQ(got.bytes[sizeof got - 1], 7);
        if (ops.setParam) {
            EXPECT_EQ(ops.setParam(idA), S_OKAY);
            // Adding 1000 to idA is only meant to give an id with no record behind it, so the call
            // must report not-found.
            EXPECT_EQ(ops.setParam(idA + 1000), ops.missing);
        }
        ASSERT_EQ(ops.del(idA), S_OKAY);
        // After the delete, both get and a second delete of the same id give the kind's not-found
        // code, not a generic error.
        EXPECT_EQ(ops.get(idA, &got), ops.missing) << "the server's code comes back";
        EXPECT_EQ(ops.del(idA), ops.missing);
        // After the delete only beta is left, so the list shrinks to one row and beta moves up to
        // the first slot.
        count = 3;
        ASSERT_EQ(ops.list(rows.data(), &count), S_OKAY);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(idOf(rows[0]), idB);
    }
};

TEST_P(AdminRoundTrip, Databases)
{
    // The session is copied into a local so each lambda can capture it by value instead of
    // capturing this.
    const auto s = session_;
    // Database get-uid passes "second" as its second name argument and set-parameter passes "x";
    // the trailing pair gives the not-found and duplicate codes used above.
    roundTrip<DBInfo, DBList>(
        {[s](DBInfo* r) { return s_DBAdd(r, nullptr, 0, s); },
         [s](DBInfo* r) { return s_DBModify(r, nullptr, 0, 0, s); },
         [s](std::uint64_t id) { return s_DBDel(id, 0, s); },
         [s](std::uint64_t id, DBInfo* r) { return s_DBGet(id, r, s); },
         [s](const std::uint64_t* ids, DBInfo* r, std::uint32_t n) { return s_DBGet(ids, r, n, s); },
         [s](DBList* r, std::uint32_t* c) { return s_DBList(r, c, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_DBGetUID(n, "second", id, s); },
         [s](std::uint64_t id) { return s_DBSetParam(id, 1, 2, "x", s); }, S_NODB, S_DBEXISTS});
}

// This is the same database record read back through the wider list row. The multi-record get and
// set-parameter are left empty, and get-uid passes a null second name.
TEST_P(AdminRoundTrip, DatabasesInTheirWiderList)
{
    const auto s = session_;
    roundTrip<DBInfo, DBListEx>({[s](DBInfo* r) { return s_DBAdd(r, nullptr, 0, s); },
                                 [s](DBInfo* r) { return s_DBModify(r, nullptr, 0, 0, s); },
                                 [s](std::uint64_t id) { return s_DBDel(id, 0, s); },
                                 [s](std::uint64_t id, DBInfo* r) { return s_DBGet(id, r, s); },
                                 {},
                                 [s](DBListEx* r, std::uint32_t* c) { return s_DBList(r, c, 0, s); },
                                 [s](const char* n, std::uint64_t* id) { return s_DBGetUID(n, nullptr, id, s); },
                                 {},
                                 S_NODB,
                                 S_DBEXISTS});
}

TEST_P(AdminRoundTrip, Users)
{
    const auto s = session_;
    // Users list with two extra zero arguments, and set-parameter passes a null string where the
    // other kinds pass "x".
    roundTrip<UserInfo, UserList>(
        {[s](UserInfo* r) { return s_UserAdd(r, s); }, [s](UserInfo* r) { return s_UserModify(r, s); },
         [s](std::uint64_t id) { return s_UserDel(id, s); },
         [s](std::uint64_t id, UserInfo* r) { return s_UserGet(id, r, s); },
         [s](const std::uint64_t* ids, UserInfo* r, std::uint32_t n) { return s_UserGet(ids, r, n, s); },
         [s](UserList* r, std::uint32_t* c) { return s_UserList(r, c, 0, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_UserGetUID(n, id, s); },
         [s](std::uint64_t id) { return s_UserSetParam(id, 1, 2, nullptr, s); }, S_NOUSER, S_USEREXISTS});
}

TEST_P(AdminRoundTrip, UsersInTheirWiderList)
{
    const auto s = session_;
    // Users again, listed through the wider row, with no multi-record get and no set-parameter.
    roundTrip<UserInfo, UserListEx>({[s](UserInfo* r) { return s_UserAdd(r, s); },
                                     [s](UserInfo* r) { return s_UserModify(r, s); },
                                     [s](std::uint64_t id) { return s_UserDel(id, s); },
                                     [s](std::uint64_t id, UserInfo* r) { return s_UserGet(id, r, s); },
                                     {},
                                     [s](UserListEx* r, std::uint32_t* c) { return s_UserList(r, c, 0, 0, s); },
                                     [s](const char* n, std::uint64_t* id) { return s_UserGetUID(n, id, s); },
                                     {},
                                     S_NOUSER,
                                     S_USEREXISTS});
}

TEST_P(AdminRoundTrip, UserGroups)
{
    const auto s = session_;
    // User groups have a multi-record get but no set-parameter.
    roundTrip<GroupUserInfo, GroupUserList>(
        {[s](GroupUserInfo* r) { return s_GroupUserAdd(r, s); },
         [s](GroupUserInfo* r) { return s_GroupUserModify(r, s); },
         [s](std::uint64_t id) { return s_GroupUserDel(id, 0, s); },
         [s](std::uint64_t id, GroupUserInfo* r) { return s_GroupUserGet(id, r, s); },
         [s](const std::uint64_t* ids, GroupUserInfo* r, std::uint32_t n) { return s_GroupUserGet(ids, r, n, s); },
         [s](GroupUserList* r, std::uint32_t* c) { return s_GroupUserList(r, c, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_GroupUserGetUID(n, id, s); },
         {},
         S_NOGROUPUSER,
         S_GROUPUSEREXISTS});
}

TEST_P(AdminRoundTrip, DatabaseGroups)
{
    const auto s = session_;
    // Database groups are looked up by name through s_GroupDBGetUID; they have no set-parameter.
    roundTrip<GroupDBaseInfo, GroupDBaseList>(
        {[s](GroupDBaseInfo* r) { return s_GroupDBaseAdd(r, s); },
         [s](GroupDBaseInfo* r) { return s_GroupDBaseModify(r, s); },
         [s](std::uint64_t id) { return s_GroupDBaseDel(id, 0, s); },
         [s](std::uint64_t id, GroupDBaseInfo* r) { return s_GroupDBaseGet(id, r, s); },
         [s](const std::uint64_t* ids, GroupDBaseInfo* r, std::uint32_t n) { return s_GroupDBaseGet(ids, r, n, s); },
         [s](GroupDBaseList* r, std::uint32_t* c) { return s_GroupDBaseList(r, c, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_GroupDBGetUID(n, id, s); },
         {},
         S_NOGROUPDBASE,
         S_GROUPDBASEEXISTS});
    // After the round trip the all-databases group must report id 1.
    std::uint64_t all = 0;
    EXPECT_EQ(s_GroupDBaseAllID(all, s), S_OKAY);
    EXPECT_EQ(all, 1u);
}

TEST_P(AdminRoundTrip, Devices)
{
    const auto s = session_;
    // Devices pass an extra zero to add and modify, have no multi-record get, and do have a
    // set-parameter.
    roundTrip<DevInfo, DevList>({[s](DevInfo* r) { return s_DevAdd(r, 0, s); },
                                 [s](DevInfo* r) { return s_DevModify(r, 0, s); },
                                 [s](std::uint64_t id) { return s_DevDel(id, 0, s); },
                                 [s](std::uint64_t id, DevInfo* r) { return s_DevGet(id, r, s); },
                                 {},
                                 [s](DevList* r, std::uint32_t* c) { return s_DevList(r, c, 0, s); },
                                 [s](const char* n, std::uint64_t* id) { return s_DevGetUID(n, id, s); },
                                 [s](std::uint64_t id) { return s_DevSetParam(id, 1, 2, "x", s); },
                                 S_NODEV,
                                 S_DEVEXISTS});
}

TEST_P(AdminRoundTrip, DevicesInTheirWiderList)
{
    const auto s = session_;
    roundTrip<DevInfo, DevListEx>({[s](DevInfo* r) { return s_DevAdd(r, 0, s); },
                                   [s](DevInfo* r) { return s_DevModify(r, 0, s); },
                                   [s](std::uint64_t id) { return s_DevDel(id, 0, s); },
                                   [s](std::uint64_t id, DevInfo* r) { return s_DevGet(id, r, s); },
                                   {},
                                   [s](DevListEx* r, std::uint32_t* c) { return s_DevList(r, c, 0, s); },
                                   [s](const char* n, std::uint64_t* id) { return s_DevGetUID(n, id, s); },
                                   {},
                                   S_NODEV,
                                   S_DEVEXISTS});
    // This runs after roundTrip has deleted its alpha. It shows that the single-record device get
    // also fills a wider list row, carrying the name over.
    DevInfo d = named<DevInfo>("delta");
    ASSERT_EQ(s_DevAdd(&d, 0, s), S_OKAY);
    DevListEx wide;
    ASSERT_EQ(s_DevGet(idOf(d), &wide, s), S_OKAY);
    EXPECT_EQ(nameOf(wide), "delta");
}

TEST_P(AdminRoundTrip, ExtensionModules)
{
    const auto s = session_;
    // Extension modules have set-parameter but no multi-record get.
    roundTrip<ExtModuleInfo, EMList>({[s](ExtModuleInfo* r) { return s_EMAdd(r, s); },
                                      [s](ExtModuleInfo* r) { return s_EMModify(r, s); },
                                      [s](std::uint64_t id) { return s_EMDel(id, 0, s); },
                                      [s](std::uint64_t id, ExtModuleInfo* r) { return s_EMGet(id, r, s); },
                                      {},
                                      [s](EMList* r, std::uint32_t* c) { return s_EMList(r, c, 0, s); },
                                      [s](const char* n, std::uint64_t* id) { return s_EMGetUID(n, id, s); },
                                      [s](std::uint64_t id) { return s_EMSetParam(id, 1, 2, "x", s); },
                                      S_NOEM,
                                      S_EMEXISTS});
}

TEST_P(AdminRoundTrip, ExtensionModulesInTheirWiderList)
{
    const auto s = session_;
    // Extension modules are listed through the wider row, with both optional operations left
    // empty.
    roundTrip<ExtModuleInfo, EMListEx>({[s](ExtModuleInfo* r) { return s_EMAdd(r, s); },
                                        [s](ExtModuleInfo* r) { return s_EMModify(r, s); },
                                        [s](std::uint64_t id) { return s_EMDel(id, 0, s); },
                                        [s](std::uint64_t id, ExtModuleInfo* r) { return s_EMGet(id, r, s); },
                                        {},
                                        [s](EMListEx* r, std::uint32_t* c) { return s_EMList(r, c, 0, s); },
                                        [s](const char* n, std::uint64_t* id) { return s_EMGetUID(n, id, s); },
                                        {},
                                        S_NOEM,
                                        S_EMEXISTS});
}

TEST_P(AdminRoundTrip, Programs)
{
    const auto s = session_;
    // Programs have every operation, including the multi-record get and set-parameter.
    roundTrip<ProgramInfo, ProgramList>(
        {[s](ProgramInfo* r) { return s_ProgramAdd(r, s); }, [s](ProgramInfo* r) { return s_ProgramModify(r, s); },
         [s](std::uint64_t id) { return s_ProgramDel(id, 0, s); },
         [s](std::uint64_t id, ProgramInfo* r) { return s_ProgramGet(id, r, s); },
         [s](const std::uint64_t* ids, ProgramInfo* r, std::uint32_t n) { return s_ProgramGet(ids, r, n, s); },
         [s](ProgramList* r, std::uint32_t* c) { return s_ProgramList(r, c, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_ProgramGetUID(n, id, s); },
         [s](std::uint64_t id) { return s_ProgramSetParam(id, 1, 2, "x", s); }, S_NOPROGRAM, S_PROGRAMEXISTS});
}

TEST_P(AdminRoundTrip, ProgramsInTheirWiderList)
{
    const auto s = session_;
    // Programs are listed through the wider row, with both optional operations left empty.
    roundTrip<ProgramInfo, ProgramListEx>(
        {[s](ProgramInfo* r) { return s_ProgramAdd(r, s); },
         [s](ProgramInfo* r) { return s_ProgramModify(r, s); },
         [s](std::uint64_t id) { return s_ProgramDel(id, 0, s); },
         [s](std::uint64_t id, ProgramInfo* r) { return s_ProgramGet(id, r, s); },
         {},
         [s](ProgramListEx* r, std::uint32_t* c) { return s_ProgramList(r, c, 0, s); },
         [s](const char* n, std::uint64_t* id) { return s_ProgramGetUID(n, id, s); },
         {},
         S_NOPROGRAM,
         S_PROGRAMEXISTS});
}

// Each test in the suite runs once in the native form and once in the XDR form, and formName gives
// each run its name.
INSTANTIATE_TEST_SUITE_P(Forms, AdminRoundTrip, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
