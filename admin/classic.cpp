// The classic administration operations: each export is one numbered
// function of the server's system module (module 0), reached through the
// typed front end of `call`.
//
// The exports are one table, ZVK_ADM_OPERATIONS: a line per export naming
// its function number and its shape. A shape fixes the C parameter list
// (ZVK_AP_<shape>) and the call made with it (ZVK_AC_<shape>(fn)); the front
// end checks every argument against the formats when this file is compiled,
// and the public header's prototypes must agree with the shapes or the
// declarations conflict. Operations that do more than one call, check their
// arguments first or only forward follow the table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "admin/sysreply.h"
#include "common/callfront.h"
#include "zkadm32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kSystem = RPC_MODULE_SYSTEM;
constexpr int16_t kVersion = 54;
constexpr int16_t kIniGet = 59;
constexpr int16_t kIniGetPrivate = 61;
constexpr int16_t kShowBackupFiles = 69;
constexpr int16_t kFileTotals = 70;
constexpr int16_t kUserName = 75;
constexpr int16_t kConnectUser = 90;
constexpr int16_t kFilterConnectInfo = 92;
constexpr int16_t kConnectBase = 95;
constexpr int16_t kFilterOpenBaseInfo = 96;
constexpr int16_t kFullPath = 135;
constexpr uint32_t kConnectFilterSize = 204;
constexpr uint32_t kOpenBaseFilterSize = 64;
constexpr uint32_t kEntrySize = 8;        // one entry of a connection or database list
constexpr uint32_t kMaxRoom = 0x3FFFFFFF; // 4 x room must fit the request's unsigned long
constexpr const char kBuildSection[] = "BUILD_PRGM";
constexpr int16_t kBuildBuffer = 64;
constexpr uint32_t kNoBuild = 0xFFFFFFFF;
constexpr uint16_t kLocalSession = 0xFFFF; // -1 as a short: this library's own version
constexpr unsigned kConnectInfoSize = 208; // the bytes of one connection record

// The `*` maximum of a caller's buffer of `size` bytes, and the buffer to copy
// into: a size of 0 or less has no room, so the reply value is skipped
// instead of being copied without a limit (a maximum of 0 means "all of it"
// to the marshaller).
unsigned roomOf(int16_t size) { return size > 0 ? static_cast<unsigned>(size) : 0u; }
void* bufferWithRoom(void* buffer, int16_t size) { return size > 0 ? buffer : nullptr; }

// The version text of this library, answered without a server.
constexpr const char kLibraryVersion[] = "4.5.70 [17-08-2017]";

} // namespace

using zvk::callChecked;

