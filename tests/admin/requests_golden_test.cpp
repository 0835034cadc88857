// The request container of every newer administration operation, pinned
// byte by byte from the layout of its request (values in order after the
// session; records as raw blocks; the system's longs as 32-bit values).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "admin_fixture.h"
#include "zkrm32.h"

namespace {

namespace g = zvk::test::golden;
using zvk::test::filled;

// A suite of its own on the AdminSession fixture, which supplies the logged-in session_ and the
// recording rpc_ used below.
class AdminRequests : public zvk::test::AdminSession {};

// One operation to pin: its trace name, the function number its request must carry, the call
// itself and the whole request container expected.
struct Case {
    // Shown through SCOPED_TRACE, so a failed comparison names the case.
    const char* name;
    // Overloads and variants have their own numbers or share one: s_AccessGet and
    // s_DBAccessUserGet both use 113.
    std::int16_t function;
    std::function<std::int16_t()> run;
    // The full container, session included, built with g::container from values in wire order.
    g::Bytes expected;
};

// Runs every case against the same session and output area, in each wire form, and compares the
// recorded request container byte for byte with the one built from the golden helpers.
TEST_P(AdminRequests, EveryRequestContainerIsPinned)
{
    // The fixture's session number, passed as the last argument of every call.
    const std::uint16_t s = session_;
    // The session as a 16-bit value; it opens every container except s_logReadDate's, where it
    // comes last after the other values.
    const g::Bytes S = g::u16(s);
    // count is the in/out capacity of the list calls and is set again inside each case since it is
    // passed by address; s_DBList sends it as u32(3), but the Ex variants given a null record
    // pointer send 0 whatever it holds.
    std::uint32_t count = 0, u32 = 0;
    // The 16-bit count of s_DescAccessList, sent as u16(9).
    std::uint16_t count16 = 0;
    // Receives the identifiers of the UID lookups, whose requests carry only their strings;
    // s_GroupDBaseAllID takes it and sends the session alone.
    std::uint64_t id = 0;
    // Name count output of s_getDbdFilenames; its request sends the second identifier 6, an empty
    // string for the null name, then 1.
    std::int16_t names = 0;
    // s_getDbdFilenames may hand back an allocated list here; it starts null so the end of the
    // test frees it only when set.
    char* list = nullptr;
    // Output of s_getDbdVersion, whose request carries the identifier (0 when the pointer is
    // null), the name, then 9.
    char version[7];
    // Output flag arrays of the access checks. s_UserAccessVerify sends one boolean per output
    // array telling whether it was given: a null first array and b2 give false, then true.
    bool b1[4], b2[4];
    // Output of s_GroupAccessGet, whose request holds only the session and the group identifier.
    std::uint32_t rights16[16];
    // Identifier arrays go as a u32 count, then the 64-bit values; single-identifier overloads
    // send the same form with count 1, and s_FileInfo puts its other argument 3 between count and
    // identifiers.
    const std::uint64_t ids[2] = {5, 6};
    // Right numbers go as a 16-bit count and 16-bit values, ahead of any boolean arrays.
    const std::uint16_t rights[2] = {1, 2};
    // Sent by the Set calls as a boolean array after the rights; s_UserAccessSet with a null third
    // array sends flags true, false and two false values in place of the missing array.
    const bool values[2] = {true, false};
    // One 4096-byte output area shared by every case; replies land here and are not checked, only
    // the requests are.
    std::vector<std::uint8_t> out(4096);
    // The output area untyped, passed as is to s_UsedEMList and s_logReadDate.
    auto* o = out.data();
    // Returns the output area as a pointer of its argument's type; the null argument serves only
    // to name that type, so each call gets a record pointer into out.
    auto rec = [&](auto* typed) { return reinterpret_cast<decltype(typed)>(o); };
    // Builds n file records filled with 0x5A, matching the raw blocks of that fill byte in the
    // expected containers.
    auto file = [](std::size_t n) { return std::vector<FileShortInfo>(n, filled<FileShortInfo>(0x5A)); };
    // Two file records: s_DBAdd sends count 2 and both, while s_DBModify told 1 sends count 1 and
    // only the first, with its argument 3 placed before the records.
    auto files2 = file(2);

    // Null strings go as empty strings, and a null record array as count 0 with an empty block. An
    // argument with no place in the request, like the 77 of s_DescAccessGet, is not sent.
    // s_DBAccessUserGet sends the s_AccessGet form with zero for the last two identifiers and 1 as
    // the last value. 0xFFFFFFFF and 0x80000000 go as unsigned 32-bit values, and
    // s_emGetNameModule's -3 as a 16-bit one.
    const std::vector<Case> cases{
        // Databases.
        {"s_DBAdd", 6, [&] { auto r = filled<DBInfo>(0x5A); return s_DBAdd(&r, files2.data(), 2, s); },
         g::container({S, g::raw(200, 1, 0x5A), g::u32(2), g::raw(64, 2, 0x5A)})},
        {"s_DBAdd without files", 6, [&] { auto r = filled<DBInfo>(0x5B); return s_DBAdd(&r, nullptr, 0, s); },
         g::container({S, g::raw(200, 1, 0x5B), g::u32(0), g::raw(64, 0, g::Bytes{})})},
        {"s_DBModify", 12, [&] { auto r = filled<DBInfo>(0x5A); return s_DBModify(&r, files2.data(), 1, 3, s); },
         g::container({S, g::raw(200, 1, 0x5A), g::u32(1), g::i32(3), g::raw(64, 1, 0x5A)})},
        {"s_DBDel", 17, [&] { return s_DBDel(7, -1, s); }, g::container({S, g::u64(7), g::i32(-1)})},
        {"s_DBGet", 29, [&] { return s_DBGet(ids, rec((DBInfo*)0), 2, s); }, g::container({S, g::u32(2), g::u64s({5, 6})})},
        {"s_DBGet one", 29, [&] { return s_DBGet(9, rec((DBInfo*)0), s); }, g::container({S, g::u32(1), g::u64s({9})})},
        {"s_dbInit", 34, [&] { return s_dbInit(5, s); }, g::container({S, g::u64(5)})},
        {"s_DBList", 38, [&] { count = 3; return s_DBList(rec((DBList*)0), &count, 2, s); }, g::container({S, g::u32(3), g::i32(2)})},
        {"s_DBList Ex", 142, [&] { count = 3; return s_DBList((DBListEx*)nullptr, &count, 2, s); }, g::container({S, g::u32(0), g::i32(2)})},
        {"s_DBListFile", 39, [&] { count = 2; return s_DBListFile(5, rec((FileShortInfo*)0), &count, 1, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(1)})},
        {"s_DBListUser", 40, [&] { count = 2; return s_DBListUser(5, rec((UserList*)0), &count, 1, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(1)})},
        {"s_getDbdVersion", 51, [&] { return s_getDbdVersion(&ids[0], "N", 9, version, s); },
         g::container({S, g::u64(5), g::str("N"), g::u64(9)})},
        {"s_getDbdVersion by name", 51, [&] { return s_getDbdVersion(nullptr, "N", 9, version, s); },
         g::container({S, g::u64(0), g::str("N"), g::u64(9)})},
        {"s_getDbdFilenames", 52, [&] { return s_getDbdFilenames(&ids[1], nullptr, 1, &list, &names, s); },
         g::container({S, g::u64(6), g::str(""), g::u64(1)})},
        {"s_GetDBDInfo", 109, [&] { return s_GetDBDInfo("N", 5, rec((DBDInfo*)0), s); }, g::container({S, g::str("N"), g::u64(5)})},
        {"s_dbAttachData", 110, [&] { return s_dbAttachData(5, s); }, g::container({S, g::u64(5)})},
        {"s_PMX2ZVK", 111, [&] { return s_PMX2ZVK("a", "bc", 4, s); }, g::container({S, g::str("a"), g::str("bc"), g::i32(4)})},
        {"s_DBGetUID", 123, [&] { return s_DBGetUID("N", nullptr, &id, s); }, g::container({S, g::str("N"), g::str("")})},
        {"s_DBSetParam", 147, [&] { return s_DBSetParam(5, 1, -2, nullptr, s); },
         g::container({S, g::u64(5), g::i32(1), g::i32(-2), g::str("")})},
        // Users and user groups.
        {"s_UserAdd", 9, [&] { auto r = filled<UserInfo>(0x5A); return s_UserAdd(&r, s); }, g::container({S, g::raw(248, 1, 0x5A)})},
        {"s_UserModify", 15, [&] { auto r = filled<UserInfo>(0x5A); return s_UserModify(&r, s); }, g::container({S, g::raw(248, 1, 0x5A)})},
        {"s_UserDel", 20, [&] { return s_UserDel(5, s); }, g::container({S, g::u64(5)})},
        {"s_UserGet", 33, [&] { return s_UserGet(ids, rec((UserInfo*)0), 2, s); }, g::container({S, g::u32(2), g::u64s({5, 6})})},
        {"s_UserGet one", 33, [&] { return s_UserGet(6, rec((UserInfo*)0), s); }, g::container({S, g::u32(1), g::u64s({6})})},
        {"s_UserDBList", 45, [&] { count = 2; return s_UserDBList(5, rec((DBList*)0), &count, 1, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(1)})},
        {"s_UserList", 46, [&] { count = 2; return s_UserList(rec((UserList*)0), &count, 9, 1, s); },
         g::container({S, g::u32(2), g::u64(9), g::i32(1)})},
        {"s_UserList Ex", 141, [&] { count = 2; return s_UserList((UserListEx*)nullptr, &count, 9, 1, s); },
         g::container({S, g::u32(0), g::u64(9), g::i32(1)})},
        {"s_UserGetUID", 126, [&] { return s_UserGetUID("u", &id, s); }, g::container({S, g::str("u")})},
        {"s_UserSetParam", 146, [&] { return s_UserSetParam(5, 1, 2, "t", s); },
         g::container({S, g::u64(5), g::i32(1), g::i32(2), g::str("t")})},
        {"s_GroupUserAdd", 97, [&] { auto r = filled<GroupUserInfo>(0x5A); return s_GroupUserAdd(&r, s); }, g::container({S, g::raw(48, 1, 0x5A)})},
        {"s_GroupUserModify", 98, [&] { auto r = filled<GroupUserInfo>(0x5A); return s_GroupUserModify(&r, s); }, g::container({S, g::raw(48, 1, 0x5A)})},
        {"s_GroupUserDel", 99, [&] { return s_GroupUserDel(5, 1, s); }, g::container({S, g::u64(5), g::i32(1)})},
        {"s_GroupUserGet", 100, [&] { return s_GroupUserGet(ids, rec((GroupUserInfo*)0), 2, s); }, g::container({S, g::u32(2), g::u64s({5, 6})})},
        {"s_GroupUserGet one", 100, [&] { return s_GroupUserGet(5, rec((GroupUserInfo*)0), s); }, g::container({S, g::u32(1), g::u64s({5})})},
        {"s_GroupUserList", 101, [&] { count = 1; return s_GroupUserList(rec((GroupUserList*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_GroupUserGetUID", 127, [&] { return s_GroupUserGetUID("g", &id, s); }, g::container({S, g::str("g")})},
        {"s_GetUserConnection", 133, [&] { return s_GetUserConnection("a", "b", 3, u32, s); }, g::container({S, g::str("a"), g::str("b"), g::i32(3)})},
        {"s_GetUserConnection one string", 133, [&] { return s_GetUserConnection(nullptr, "b", 3, u32, s); },
         g::container({S, g::str(""), g::str("b"), g::i32(3)})},
        // Database groups.
        {"s_GroupDBaseAdd", 23, [&] { auto r = filled<GroupDBaseInfo>(0x5A); return s_GroupDBaseAdd(&r, s); }, g::container({S, g::raw(64, 1, 0x5A)})},
        {"s_GroupDBaseModify", 24, [&] { auto r = filled<GroupDBaseInfo>(0x5A); return s_GroupDBaseModify(&r, s); }, g::container({S, g::raw(64, 1, 0x5A)})},
        {"s_GroupDBaseDel", 25, [&] { return s_GroupDBaseDel(5, 2, s); }, g::container({S, g::u64(5), g::i32(2)})},
        {"s_GroupDBaseAllID", 26, [&] { return s_GroupDBaseAllID(id, s); }, g::container({S})},
        {"s_GroupDBaseGet", 32, [&] { return s_GroupDBaseGet(ids, rec((GroupDBaseInfo*)0), 2, s); }, g::container({S, g::u32(2), g::u64s({5, 6})})},
        {"s_GroupDBaseGet one", 32, [&] { return s_GroupDBaseGet(5, rec((GroupDBaseInfo*)0), s); }, g::container({S, g::u32(1), g::u64s({5})})},
        {"s_GroupDBaseList", 43, [&] { count = 1; return s_GroupDBaseList(rec((GroupDBaseList*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_GroupDBGetUID", 124, [&] { return s_GroupDBGetUID("g", &id, s); }, g::container({S, g::str("g")})},
        // Devices.
        {"s_DevAdd", 7, [&] { auto r = filled<DevInfo>(0x5A); return s_DevAdd(&r, 4, s); }, g::container({S, g::raw(496, 1, 0x5A), g::i32(4)})},
        {"s_DevModify", 13, [&] { auto r = filled<DevInfo>(0x5A); return s_DevModify(&r, 4, s); }, g::container({S, g::raw(496, 1, 0x5A), g::i32(4)})},
        {"s_DevDel", 18, [&] { return s_DevDel(5, 4, s); }, g::container({S, g::u64(5), g::i32(4)})},
        {"s_DevGet", 30, [&] { return s_DevGet(5, rec((DevInfo*)0), s); }, g::container({S, g::u64(5)})},
        {"s_DevGet Ex", 138, [&] { return s_DevGet(5, rec((DevListEx*)0), s); }, g::container({S, g::u64(5)})},
        {"s_DevList", 41, [&] { count = 1; return s_DevList(rec((DevList*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_DevList Ex", 139, [&] { count = 1; return s_DevList(rec((DevListEx*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_DevGetUID", 125, [&] { return s_DevGetUID("d", &id, s); }, g::container({S, g::str("d")})},
        {"s_DevSetParam", 145, [&] { return s_DevSetParam(5, 1, 2, "t", s); }, g::container({S, g::u64(5), g::i32(1), g::i32(2), g::str("t")})},
        // Extension-module registrations.
        {"s_EMAdd", 8, [&] { auto r = filled<ExtModuleInfo>(0x5A); return s_EMAdd(&r, s); }, g::container({S, g::raw(80, 1, 0x5A)})},
        {"s_EMModify", 14, [&] { auto r = filled<ExtModuleInfo>(0x5A); return s_EMModify(&r, s); }, g::container({S, g::raw(80, 1, 0x5A)})},
        {"s_EMDel", 19, [&] { return s_EMDel(5, 0, s); }, g::container({S, g::u64(5), g::i32(0)})},
        {"s_EMGet", 31, [&] { return s_EMGet(5, rec((ExtModuleInfo*)0), s); }, g::container({S, g::u64(5)})},
        {"s_EMGet Ex", 144, [&] { return s_EMGet(5, rec((EMListEx*)0), s); }, g::container({S, g::u64(5)})},
        {"s_EMList", 42, [&] { count = 1; return s_EMList(rec((EMList*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_EMList Ex", 140, [&] { count = 1; return s_EMList(rec((EMListEx*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_emGetNameModule", 84, [&] { return s_emGetNameModule(-3, rec((EMList*)0), s); }, g::container({S, g::i16(-3)})},
        {"s_EMGetUID", 128, [&] { return s_EMGetUID("m", &id, s); }, g::container({S, g::str("m")})},
        {"s_UsedEMList", 134, [&] { count = 2; return s_UsedEMList("prog", o, &count, 5, s); }, g::container({S, g::str("prog"), g::u32(2), g::i32(5)})},
        {"s_EMSList", 136, [&] { count = 2; return s_EMSList(rec((ExtModuleStat*)0), &count, 5, s); }, g::container({S, g::u32(2), g::i32(5)})},
        {"s_EMFuncSList", 137, [&] { count = 2; return s_EMFuncSList(5, rec((ExtModuleFuncStat*)0), &count, nullptr, nullptr, 5, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(5)})},
        {"s_EMSetParam", 149, [&] { return s_EMSetParam(5, 1, 2, "t", s); }, g::container({S, g::u64(5), g::i32(1), g::i32(2), g::str("t")})},
        // Programs.
        {"s_ProgramList", 116, [&] { count = 1; return s_ProgramList(rec((ProgramList*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_ProgramList Ex", 143, [&] { count = 1; return s_ProgramList(rec((ProgramListEx*)0), &count, 0, s); }, g::container({S, g::u32(1), g::i32(0)})},
        {"s_ProgramGet", 117, [&] { return s_ProgramGet(ids, rec((ProgramInfo*)0), 2, s); }, g::container({S, g::u32(2), g::u64s({5, 6})})},
        {"s_ProgramGet one", 117, [&] { return s_ProgramGet(5, rec((ProgramInfo*)0), s); }, g::container({S, g::u32(1), g::u64s({5})})},
        {"s_ProgramAdd", 118, [&] { auto r = filled<ProgramInfo>(0x5A); return s_ProgramAdd(&r, s); }, g::container({S, g::raw(376, 1, 0x5A)})},
        {"s_ProgramModify", 119, [&] { auto r = filled<ProgramInfo>(0x5A); return s_ProgramModify(&r, s); }, g::container({S, g::raw(376, 1, 0x5A)})},
        {"s_ProgramDel", 120, [&] { return s_ProgramDel(5, 1, s); }, g::container({S, g::u64(5), g::i32(1)})},
        {"s_ProgramGetUID", 129, [&] { return s_ProgramGetUID("p", &id, s); }, g::container({S, g::str("p")})},
        {"s_ProgramSetParam", 148, [&] { return s_ProgramSetParam(5, 1, 2, "t", s); }, g::container({S, g::u64(5), g::i32(1), g::i32(2), g::str("t")})},
        // Access rights.
        {"s_DBAccessUserAdd", 49, [&] { auto r = filled<AccessInfo>(0x5A); return s_DBAccessUserAdd(5, 6, &r, s); },
         g::container({S, g::u64(5), g::u64(6), g::raw(16, 1, 0x5A)})},
        {"s_AccessDel", 50, [&] { return s_AccessDel(5, s); }, g::container({S, g::u64(5)})},
        {"s_DescAccessList", 102, [&] { count16 = 9; return s_DescAccessList(rec((DescAccessList*)0), &count16, 1, s); },
         g::container({S, g::u16(9), g::i32(1)})},
        {"s_DescAccessGet", 103, [&] { return s_DescAccessGet(rights, rec((DescAccessList*)0), 2, 77, s); }, g::container({S, g::u16(2), g::u16s({1, 2})})},
        {"s_DescAccessGet one", 103, [&] { auto r = filled<DescAccessList>(0); r.bytes[0] = 3; return s_DescAccessGet(&r, 77, s); },
         g::container({S, g::u16(1), g::u16s({3})})},
        {"s_GroupAccessGet", 104, [&] { return s_GroupAccessGet(5, rights16, s); }, g::container({S, g::u64(5)})},
        {"s_GroupAccessVerify", 105, [&] { return s_GroupAccessVerify(5, rights, b1, 2, s); }, g::container({S, g::u64(5), g::u16(2), g::u16s({1, 2})})},
        {"s_GroupAccessVerify one", 105, [&] { return s_GroupAccessVerify(5, std::uint16_t{4}, b1, s); },
         g::container({S, g::u64(5), g::u16(1), g::u16s({4})})},
        {"s_GroupAccessSet", 106, [&] { return s_GroupAccessSet(5, rights, values, 2, s); },
         g::container({S, g::u64(5), g::u16(2), g::u16s({1, 2}), g::bools({true, false})})},
        {"s_UserAccessVerify", 107, [&] { return s_UserAccessVerify(5, rights, nullptr, b2, 2, s); },
         g::container({S, g::u64(5), g::u16(2), g::boolean(false), g::boolean(true), g::u16s({1, 2})})},
        {"s_UserAccessVerify one", 107, [&] { return s_UserAccessVerify(5, std::uint16_t{4}, b1, b2, s); },
         g::container({S, g::u64(5), g::u16(1), g::boolean(true), g::boolean(true), g::u16s({4})})},
        {"s_UserAccessSet", 108, [&] { return s_UserAccessSet(5, rights, values, nullptr, 2, s); },
         g::container({S, g::u64(5), g::u16(2), g::boolean(true), g::boolean(false), g::u16s({1, 2}), g::bools({true, false}),
                       g::bools({false, false})})},
        {"s_AccessList", 112, [&] { count = 2; return s_AccessList(5, rec((AccessInfoEx*)0), &count, 3, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(3)})},
        {"s_AccessGet", 113, [&] { return s_AccessGet(1, 2, 3, 4, rec((AccessInfo*)0), 7, s); },
         g::container({S, g::u64(1), g::u64(2), g::u64(3), g::u64(4), g::i32(7)})},
        {"s_DBAccessUserGet", 113, [&] { return s_DBAccessUserGet(1, 2, rec((AccessInfo*)0), s); },
         g::container({S, g::u64(1), g::u64(2), g::u64(0), g::u64(0), g::i32(1)})},
        {"s_AccessAdd", 114, [&] { auto r = filled<AccessInfo>(0x5A); return s_AccessAdd(1, 2, 3, 4, &r, 7, s); },
         g::container({S, g::u64(1), g::u64(2), g::u64(3), g::u64(4), g::i32(7), g::raw(16, 1, 0x5A)})},
        {"s_AccessModify", 115, [&] { return s_AccessModify(5, 1, 2, 3, 0xFFFFFFFFu, s); },
         g::container({S, g::u64(5), g::u32(1), g::u32(2), g::u32(3), g::u32(0xFFFFFFFFu)})},
        // Server, files, flags and log.
        {"s_ServerLock", 21, [&] { return s_ServerLock(1, 2, s); }, g::container({S, g::u64(1), g::u64(2)})},
        {"s_ServerUnlock", 22, [&] { return s_ServerUnlock(s); }, g::container({S})},
        {"s_FileInfo", 71, [&] { return s_FileInfo(ids, rec((FileInfo*)0), 2, 3, s); }, g::container({S, g::u32(2), g::i32(3), g::u64s({5, 6})})},
        {"s_FileSetSizes", 72, [&] { return s_FileSetSizes(1, 2, 3, 4, s); }, g::container({S, g::u64(1), g::u64(2), g::u64(3), g::u64(4)})},
        {"s_FlagExList", 121, [&] { count = 2; return s_FlagExList(5, rec((FlagExInfo*)0), &count, 3, s); },
         g::container({S, g::u64(5), g::u32(2), g::i32(3)})},
        {"s_FlagExModify", 122, [&] { return s_FlagExModify(5, 0x80000000u, -3, s); }, g::container({S, g::u64(5), g::u32(0x80000000u), g::i32(-3)})},
        {"s_TagMemList", 151, [&] { count = 2; return s_TagMemList(rec((TagMemoryStat*)0), &count, 3, s); }, g::container({S, g::u32(2), g::i32(3)})},
        {"s_logReadDate", 150, [&] { u32 = 100; return s_logReadDate(-2, 70000, &u32, o, s); }, g::container({g::i16(-2), g::i32(70000), g::u32(100), S})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded requests so lastRequest sees only what this case sent.
        rpc_->clearRecords();
        // The result is only checked not to be S_INVNULL: the arguments must pass the null checks
        // and reach the wire, whatever the server answers.
        EXPECT_NE(c.run(), S_INVNULL);
        // Looks up the last request for the case's function number, so a request sent under
        // another number fails here too.
        EXPECT_EQ(lastRequest(c.function), c.expected);
    }
    // Frees the list s_getDbdFilenames may have allocated, through the library's release call.
    if (list)
        rm_freeMemory(list, nullptr);
}

// Pins every container in both wire forms, each run named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, AdminRequests, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
