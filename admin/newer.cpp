// The newer administration operations: each is one request container to a
// numbered function of the system module (module 0) and one reply
// container, written as one line on a template of its family (lists, lists
// by a filter, get by ids, get one, add writing back the new id, request
// only, get-uid, access rights); the few with a shape of their own follow.
// Records travel as raw byte blocks of their sizes. The system's "long" and
// "unsigned long" are put as int32_t and uint32_t (tags 7 and 8).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "common/exportcall.h"
#include "zkadm32ex.h"
#include "zkrm32.h"
#include "zkrpc32.h"

using rpcem_export::Exchange;
using rpcem_export::Guard;
using rpcem_export::Raw;
using rpcem_export::Text;

namespace {

// Every request in this file goes to the system module. Most templates also send the session
// twice: once as the call's session and once as the first value of the request.
constexpr std::int16_t kSystem = RPC_MODULE_SYSTEM;

// Describes `n` records of `sizeof(R)` bytes as one raw value. The size and the count go as int32,
// so callers that pass a count of their own check it with fits before wrapping it.
template <class R>
Raw raw(const R* records, std::uint32_t n = 1)
{
    return {records, static_cast<std::int32_t>(sizeof(R)), static_cast<std::int32_t>(n)};
}

// Room for `n` records of `size` bytes in one container value.
bool fits(std::uint64_t n, std::size_t size) { return n <= static_cast<std::uint64_t>(INT32_MAX) / size; }

// Request only: [session, values...], no reply values.
template <std::int16_t Fn, class... V>
std::int16_t send(std::uint16_t session, const V&... values)
{
    // The session appears twice on purpose. The first copy addresses the call and the second is
    // the request's leading value. Nothing is read back from the reply.
    return rpcem_export::CallOnly(kSystem, Fn, session, session, values...);
}

// [session, values...] -> the reply's first value, of type T, into *out.
template <std::int16_t Fn, class T, class... V>
std::int16_t value(T* out, std::uint16_t session, const V&... values)
{
    // `out` receives only the reply's first value. The caller must pass a pointer whose type
    // matches what the server sends for Fn.
    return rpcem_export::CallForValue(kSystem, Fn, session, out, session, values...);
}

// [session, keys...] -> one record.
template <std::int16_t Fn, class R, class... K>
std::int16_t record(R* out, std::uint16_t session, const K&... keys)
{
    // A null output is rejected before any request is built, so no server call is made.
    if (!out)
        return S_INVNULL;
    // The lambda returns 0 only when every put, call and get completes. What a failing step yields
    // is left to Guard.
    return Guard([&] {
        Exchange x;
        // Values enter the container in the order they are put: the session, then each key in
        // argument order.
        x.put(session, keys...).call(kSystem, Fn, session);
        // Reads exactly one record of `sizeof(R)` bytes. A reply shaped otherwise is a failure
        // inside the exchange.
        x.getRaw(out, sizeof(R), 1);
        return 0;
    });
}

// Get by ids: [session, n, more..., ids[n]] -> records x n.
template <std::int16_t Fn, class R, class... More>
std::int16_t byIds(const std::uint64_t* ids, R* records, std::uint32_t n, std::uint16_t session, const More&... more)
{
    // A zero count is rejected with the same status as a null pointer, so no empty request is
    // sent.
    if (!ids || !records || n == 0)
        return S_INVNULL;
    // Bounds the total byte length to INT32_MAX. For example, with 1,000-byte records, n may be at
    // most 2,147,483, because 2,147,483,647 / 1,000 rounds down to that.
    if (!fits(n, sizeof(R)))
        return S_INVPARM;
    return Guard([&] {
        Exchange x;
        // Request layout: session, count, any extra values, then the ids as one array of n.
        // Casting n to int32 cannot wrap here because fits already passed and sizeof(R) is at
        // least 1.
        x.put(session, n, more...).putArray(ids, static_cast<std::int32_t>(n)).call(kSystem, Fn, session);
        // Exactly n records are read, one for each id, in the order the server returns them.
        x.getRaw(records, sizeof(R), static_cast<std::int32_t>(n));
        return 0;
    });
}

// Add: [session, lead..., record x 1, tail...] -> the new id, stored in the
// record's first 8 bytes.
template <std::int16_t Fn, class R, class... Lead, class... Tail>
std::int16_t addWith(R* record, std::uint16_t session, const std::tuple<Lead...>& lead, const Tail&... tail)
{
    // The new id is written over the record's first 8 bytes, so smaller record types are refused
    // at compile time.
    static_assert(sizeof(R) >= sizeof(std::uint64_t), "an added record holds its id");
    if (!record)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(session);
        // Unpacks the lead tuple so its values follow the session one by one, in tuple order.
        std::apply([&](const Lead&... l) { x.put(l...); }, lead);
        // The record goes as a single raw block, followed by any tail values. s_DBAdd uses the
        // tail to append the file count and the file array.
        x.put(raw(record), tail...).call(kSystem, Fn, session);
        // The new id is the reply's first value and is written into the caller's record. Whatever
        // field occupies those first 8 bytes is overwritten.
        const std::uint64_t id = x.get<std::uint64_t>();
        std::memcpy(record, &id, sizeof id);
        return 0;
    });
}
// The plain add: the record follows the session directly, with nothing before it.
template <std::int16_t Fn, class R, class... Tail>
std::int16_t add(R* record, std::uint16_t session, const Tail&... tail)
{
    // An empty tuple makes addWith put nothing between the session and the record.
    return addWith<Fn>(record, session, std::tuple<>{}, tail...);
}