// clang-format off
// Shapes: parameters, then the call. Names: the input directives, `__`, the
// output directives; `x` an argument that is not used.
#define ZVK_AP_hz        (uint16_t session)
#define ZVK_AC_hz(fn)    callChecked(kSystem, fn, {"%hz", nullptr}, session)
#define ZVK_AP_hd_hz     (int16_t a, uint16_t session)
#define ZVK_AC_hd_hz(fn) callChecked(kSystem, fn, {"%hd%hz", nullptr}, a, session)
#define ZVK_AP_hu_hz     (uint16_t a, uint16_t session)
#define ZVK_AC_hu_hz(fn) callChecked(kSystem, fn, {"%hu%hz", nullptr}, a, session)
#define ZVK_AP_hz_hd     (uint16_t session, int16_t a)
#define ZVK_AC_hz_hd(fn) callChecked(kSystem, fn, {"%hz%hd", nullptr}, session, a)
#define ZVK_AP_hd_ld_hz  (int16_t a, int32_t b, uint16_t session)
#define ZVK_AC_hd_ld_hz(fn) callChecked(kSystem, fn, {"%hd%ld%hz", nullptr}, a, b, session)
#define ZVK_AP_hd_s_hz   (int16_t a, const char* s, uint16_t session)
#define ZVK_AC_hd_s_hz(fn) callChecked(kSystem, fn, {"%hd%s%hz", nullptr}, a, s, session)
#define ZVK_AP_hu_s_s_hz (uint16_t n, const char* a, const char* b, uint16_t session)
#define ZVK_AC_hu_s_s_hz(fn) callChecked(kSystem, fn, {"%hu%s%s%hz", nullptr}, n, a, b, session)
#define ZVK_AP_s_hz      (const char* a, uint16_t session)
#define ZVK_AC_s_hz(fn)  callChecked(kSystem, fn, {"%s%hz", nullptr}, a, session)
#define ZVK_AP_s_s_s_hz  (const char* a, const char* b, const char* c, uint16_t session)
#define ZVK_AC_s_s_s_hz(fn) callChecked(kSystem, fn, {"%s%s%s%hz", nullptr}, a, b, c, session)
#define ZVK_AP_s_s_s_s_s_hz (const char* a, const char* b, const char* c, const char* d, const char* e, uint16_t session)
#define ZVK_AC_s_s_s_s_s_hz(fn) callChecked(kSystem, fn, {"%s%s%s%s%s%hz", nullptr}, a, b, c, d, e, session)
#define ZVK_AP_s_lz      (const char* a, int32_t db)
#define ZVK_AC_s_lz(fn)  callChecked(kSystem, fn, {"%s%lz", nullptr}, a, db)
#define ZVK_AP_s_hd_hz   (const char* a, int16_t b, uint16_t session)
#define ZVK_AC_s_hd_hz(fn) callChecked(kSystem, fn, {"%s%hd%hz", nullptr}, a, b, session)
#define ZVK_AP_s_hd_hz__hd (const char* a, int16_t b, int16_t* out, uint16_t session)
#define ZVK_AC_s_hd_hz__hd(fn) callChecked(kSystem, fn, {"%s%hd%hz", "%hd"}, a, b, session, out)
#define ZVK_AP_hz__hd    (int16_t* out, uint16_t session)
#define ZVK_AC_hz__hd(fn) callChecked(kSystem, fn, {"%hz", "%hd"}, session, out)
#define ZVK_AP_hz__f_p   (double* value, void* buffer, uint16_t session)
#define ZVK_AC_hz__f_p(fn) callChecked(kSystem, fn, {"%hz", "%f%p"}, session, value, buffer)
#define ZVK_AP_Iu_hz__p  (uint64_t id, void* buffer, uint16_t session)
#define ZVK_AC_Iu_hz__p(fn) callChecked(kSystem, fn, {"%Iu%hz", "%p"}, id, session, buffer)
#define ZVK_AP_Iu_hz__208p (uint64_t id, void* buffer, uint16_t session)
#define ZVK_AC_Iu_hz__208p(fn) callChecked(kSystem, fn, {"%Iu%hz", "%*p"}, id, session, kConnectInfoSize, buffer)
#define ZVK_AP_hd_hz__mp (void* buffer, int16_t size, uint16_t session)
#define ZVK_AC_hd_hz__mp(fn) callChecked(kSystem, fn, {"%hd%hz", "%*p"}, size, session, roomOf(size), bufferWithRoom(buffer, size))

// The table: export, function number, shape.
#define ZVK_ADM_OPERATIONS(X) \
    X(s_bomb, 10, hz) X(s_clrshutdown, 16, hz) X(s_backupBegin, 65, hz) X(s_backupFlush, 67, hz) \
    X(s_statistics, 47, hd_hz__mp) \
    X(s_log, 48, hd_s_hz) \
    X(s_maxusers, 53, hu_s_s_hz) \
    X(s_getDiskFreeSpace, 56, hz__f_p) \
    X(s_iniSet, 58, s_s_s_hz) X(s_fileMove, 73, s_s_s_hz) \
    X(s_iniSetPrivate, 60, s_s_s_s_s_hz) \
    X(s_taskDisable, 82, hd_hz) X(s_taskEnable, 83, hd_hz) X(s_taskPause, 85, hd_hz) \
    X(s_taskContinue, 86, hd_hz) X(s_taskAbort, 89, hd_hz) X(s_backupAttach, 80, hd_hz) \
    X(s_taskPriority, 87, hd_ld_hz) X(s_taskDefPriority, 88, hd_ld_hz) \
    X(s_dbInitfile, 35, s_lz) \
    X(s_dbInitTotals, 74, s_hz) \
    X(s_dbModeDisable, 76, s_hd_hz) X(s_dbModeEnable, 77, s_hd_hz) \
    X(s_dbModeGet, 78, s_hd_hz__hd) \
    X(s_backupCacheGet, 63, hz__hd) X(s_backupDetach, 79, hz__hd) \
    X(s_backupCacheSet, 64, hu_hz) \
    X(s_backupEnd, 66, hz_hd) X(s_backupKill, 81, hz_hd) \
    X(s_GetConnectInfo, 91, Iu_hz__208p) \
    X(s_GetOpenBaseInfo, 91, Iu_hz__p)
// clang-format on

#define ZVK_DEFINE_ADM_OPERATION(name, fn, shape)                                                                      \
    extern "C" ZVK_EXPORT int16_t ZKAPI name ZVK_AP_##shape { return ZVK_AC_##shape(fn); }
ZVK_ADM_OPERATIONS(ZVK_DEFINE_ADM_OPERATION)

