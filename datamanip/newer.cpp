// The newer exports of the data-manipulation client: each builds a request
// container, calls a numbered function of the data-manipulation module
// through CRpcCli and reads the reply container. The session is the
// explicit argument where the export takes one, else the high half of the
// db handle. The system's "long" and "unsigned long" go as int32_t and
// uint32_t (tags 7 and 8); a db handle goes as an unsigned long.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datamanip/sessions.h"
#include "common/exportcall.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

using rpcem_export::CopyText;
using rpcem_export::Exchange;
using rpcem_export::Guard;

namespace {

constexpr int16_t kRdm = RPC_MODULE_QVRDM;

enum Function : int16_t {
    kOpenUid = 135,
    kAutoFieldFlag = 136,
    kDelLog = 137,
    kReplic = 138,
    kZvkId = 139,
    kDBaseUid = 141,
    kGlobalId = 142,
    kDBaseComp = 143,
    kOpenMode = 144,
    kOpenDBList = 149,
    kCommentDB = 150,
    kConnectId = 151,
    kTaskShortList = 152,
    kTaskFullList = 153,
    kTerrId = 154,
};

uint32_t handleValue(int32_t db) { return static_cast<uint32_t>(db); }

// A value read from the db handle's function: [handle] -> [T].
template <class T, int16_t Fn>
int16_t byHandle(T* out, int32_t db)
{
    return rpcem_export::CallForValue(kRdm, Fn, zvk::rdm::sessionOf(db), out, handleValue(db));
}

// A value read from the session's function: [session] -> [T].
template <class T, int16_t Fn>
int16_t bySession(T* out, uint16_t session)
{
    return rpcem_export::CallForValue(kRdm, Fn, session, out, session);
}

int16_t openUid(uint64_t uid, const char* text, uint16_t session, uint32_t* database, bool plain)
{
    if (!text || !database)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(session, uid, std::string(text), plain).call(kRdm, kOpenUid, session);
        *database = x.get<uint32_t>();
        zvk::rdm::databaseOpened(zvk::rdm::makeDbHandle(session, static_cast<uint16_t>(*database)));
        return 0;
    });
}

// A list of raw records: [session, (value), room, flag] -> [count, records].
// The room is 0 when there is no buffer; a count above the room copies
// nothing and fails, with the count stored for a retry.
template <int32_t Size, int16_t Fn, class... Lead>
int16_t recordList(void* records, uint32_t* count, int32_t flag, uint16_t session, const Lead&... lead)
{
    if (!count)
        return S_INVNULL;
    const uint32_t room = records ? *count : 0u;
    return Guard([&] {
        Exchange x;
        x.put(session, lead..., room, flag).call(kRdm, Fn, session);
        x.getList(records, Size, room, count, "recordList");
        return 0;
    });
}

} // namespace

extern "C" {

int16_t d_iopenUid(uint64_t uid, const char* text, uint16_t session, uint32_t* database)
{
    return openUid(uid, text, session, database, false);
}

int16_t d_openUid(uint64_t uid, const char* text, uint16_t session, uint32_t* database)
{
    return openUid(uid, text, session, database, true);
}

int16_t d_AutoFieldFlag(const uint32_t* newValue, uint32_t* oldValue, uint16_t session)
{
    return Guard([&] {
        Exchange x;
        x.put(session, newValue != nullptr);
        if (newValue)
            x.put(*newValue);
        x.put(oldValue != nullptr).call(kRdm, kAutoFieldFlag, session);
        if (oldValue)
            *oldValue = x.get<uint32_t>();
        return 0;
    });
}

int16_t d_GetDelLog(uint16_t* value, int32_t db) { return byHandle<uint16_t, kDelLog>(value, db); }
int16_t d_GetReplic(uint16_t* value, int32_t db) { return byHandle<uint16_t, kReplic>(value, db); }
int16_t d_GetZvkID(uint16_t* value, uint16_t session) { return bySession<uint16_t, kZvkId>(value, session); }
int16_t d_GetDBaseUID(uint64_t* uid, int32_t db) { return byHandle<uint64_t, kDBaseUid>(uid, db); }
int16_t d_GetGlobalID(uint32_t* id, int32_t db) { return byHandle<uint32_t, kGlobalId>(id, db); }
int16_t d_GetConnectID(uint64_t* id, uint16_t session) { return bySession<uint64_t, kConnectId>(id, session); }
int16_t d_GetTerrID(uint32_t* id, int32_t db) { return byHandle<uint32_t, kTerrId>(id, db); }

int16_t d_GetDBaseComp(void* record, int32_t db)
{
    if (!record)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(handleValue(db)).call(kRdm, kDBaseComp, zvk::rdm::sessionOf(db));
        x.getRaw(record, D_DBASECOMP_SIZE, 1);
        return 0;
    });
}

int16_t d_dbopenmode(const char* name, char* buffer, int32_t size, uint16_t session)
{
    if (!name || !buffer)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(session, std::string(name)).call(kRdm, kOpenMode, session);
        const std::string mode = x.get<std::string>();
        CopyText(buffer, size, mode.data(), mode.size());
        return 0;
    });
}

int16_t d_OpenDBList(uint64_t value, void* records, uint32_t* count, int32_t flag, uint16_t session)
{
    return recordList<D_OPENDBLIST_SIZE, kOpenDBList>(records, count, flag, session, value);
}

int16_t d_GetStrCommnetDB(uint16_t a, uint16_t b, uint16_t c, char* buffer, int32_t size, int32_t* length, int32_t db)
{
    return Guard([&] {
        Exchange x;
        x.put(handleValue(db), a, b, c, size).call(kRdm, kCommentDB, zvk::rdm::sessionOf(db));
        const int32_t textLength = x.get<int32_t>();
        if (length)
            *length = textLength;
        // The text comes as a block of the buffer's size (at least one
        // byte), not necessarily terminated inside it: the last byte of the
        // buffer ends it when nothing before does.
        if (buffer && size > 0) {
            x.getRaw(buffer, 1, size);
            const std::size_t n = strnlen(buffer, static_cast<std::size_t>(size));
            buffer[n < static_cast<std::size_t>(size) ? n : static_cast<std::size_t>(size) - 1] = '\0';
        } else {
            std::vector<char> block(size > 0 ? static_cast<std::size_t>(size) : 1u);
            x.getRaw(block.data(), 1, static_cast<int32_t>(block.size()));
        }
        return 0;
    });
}

int16_t d_GetTaskShortInfoList(void* records, uint32_t* count, int32_t flag, uint16_t session)
{
    return recordList<D_TASKSHORTINFO_SIZE, kTaskShortList>(records, count, flag, session);
}

int16_t d_GetTaskFullInfoList(void* records, uint32_t* count, int32_t flag, uint16_t session)
{
    return recordList<D_TASKFULLINFO_SIZE, kTaskFullList>(records, count, flag, session);
}

} // extern "C"