// Modify: [session, record x 1, tail...], no reply values.
template <std::int16_t Fn, class R, class... Tail>
std::int16_t modify(const R* record, std::uint16_t session, const Tail&... tail)
{
    // Nothing is read back after a modify, so the caller's record stays unchanged.
    if (!record)
        return S_INVNULL;
    return send<Fn>(session, raw(record), tail...);
}

// Get-uid: [session, name, more...] -> the id.
template <std::int16_t Fn, class... More>
std::int16_t uid(const char* name, std::uint64_t* id, std::uint16_t session, const More&... more)
{
    if (!name)
        return S_INVNULL;
    // The name is copied into a std::string and placed before the extra values. A null name never
    // reaches the request because the check above returns first.
    return value<Fn>(id, session, std::string(name), more...);
}

// Set-parameter: [session, id, a, b, text (empty for NULL)].
template <std::int16_t Fn>
std::int16_t param(std::uint64_t id, std::int32_t a, std::int32_t b, const char* text, std::uint16_t session)
{
    // The two int32 values and the text follow the id in that order.
    return send<Fn>(session, id, a, b, Text(text));
}

// Lists: [session, request..., with the room where `room` stands] ->
// [count, records x count when the room and the count are not 0]. The room
// is *count on entry, or 0 without an array. A count above the room
// copies nothing and fails; the count is stored all the same.
template <std::int16_t Fn, class C, class Build>
std::int16_t listOf(void* records, std::int32_t size, C* count, std::uint16_t session, Build build)
{
    // A count pointer is required even when no array is given, because the count is always written
    // back.
    if (!count)
        return S_INVNULL;
    // Without an array the room is 0 and whatever *count held is ignored, so the call only asks
    // how many records there are. For example, with records given and *count = 10, the room is 10.
    const C room = records ? *count : C{0};
    return Guard([&] {
        Exchange x;
        x.put(session);
        // The builder places the request values after the session. It receives the room so that
        // each function's layout can put it where that function expects.
        build(x, room);
        x.call(kSystem, Fn, session);
        // On return, *count holds the server's count. Records are copied only within the room
        // computed before the call.
        x.getList(records, size, room, count, "list");
        return 0;
    });
}
// [session, lead..., room, flag]
template <std::int16_t Fn, class R, class... Lead>
std::int16_t list(R* records, std::uint32_t* count, std::int32_t flag, std::uint16_t session, const Lead&... lead)
{
    // For example, s_DBListFile passes its id as a lead value, giving the layout [session, id,
    // room, flag].
    return listOf<Fn>(records, sizeof(R), count, session,
                      [&](Exchange& x, std::uint32_t room) { x.put(lead..., room, flag); });
}
// [session, room, id, flag]
template <std::int16_t Fn, class R>
std::int16_t userList(R* records, std::uint32_t* count, std::uint64_t id, std::int32_t flag, std::uint16_t session)
{
    // This family puts the room before the id, the opposite of list's order when a lead id is
    // given.
    return listOf<Fn>(records, sizeof(R), count, session,
                      [&](Exchange& x, std::uint32_t room) { x.put(room, id, flag); });
}

// The one-record forms.
template <std::int16_t Fn, class R>
std::int16_t byId(std::uint64_t id, R* record, std::uint16_t session)
{
    // Passes the address of the local id with n = 1, so byIds always takes its single-record path.
    return byIds<Fn>(&id, record, 1, session);
}