namespace zvk::adm {

// Reads a text reply into a caller's buffer of `size` bytes so that it ends
// inside the buffer: the buffer is cleared, at most size - 1 bytes are
// copied, and a size of 0 or less copies nothing (the request still goes
// out, so the caller learns the status). `send(max, buffer)` makes the call
// with the "%*p" bound and destination it is given (nullptr skips the value).
template <class Send>
int16_t readText(char* buffer, int16_t size, Send send)
{
    if (size <= 0)
        return send(0u, static_cast<char*>(nullptr));
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    if (size == 1)
        return send(0u, static_cast<char*>(nullptr)); // room for the terminator only
    return send(static_cast<unsigned>(size - 1), buffer);
}

// A name into a caller's buffer that has no size of its own: the buffer
// holds ADM_NAME_SIZE bytes, so a longer name is refused with -5006 and
// nothing is copied. The name's bytes are copied as they came, its
// terminator included; a NULL buffer takes nothing. A block or char array
// carries no terminator of its own: one that fills the buffer without a NUL
// is refused like a longer name, a shorter one is ended with a NUL.
int16_t readName(int16_t function, PlListPtr request, uint16_t session, char* buffer)
{
    if (!request)
        return S_NOMEMORY;
    int16_t status = putSession(request.get(), session);
    if (status != S_OKAY)
        return status;
    SystemReply reply;
    if ((status = reply.call(function, std::move(request), session)) != S_OKAY)
        return status;
    if (!buffer)
        return S_OKAY;
    std::span<const std::uint8_t> name;
    if ((status = reply.bytes(name)) != S_OKAY)
        return status;
    if (name.size() > ADM_NAME_SIZE)
        return S_RPCPARMMISMATCH;
    const bool terminated = !name.empty() && std::memchr(name.data(), 0, name.size()) != nullptr;
    if (!terminated && name.size() == ADM_NAME_SIZE)
        return S_RPCPARMMISMATCH; // no room left for the terminator
    if (!name.empty())
        std::memcpy(buffer, name.data(), name.size());
    if (!terminated)
        buffer[name.size()] = '\0';
    return S_OKAY;
}

// A list asked for in two steps, as the connection and database lists are:
// with a room of 0 only the number of matches is asked for ("%lu");
// otherwise the request carries 4 x room and the reply is the entries
// (8 bytes each) and the number of matches. `put` adds the items before the
// room number. The entries reach `entries` and the number `matches` only
// when the reply holds together: more matches than room copies nothing and
// answers 1000 (S_MORE_DATA) with the number; fewer entry bytes than the
// number claims, or more than the room, copies nothing and answers -5006.
template <class Put>
int16_t askList(int16_t function, uint32_t room, void* entries, uint32_t* matches, uint16_t session, Put put)
{
    if (room > kMaxRoom)
        return S_INVPARM;
    PlListPtr request = newRequest();
    if (!request)
        return S_NOMEMORY;
    const uint32_t asked = room * 4;
    int16_t status = put(request.get());
    if (status == S_OKAY)
        status = pl_put(request.get(), PL_ULONG, 0, &asked, 0);
    if (status == S_OKAY)
        status = putSession(request.get(), session);
    if (status != S_OKAY)
        return status;
    SystemReply reply;
    status = reply.call(function, std::move(request), session);
    if (status != S_OKAY)
        return status;
    std::span<const std::uint8_t> data;
    uint32_t count = 0;
    if (room != 0 && (status = reply.bytes(data)) != S_OKAY)
        return status;
    if ((status = reply.number(count)) != S_OKAY)
        return status;
    if (room == 0) {
        *matches = count;
        return S_OKAY;
    }
    if (count > room) {
        *matches = count;
        return S_MORE_DATA;
    }
    if (data.size() > std::size_t{room} * kEntrySize || data.size() < std::size_t{count} * kEntrySize)
        return S_RPCPARMMISMATCH;
    if (!entries && !data.empty())
        return S_INVNULL;
    if (!data.empty())
        std::memcpy(entries, data.data(), data.size());
    *matches = count;
    return S_OKAY;
}

// askList for the two lists whose entries and number of matches go where
// an ADM_LIST_OUT says (the number of matches alone goes to *count).
template <class Put>
int16_t askListOut(int16_t function, ADM_LIST_OUT* out, uint32_t* count, uint16_t session, Put put)
{
    if (!count)
        return S_INVPARM;
    if (*count != 0 && (!out || !out->count))
        return S_INVNULL;
    uint32_t* matches = *count == 0 ? count : out->count;
    return askList(function, *count, out ? out->entries : nullptr, matches, session, put);
}

} // namespace zvk::adm

extern "C" {

ZVK_EXPORT int16_t ZKAPI s_version(char** text, uint16_t session)
{
    if (!text)
        return S_INVNULL;
    if (session == kLocalSession) {
        *text = static_cast<char*>(rm_getMem(0, nullptr, RM_MEM_STRDUP, kLibraryVersion, 0));
        return *text ? S_OKAY : S_NOMEMORY;
    }
    *text = nullptr;
    const int16_t status = callChecked(kSystem, kVersion, {"%hz", "%P"}, session, text);
    if (status != S_OKAY && *text) {
        // A failure hands nothing out.
        rm_freeMemory(*text, nullptr);
        *text = nullptr;
    }
    return status;
}

ZVK_EXPORT int16_t ZKAPI s_getUserName(uint16_t session, char* buffer, void*)
{
    return zvk::adm::readName(kUserName, zvk::adm::newRequest(), session, buffer);
}

ZVK_EXPORT int16_t ZKAPI s_GetConnectUser(uint64_t connection, char* buffer, void*, uint16_t session)
{
    zvk::PlListPtr request = zvk::adm::newRequest();
    if (request) {
        const int16_t status = pl_put(request.get(), PL_UINT64, 0, &connection, 0);
        if (status != S_OKAY)
            return status;
    }
    return zvk::adm::readName(kConnectUser, std::move(request), session, buffer);
}

ZVK_EXPORT int16_t ZKAPI s_iniGet(const char* section, const char* key, char* buffer, int16_t size, int16_t mode,
                                  uint16_t session)
{
    if (!buffer)
        return S_INVNULL;
    return zvk::adm::readText(buffer, size, [&](unsigned max, char* into) {
        return callChecked(kSystem, kIniGet, {"%s%s%hd%hd%hz", "%*p"}, section, key, size, mode, session, max, into);
    });
}

ZVK_EXPORT int16_t ZKAPI s_iniGetPrivate(const char* a, const char* b, char* buffer, int16_t size, int16_t mode,
                                         const char* c, const char* d, uint16_t session)
{
    if (!buffer)
        return S_INVNULL;
    return zvk::adm::readText(buffer, size, [&](unsigned max, char* into) {
        return callChecked(kSystem, kIniGetPrivate, {"%s%s%hd%hd%s%s%hz", "%*p"}, a, b, size, mode, c, d, session, max,
                           into);
    });
}

ZVK_EXPORT int16_t ZKAPI s_GetFullPath(const char* name, char* buffer, int16_t size, uint16_t session)
{
    if (!buffer)
        return S_INVNULL;
    return zvk::adm::readText(buffer, size, [&](unsigned max, char* into) {
        return callChecked(kSystem, kFullPath, {"%s%hd%hz", "%*p"}, name, size, session, max, into);
    });
}

ZVK_EXPORT int16_t ZKAPI s_RegBuildProg(uint32_t build, uint16_t session, const char* program)
{
    if (build == kNoBuild)
        return S_OKAY;
    char text[kBuildBuffer];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(build));
    return s_iniSet(kBuildSection, program, text, session);
}

ZVK_EXPORT int16_t ZKAPI s_GetBuildProg(uint32_t* build, uint16_t session, const char* program)
{
    char text[kBuildBuffer] = {};
    const int16_t status = s_iniGet(kBuildSection, program, text, kBuildBuffer, 0, session);
    if (build)
        *build = status == S_OKAY ? static_cast<uint32_t>(std::atol(text)) : 0u;
    return status;
}

ZVK_EXPORT int16_t ZKAPI s_fileTotals(const char* a, const char* b, int16_t* count, double* first, double* second,
                                      uint16_t session)
{
    if (!a || !b)
        return S_INVNULL;
    int16_t n = 0;
    double x = 0, y = 0;
    const int16_t status = callChecked(kSystem, kFileTotals, {"%s%s%hz", "%hd%f%f"}, a, b, session, &n, &x, &y);
    if (status != S_OKAY)
        return status;
    if (count)
        *count = n;
    if (first)
        *first = x;
    if (second)
        *second = y;
    return S_OKAY;
}