// A bool array that the caller did not give, sent as all false or read
// into scratch room.
std::unique_ptr<bool[]> scratch(std::uint16_t n) { return std::make_unique<bool[]>(n ? n : 1); }

// Function numbers of the system module as this file sends them. Numbers absent from the enum are
// not called here.
enum Function : std::int16_t {
    kDBAdd = 6,
    kDevAdd = 7,
    kEMAdd = 8,
    kUserAdd = 9,
    kDBModify = 12,
    kDevModify = 13,
    kEMModify = 14,
    kUserModify = 15,
    kDBDel = 17,
    kDevDel = 18,
    kEMDel = 19,
    kUserDel = 20,
    kServerLock = 21,
    kServerUnlock = 22,
    kGroupDBaseAdd = 23,
    kGroupDBaseModify = 24,
    kGroupDBaseDel = 25,
    kGroupDBaseAllID = 26,
    kDBGet = 29,
    kDevGet = 30,
    kEMGet = 31,
    kGroupDBaseGet = 32,
    kUserGet = 33,
    kDbInit = 34,
    kDBList = 38,
    kDBListFile = 39,
    kDBListUser = 40,
    kDevList = 41,
    kEMList = 42,
    kGroupDBaseList = 43,
    kUserDBList = 45,
    kUserList = 46,
    kDBAccessUserAdd = 49,
    kAccessDel = 50,
    kDbdVersion = 51,
    kDbdFilenames = 52,
    kFileInfo = 71,
    kFileSetSizes = 72,
    kEMNameModule = 84,
    kGroupUserAdd = 97,
    kGroupUserModify = 98,
    kGroupUserDel = 99,
    kGroupUserGet = 100,
    kGroupUserList = 101,
    kDescAccessList = 102,
    kDescAccessGet = 103,
    kGroupAccessGet = 104,
    kGroupAccessVerify = 105,
    kGroupAccessSet = 106,
    kUserAccessVerify = 107,
    kUserAccessSet = 108,
    kDBDInfo = 109,
    kDbAttachData = 110,
    kPMX2ZVK = 111,
    kAccessList = 112,
    kAccessGet = 113,
    kAccessAdd = 114,
    kAccessModify = 115,
    kProgramList = 116,
    kProgramGet = 117,
    kProgramAdd = 118,
    kProgramModify = 119,
    kProgramDel = 120,
    kFlagExList = 121,
    kFlagExModify = 122,
    kDBGetUID = 123,
    kGroupDBGetUID = 124,
    kDevGetUID = 125,
    kUserGetUID = 126,
    kGroupUserGetUID = 127,
    kEMGetUID = 128,
    kProgramGetUID = 129,
    kUserConnection = 133,
    kUsedEMList = 134,
    kEMSList = 136,
    kEMFuncSList = 137,
    kDevGetEx = 138,
    kDevListEx = 139,
    kEMListEx = 140,
    kUserListEx = 141,
    kDBListEx = 142,
    kProgramListEx = 143,
    kEMGetEx = 144,
    kDevSetParam = 145,
    kUserSetParam = 146,
    kDBSetParam = 147,
    kProgramSetParam = 148,
    kEMSetParam = 149,
    kLogReadDate = 150,
    kTagMemList = 151,
};

// Record sizes sent as int32, the width the exchange reads sizes in.
constexpr std::int32_t kUsedEMEntrySize = sizeof(UsedEMEntry);
constexpr std::int32_t kDbdNameSize = sizeof(DbdFileName);
constexpr std::int32_t kDbdVersionSize = sizeof(DbdVersionText);
// The number of uint32 values s_GroupAccessGet reads into the caller's array, so that array needs
// room for 16 values.
constexpr std::int32_t kGroupRights = 16;

} // namespace

using std::int16_t;
using std::int32_t;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

// clang-format off
// Databases.
int16_t s_DBDel(uint64_t id, int32_t flag, uint16_t s) { return send<kDBDel>(s, id, flag); }
// The pointer overload fetches n databases by id. The overload below fetches one.
int16_t s_DBGet(const uint64_t* ids, DBInfo* r, uint32_t n, uint16_t s) { return byIds<kDBGet>(ids, r, n, s); }
int16_t s_DBGet(uint64_t id, DBInfo* r, uint16_t s) { return byId<kDBGet>(id, r, s); }
int16_t s_dbInit(uint64_t id, uint16_t s) { return send<kDbInit>(s, id); }
int16_t s_DBList(DBList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDBList>(r, c, flag, s); }
int16_t s_DBList(DBListEx* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDBListEx>(r, c, flag, s); }
// The database id precedes the room and the flag in this list's request.
int16_t s_DBListFile(uint64_t id, FileShortInfo* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDBListFile>(r, c, flag, s, id); }
int16_t s_DBListUser(uint64_t id, UserList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDBListUser>(r, c, flag, s, id); }
// A null name is sent as empty text, followed by the id. The reply is one record.
int16_t s_GetDBDInfo(const char* name, uint64_t id, DBDInfo* r, uint16_t s) { return record<kDBDInfo>(r, s, Text(name), id); }
int16_t s_dbAttachData(uint64_t id, uint16_t s) { return send<kDbAttachData>(s, id); }
int16_t s_PMX2ZVK(const char* a, const char* b, int32_t v, uint16_t s) { return send<kPMX2ZVK>(s, Text(a), Text(b), v); }
// The name is required, but the second text may be null and is then sent empty.
int16_t s_DBGetUID(const char* name, const char* second, uint64_t* id, uint16_t s) { return uid<kDBGetUID>(name, id, s, Text(second)); }
int16_t s_DBSetParam(uint64_t id, int32_t a, int32_t b, const char* t, uint16_t s) { return param<kDBSetParam>(id, a, b, t, s); }

// Users and user groups.
int16_t s_UserAdd(UserInfo* r, uint16_t s) { return add<kUserAdd>(r, s); }
int16_t s_UserModify(UserInfo* r, uint16_t s) { return modify<kUserModify>(r, s); }
int16_t s_UserDel(uint64_t id, uint16_t s) { return send<kUserDel>(s, id); }
int16_t s_UserGet(const uint64_t* ids, UserInfo* r, uint32_t n, uint16_t s) { return byIds<kUserGet>(ids, r, n, s); }
int16_t s_UserGet(uint64_t id, UserInfo* r, uint16_t s) { return byId<kUserGet>(id, r, s); }
int16_t s_UserDBList(uint64_t id, DBList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kUserDBList>(r, c, flag, s, id); }
// The user-list forms put the room before the id, using the userList layout.
int16_t s_UserList(UserList* r, uint32_t* c, uint64_t id, int32_t flag, uint16_t s) { return userList<kUserList>(r, c, id, flag, s); }
int16_t s_UserList(UserListEx* r, uint32_t* c, uint64_t id, int32_t flag, uint16_t s) { return userList<kUserListEx>(r, c, id, flag, s); }
int16_t s_UserGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kUserGetUID>(name, id, s); }
int16_t s_UserSetParam(uint64_t id, int32_t a, int32_t b, const char* t, uint16_t s) { return param<kUserSetParam>(id, a, b, t, s); }
int16_t s_GroupUserAdd(GroupUserInfo* r, uint16_t s) { return add<kGroupUserAdd>(r, s); }
int16_t s_GroupUserModify(GroupUserInfo* r, uint16_t s) { return modify<kGroupUserModify>(r, s); }
int16_t s_GroupUserDel(uint64_t id, int32_t flag, uint16_t s) { return send<kGroupUserDel>(s, id, flag); }
int16_t s_GroupUserGet(const uint64_t* ids, GroupUserInfo* r, uint32_t n, uint16_t s) { return byIds<kGroupUserGet>(ids, r, n, s); }
int16_t s_GroupUserGet(uint64_t id, GroupUserInfo* r, uint16_t s) { return byId<kGroupUserGet>(id, r, s); }
int16_t s_GroupUserList(GroupUserList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kGroupUserList>(r, c, flag, s); }
int16_t s_GroupUserGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kGroupUserGetUID>(name, id, s); }
// The first text is sent only when the second is non-null. Otherwise both go as empty text. The
// reply's first value lands in `out`.
int16_t s_GetUserConnection(const char* first, const char* second, int32_t flag, uint32_t& out, uint16_t s) { return value<kUserConnection>(&out, s, Text(second ? first : nullptr), Text(second), flag); }