ZVK_EXPORT int16_t ZKAPI s_showBackupFiles(int16_t a, uint32_t b, char** files, char* names, uint32_t namesSize,
                                           void* block, uint32_t* count, uint16_t session)
{
    using namespace zvk::adm;
    zvk::PlListPtr request = newRequest();
    if (!request)
        return S_NOMEMORY;
    int16_t status = S_OKAY;
    if ((status = pl_put(request.get(), PL_SHORT, 0, &a, 0)) != S_OKAY ||
        (status = pl_put(request.get(), PL_ULONG, 0, &b, 0)) != S_OKAY ||
        (status = pl_put(request.get(), PL_ULONG, 0, &namesSize, 0)) != S_OKAY ||
        (status = putSession(request.get(), session)) != S_OKAY)
        return status;
    SystemReply reply;
    if ((status = reply.call(kShowBackupFiles, std::move(request), session)) != S_OKAY)
        return status;
    uint32_t n = 0;
    std::span<const std::uint8_t> offsets, text, second;
    if ((status = reply.number(n)) != S_OKAY || (status = reply.bytes(offsets)) != S_OKAY ||
        (status = reply.bytes(text)) != S_OKAY || (status = reply.bytes(second)) != S_OKAY)
        return status;
    // The names the caller's buffer takes; every offset must start a name
    // that ends inside them.
    const std::size_t copied = std::min<std::size_t>(text.size(), namesSize);
    if (offsets.size() / sizeof(uint32_t) < n)
        return S_RPCPARMMISMATCH;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        std::memcpy(&offset, offsets.data() + std::size_t{i} * sizeof offset, sizeof offset);
        if (offset >= copied || !std::memchr(text.data() + offset, 0, copied - offset))
            return S_RPCPARMMISMATCH;
    }
    if ((n > 0 && (!files || !names)) || (copied > 0 && !names) || (!second.empty() && !block))
        return S_INVNULL;
    if (copied > 0)
        std::memcpy(names, text.data(), copied);
    if (!second.empty())
        std::memcpy(block, second.data(), second.size());
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        std::memcpy(&offset, offsets.data() + std::size_t{i} * sizeof offset, sizeof offset);
        files[i] = names + offset;
    }
    if (count)
        *count = n;
    return S_OKAY;
}

ZVK_EXPORT int16_t ZKAPI s_FilterConnectInfo(const void* filter, void* buffer, uint32_t* count, uint16_t session)
{
    if (!count)
        return S_INVPARM;
    if (!filter)
        return S_INVNULL;
    return zvk::adm::askList(kFilterConnectInfo, *count, buffer, count, session, [&](PL_DATADESC* list) {
        return pl_put(list, PL_BLOCK, PL_FLAG_ARRAY, filter, kConnectFilterSize);
    });
}

ZVK_EXPORT int16_t ZKAPI s_GetConnectBase(uint64_t connection, ADM_LIST_OUT* out, uint32_t* count, uint16_t session)
{
    return zvk::adm::askListOut(kConnectBase, out, count, session,
                                [&](PL_DATADESC* list) { return pl_put(list, PL_UINT64, 0, &connection, 0); });
}

ZVK_EXPORT int16_t ZKAPI s_FilterOpenBaseInfo(const void* filter, ADM_LIST_OUT* out, uint32_t* count, uint16_t session)
{
    if (count && !filter)
        return S_INVNULL;
    return zvk::adm::askListOut(kFilterOpenBaseInfo, out, count, session, [&](PL_DATADESC* list) {
        return pl_put(list, PL_BLOCK, PL_FLAG_ARRAY, filter, kOpenBaseFilterSize);
    });
}

// Forwarders.

ZVK_EXPORT int16_t ZKAPI s_errinfo(int16_t code, char* buffer, int16_t size, uint16_t)
{
    return rm_errinfo(code, buffer, size);
}

ZVK_EXPORT int16_t ZKAPI s_errinfoEx(int16_t code, char* buffer, int16_t size, int localized, uint16_t)
{
    return rm_errinfoEx(code, buffer, size, localized);
}

ZVK_EXPORT int16_t ZKAPI s_ping(const char* alias, uint32_t count, uint32_t size, RPC_PING_CALLBACK callback,
                                void* user)
{
    return rpc_ping(alias, count, size, callback, user);
}

ZVK_EXPORT int16_t ZKAPI s_setTimeout(uint16_t value, uint16_t session) { return rpc_setTimeout(value, session); }

ZVK_EXPORT int16_t ZKAPI s_getTimeout(uint16_t* value, uint16_t session) { return rpc_getTimeout(value, session); }

ZVK_EXPORT int16_t ZKAPI sys_s_showServers(ALIAS_INFO* records, uint32_t* count)
{
    return rpc_showServers(records, count);
}

ZVK_EXPORT int16_t ZKAPI sys_s_showTransports(TRANSPORT_INFO* records, uint32_t* count)
{
    return rpc_showTransports(records, count);
}

ZVK_EXPORT int16_t ZKAPI s_startup(void*, void*, void*) { return S_OKAY; }

ZVK_EXPORT void ZKAPI s_terminate(void) {}

} // extern "C"