// Database groups.
int16_t s_GroupDBaseAdd(GroupDBaseInfo* r, uint16_t s) { return add<kGroupDBaseAdd>(r, s); }
int16_t s_GroupDBaseModify(const GroupDBaseInfo* r, uint16_t s) { return modify<kGroupDBaseModify>(r, s); }
int16_t s_GroupDBaseDel(uint64_t id, int32_t flag, uint16_t s) { return send<kGroupDBaseDel>(s, id, flag); }
// No request values follow the session. The reply's first value is written into `id`.
int16_t s_GroupDBaseAllID(uint64_t& id, uint16_t s) { return value<kGroupDBaseAllID>(&id, s); }
int16_t s_GroupDBaseGet(const uint64_t* ids, GroupDBaseInfo* r, uint32_t n, uint16_t s) { return byIds<kGroupDBaseGet>(ids, r, n, s); }
int16_t s_GroupDBaseGet(uint64_t id, GroupDBaseInfo* r, uint16_t s) { return byId<kGroupDBaseGet>(id, r, s); }
int16_t s_GroupDBaseList(GroupDBaseList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kGroupDBaseList>(r, c, flag, s); }
int16_t s_GroupDBGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kGroupDBGetUID>(name, id, s); }

// Devices.
int16_t s_DevAdd(DevInfo* r, int32_t flag, uint16_t s) { return add<kDevAdd>(r, s, flag); }
int16_t s_DevModify(DevInfo* r, int32_t flag, uint16_t s) { return modify<kDevModify>(r, s, flag); }
int16_t s_DevDel(uint64_t id, int32_t flag, uint16_t s) { return send<kDevDel>(s, id, flag); }
// The two DevGet overloads call different functions, chosen by the record type the caller passes.
int16_t s_DevGet(uint64_t id, DevInfo* r, uint16_t s) { return record<kDevGet>(r, s, id); }
int16_t s_DevGet(uint64_t id, DevListEx* r, uint16_t s) { return record<kDevGetEx>(r, s, id); }
int16_t s_DevList(DevList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDevList>(r, c, flag, s); }
int16_t s_DevList(DevListEx* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kDevListEx>(r, c, flag, s); }
int16_t s_DevGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kDevGetUID>(name, id, s); }
int16_t s_DevSetParam(uint64_t id, int32_t a, int32_t b, const char* t, uint16_t s) { return param<kDevSetParam>(id, a, b, t, s); }

// Extension-module registrations.
int16_t s_EMAdd(ExtModuleInfo* r, uint16_t s) { return add<kEMAdd>(r, s); }
int16_t s_EMModify(ExtModuleInfo* r, uint16_t s) { return modify<kEMModify>(r, s); }
int16_t s_EMDel(uint64_t id, int32_t flag, uint16_t s) { return send<kEMDel>(s, id, flag); }
int16_t s_EMGet(uint64_t id, ExtModuleInfo* r, uint16_t s) { return record<kEMGet>(r, s, id); }
int16_t s_EMGet(uint64_t id, EMListEx* r, uint16_t s) { return record<kEMGetEx>(r, s, id); }
int16_t s_EMList(EMList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kEMList>(r, c, flag, s); }
int16_t s_EMList(EMListEx* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kEMListEx>(r, c, flag, s); }
// The module number is sent as an int16 key. The reply is one EMList record.
int16_t s_emGetNameModule(int16_t module, EMList* r, uint16_t s) { return record<kEMNameModule>(r, s, module); }
int16_t s_EMGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kEMGetUID>(name, id, s); }
int16_t s_EMSList(ExtModuleStat* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kEMSList>(r, c, flag, s); }
int16_t s_EMSetParam(uint64_t id, int32_t a, int32_t b, const char* t, uint16_t s) { return param<kEMSetParam>(id, a, b, t, s); }

// Programs.
int16_t s_ProgramList(ProgramList* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kProgramList>(r, c, flag, s); }
int16_t s_ProgramList(ProgramListEx* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kProgramListEx>(r, c, flag, s); }
int16_t s_ProgramGet(const uint64_t* ids, ProgramInfo* r, uint32_t n, uint16_t s) { return byIds<kProgramGet>(ids, r, n, s); }
int16_t s_ProgramGet(uint64_t id, ProgramInfo* r, uint16_t s) { return byId<kProgramGet>(id, r, s); }
int16_t s_ProgramAdd(ProgramInfo* r, uint16_t s) { return add<kProgramAdd>(r, s); }
int16_t s_ProgramModify(ProgramInfo* r, uint16_t s) { return modify<kProgramModify>(r, s); }
int16_t s_ProgramDel(uint64_t id, int32_t flag, uint16_t s) { return send<kProgramDel>(s, id, flag); }
int16_t s_ProgramGetUID(const char* name, uint64_t* id, uint16_t s) { return uid<kProgramGetUID>(name, id, s); }
int16_t s_ProgramSetParam(uint64_t id, int32_t a, int32_t b, const char* t, uint16_t s) { return param<kProgramSetParam>(id, a, b, t, s); }

// Access rights.
int16_t s_DBAccessUserAdd(uint64_t a, uint64_t b, const AccessInfo* r, uint16_t s) { return r ? send<kDBAccessUserAdd>(s, a, b, raw(r)) : S_INVNULL; }
int16_t s_AccessDel(uint64_t id, uint16_t s) { return send<kAccessDel>(s, id); }
int16_t s_AccessList(uint64_t id, AccessInfoEx* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kAccessList>(r, c, flag, s, id); }
int16_t s_AccessGet(uint64_t a, uint64_t b, uint64_t c, uint64_t d, AccessInfo* r, int32_t flag, uint16_t s) { return record<kAccessGet>(r, s, a, b, c, d, flag); }
// Looks up access with the last two ids zero and the flag fixed at 1.
int16_t s_DBAccessUserGet(uint64_t a, uint64_t b, AccessInfo* r, uint16_t s) { return s_AccessGet(a, b, 0, 0, r, 1, s); }
// The four ids and the flag come before the record in the request. The returned id then overwrites
// the record's first 8 bytes.
int16_t s_AccessAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, AccessInfo* r, int32_t flag, uint16_t s) { return addWith<kAccessAdd>(r, s, std::make_tuple(a, b, c, d, flag)); }
int16_t s_AccessModify(uint64_t id, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint16_t s) { return send<kAccessModify>(s, id, a, b, c, d); }
// The single-right form passes the address of a local right with n = 1 to the array overload
// defined below.
int16_t s_GroupAccessVerify(uint64_t g, uint16_t right, bool* out, uint16_t s) { return s_GroupAccessVerify(g, &right, out, 1, s); }
int16_t s_UserAccessVerify(uint64_t u, uint16_t right, bool* first, bool* second, uint16_t s) { return s_UserAccessVerify(u, &right, first, second, 1, s); }

// Server, files and flags.
int16_t s_ServerLock(uint64_t a, uint64_t b, uint16_t s) { return send<kServerLock>(s, a, b); }
// Sends only the session. The unlock takes no other values.
int16_t s_ServerUnlock(uint16_t s) { return send<kServerUnlock>(s); }
int16_t s_FileSetSizes(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint16_t s) { return send<kFileSetSizes>(s, a, b, c, d); }
int16_t s_FlagExList(uint64_t id, FlagExInfo* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kFlagExList>(r, c, flag, s, id); }
int16_t s_FlagExModify(uint64_t id, uint32_t v, int32_t flag, uint16_t s) { return send<kFlagExModify>(s, id, v, flag); }
// Uses the plain list layout [session, room, flag].
int16_t s_TagMemList(TagMemoryStat* r, uint32_t* c, int32_t flag, uint16_t s) { return list<kTagMemList>(r, c, flag, s); }
// clang-format on

// Operations of a shape of their own.

int16_t s_DBAdd(DBInfo* info, FileShortInfo* files, uint32_t n, uint16_t s)
{
    // A zero count with a null file array is allowed and sends an empty block.
    if (n && !files)
        return S_INVNULL;
    // Keeps the file block's byte length within the int32 that raw sends.
    if (!fits(n, sizeof(FileShortInfo)))
        return S_INVPARM;
    // Request layout: [session, database record, n, files x n]. The new id is written into the
    // first 8 bytes of `info`, and a null `info` is caught inside add.
    return add<kDBAdd>(info, s, n, raw(files, n));
}

int16_t s_DBModify(const DBInfo* info, const FileShortInfo* files, uint32_t n, int32_t flag, uint16_t s)
{
    if (n && !files)
        return S_INVNULL;
    if (!fits(n, sizeof(FileShortInfo)))
        return S_INVPARM;
    // Unlike the add, the flag sits between the count and the file block: [session, info, n, flag,
    // files].
    return modify<kDBModify>(info, s, n, flag, raw(files, n));
}

int16_t s_getDbdVersion(const uint64_t* id, const char* name, uint64_t v, char* out, uint16_t s)
{
    // The caller must identify the definition either by id or by a non-empty name.
    if (!out || (!id && (!name || !*name)))
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        // With no id given, 0 is sent in its place. The name then goes as text, which is empty
        // when null.
        x.put(s, id ? *id : 0u, Text(name), v).call(kSystem, kDbdVersion, s);
        // Reads exactly kDbdVersionSize bytes, so `out` must hold at least that many.
        x.getArray(out, kDbdVersionSize);
        return 0;
    });
}

int16_t s_getDbdFilenames(const uint64_t* id, const char* name, uint64_t v, char** out, int16_t* count, uint16_t s)
{
    // Both outputs must be present, and the identification follows the same rule as
    // s_getDbdVersion.
    if (!out || !count || (!id && (!name || !*name)))
        return S_INVNULL;
    *out = nullptr;
    // *out was set to null first, so any failure below leaves no block for the caller to free.
    return Guard([&] {
        Exchange x;
        x.put(s, id ? *id : 0u, Text(name), v).call(kSystem, kDbdFilenames, s);
        // The count is read first and written back before it is checked, so the caller sees even a
        // negative value.
        const int16_t n = x.get<int16_t>();
        *count = n;
        // A negative count goes to TooLarge with this function's name.
        if (n < 0)
            rpcem_export::TooLarge("s_getDbdFilenames");
        // A count of zero allocates nothing and leaves *out null.
        if (n == 0)
            return 0;
        // For example, 3 names need 3 × kDbdNameSize bytes, read as one block.
        const uint32_t bytes = static_cast<uint32_t>(n) * kDbdNameSize;
        // The unique_ptr frees the block with rm_freeMemory if any later step leaves early. This
        // pairing matches the rm_getMem allocation.
        std::unique_ptr<char, void (*)(char*)> block(
            static_cast<char*>(rm_getMem(bytes, nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(0, __LINE__))),
            [](char* p) { rm_freeMemory(p, nullptr); });
        // A failed allocation throws, and no count of names is copied.
        if (!block)
            throw CUsrvLiteEx(CUsrvLiteEx::kWindows, 14, __LINE__, __FILE__, "s_getDbdFilenames");
        // All names are read in one array, back to back, each kDbdNameSize bytes long.
        x.getArray(block.get(), static_cast<int32_t>(bytes));
        *out = block.release();
        return 0;
    });
}

int16_t s_UsedEMList(const char* name, void* entries, uint32_t* count, int32_t flag, uint16_t s)
{
    // The name is required and goes as a std::string, before the room and the flag.
    if (!name)
        return S_INVNULL;
    // Entries are untyped here, so their size comes from kUsedEMEntrySize rather than from a
    // pointer type.
    return listOf<kUsedEMList>(entries, kUsedEMEntrySize, count, s,
                               [&](Exchange& x, uint32_t room) { x.put(std::string(name), room, flag); });
}

int16_t s_EMFuncSList(uint64_t id, ExtModuleFuncStat* r, uint32_t* c, MainStat* first, MainStat* second, int32_t flag,
                      uint16_t s)
{
    if (!c)
        return S_INVNULL;
    // Without an array the room is 0, so only the count is fetched.
    const uint32_t room = r ? *c : 0u;
    return Guard([&] {
        Exchange x;
        x.put(s, id, room, flag).call(kSystem, kEMFuncSList, s);
        // The function list is read first. Two MainStat blocks always follow it in the reply.
        x.getList(r, sizeof(ExtModuleFuncStat), room, c, "s_EMFuncSList");
        for (MainStat* to : {first, second}) {
            MainStat block;
            // Both blocks are read even when the caller passed null. This keeps the reply read in
            // order, and each block is copied out only when its pointer is given.
            x.getRaw(&block, sizeof block, 1);
            if (to)
                *to = block;
        }
        return 0;
    });
}

// The count here is uint16_t, so room and count are 16-bit for this list.
int16_t s_DescAccessList(DescAccessList* r, uint16_t* c, int32_t flag, uint16_t s)
{
    // Layout: [session, room, flag].
    return listOf<kDescAccessList>(r, sizeof(DescAccessList), c, s,
                                   [&](Exchange& x, uint16_t room) { x.put(room, flag); });
}

// The flag of the access-description look-up is not sent.
int16_t s_DescAccessGet(const uint16_t* rights, DescAccessList* r, uint16_t n, int32_t, uint16_t s)
{
    // A zero count is refused along with null pointers.
    if (!rights || !r || n == 0)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        // Layout: [session, n, rights x n]. The flag parameter is never placed in the request.
        x.put(s, n).putArray(rights, n).call(kSystem, kDescAccessGet, s);
        // Reads n description records, one for each right, in order.
        x.getRaw(r, sizeof(DescAccessList), n);
        return 0;
    });
}

// The single form reads its key from the record itself.
int16_t s_DescAccessGet(DescAccessList* r, int32_t flag, uint16_t s)
{
    if (!r)
        return S_INVNULL;
    uint16_t right = 0;
    // The right is copied from the record's first two bytes before the call, because the same
    // record then receives the reply.
    std::memcpy(&right, r, sizeof right);
    return s_DescAccessGet(&right, r, 1, flag, s);
}

int16_t s_GroupAccessGet(uint64_t group, uint32_t* rights, uint16_t s)
{
    if (!rights)
        return S_INVNULL;
    // The reply is a fixed array of kGroupRights uint32 values.
    return Guard([&] {
        Exchange x;
        x.put(s, group).call(kSystem, kGroupAccessGet, s);
        x.getArray(rights, kGroupRights);
        return 0;
    });
}

int16_t s_GroupAccessVerify(uint64_t group, const uint16_t* rights, bool* out, uint16_t n, uint16_t s)
{
    // No check on n: the n rights go out and n results are read back into `out`.
    if (!rights || !out)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        // Layout: [session, group, n, rights x n].
        x.put(s, group, n).putArray(rights, n).call(kSystem, kGroupAccessVerify, s);
        x.getArray(out, n);
        return 0;
    });
}

int16_t s_GroupAccessSet(uint64_t group, const uint16_t* rights, const bool* values, uint16_t n, uint16_t s)
{
    // `rights` and `values` are parallel arrays of n entries. No reply values are read.
    if (!rights || !values)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(s, group, n).putArray(rights, n).putArray(values, n).call(kSystem, kGroupAccessSet, s);
        return 0;
    });
}

int16_t s_UserAccessVerify(uint64_t user, const uint16_t* rights, bool* first, bool* second, uint16_t n, uint16_t s)
{
    // At least one of the two result arrays must be given.
    if (!rights || (!first && !second))
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        // The two presence flags go with the request. Even so, two arrays of n are read back
        // below.
        x.put(s, user, n, first != nullptr, second != nullptr).putArray(rights, n);
        x.call(kSystem, kUserAccessVerify, s);
        // Scratch room has at least one element, so a side the caller left null still has
        // somewhere to be read into.
        const auto spare = scratch(n);
        // A side with no caller array is read into the scratch array and discarded, which keeps
        // the second read aligned.
        x.getArray(first ? first : spare.get(), n);
        x.getArray(second ? second : spare.get(), n);
        return 0;
    });
}

int16_t s_UserAccessSet(uint64_t user, const uint16_t* rights, const bool* first, const bool* second, uint16_t n,
                        uint16_t s)
{
    if (!rights || (!first && !second))
        return S_INVNULL;
    return Guard([&] {
        // make_unique value-initialises the bool array, so a side the caller did not give is sent
        // as all false.
        const auto none = scratch(n);
        Exchange x;
        x.put(s, user, n, first != nullptr, second != nullptr).putArray(rights, n);
        // Both arrays are always sent, each of n entries, after the rights.
        x.putArray(first ? first : none.get(), n).putArray(second ? second : none.get(), n);
        x.call(kSystem, kUserAccessSet, s);
        return 0;
    });
}

int16_t s_FileInfo(const uint64_t* ids, FileInfo* r, uint32_t n, int32_t flag, uint16_t s)
{
    // The flag comes between n and the ids: [session, n, flag, ids x n].
    return byIds<kFileInfo>(ids, r, n, s, flag);
}

// The session goes last in this request.
int16_t s_logReadDate(int16_t a, int32_t b, uint32_t* size, void* buffer, uint16_t s)
{
    // *size is both the buffer's room in bytes on entry and the length written back.
    if (!size)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        // The request order is [a, b, size, session], with no leading session copy.
        x.put(a, b, *size, s).call(kSystem, kLogReadDate, s);
        // The room is taken from *size before getList overwrites it with the reply's length.
        const uint32_t room = *size;
        // An item size of 1 makes the count a byte count. Without a buffer the room is 0, so only
        // the length is fetched.
        x.getList(buffer, 1, buffer ? room : 0u, size, "s_logReadDate");
        return 0;
    });
}
