// The record operations: each export is one numbered function of the
// data-manipulation module, reached through the typed front end of `call`.
//
// The exports are one table, ZVK_RDM_OPERATIONS: a line per export naming
// its function number and its shape. A shape fixes the C parameter list
// (ZVK_P_<shape>) and the call made with it (ZVK_C_<shape>(fn)), so that the
// formats, the argument order and the types are written once per shape; the
// front end checks every argument against the formats when this file is
// compiled, and the public header's prototypes must agree with the shapes or
// the declarations conflict. Operations that do more than one call, or clean
// up after it, follow the table.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <limits>

#include "common/callfront.h"
#include "datamanip/marshal.h"
#include "datamanip/sessions.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kRdm = RPC_MODULE_QVRDM;
constexpr int16_t kRecordKind = DD_KIND_RECORD;
constexpr int16_t kFieldKind = DD_KIND_FIELD;

// The `*` maximum of a caller's buffer of `length` bytes, and the buffer to
// copy into: a length of 0 or less has no room, so the reply value is
// skipped instead of being copied without a limit (a maximum of 0 means
// "all of it" to the marshaller).
uint32_t roomOf(int32_t length) { return length > 0 ? static_cast<uint32_t>(length) : 0u; }
void* bufferWithRoom(void* buffer, int32_t length) { return length > 0 ? buffer : nullptr; }

// The bounds of the reads into a buffer that the interface gives no size:
// the caller's buffer holds what the database's dictionary describes, so a
// reply longer than that is refused with -5006 and nothing is copied. Each
// bound is learnt only when a reply value arrives, so a failed read sends
// nothing more.

int16_t within(uint32_t size, uint32_t bound) { return size <= bound ? int16_t{S_OKAY} : int16_t{S_RPCPARMMISMATCH}; }

// A record or field: its descriptor's size (request 109 the first time the
// type or field is read on the db handle, then from the cache).
zvk::rdm::BoundCheck describedBound(int16_t kind, int32_t id, int32_t db)
{
    return [=](uint32_t size) {
        uint32_t bound = 0;
        const int16_t status = zvk::rdm::describedSize(kind, id, db, bound);
        return status != S_OKAY ? status : within(size, bound);
    };
}

// A record of the session that no type names: the largest record described
// for the session's databases.
zvk::rdm::BoundCheck largestRecordBound(uint16_t session)
{
    return [=](uint32_t size) {
        uint32_t bound = 0;
        const int16_t status = zvk::rdm::largestRecord(session, size, bound);
        return status != S_OKAY ? status : within(size, bound);
    };
}

} // namespace

using zvk::callChecked;
using zvk::rdm::readBounded;

// clang-format off
// Shapes: parameters, then the call. Names: the input directives, `__`, the
// output directives; `av` is a DB_ADDR taken by value.
#define ZVK_P_z          (uint16_t session)
#define ZVK_C_z(fn)      callChecked(kRdm, fn, {"%hz", nullptr}, session)
#define ZVK_P_lz         (int32_t db)
#define ZVK_C_lz(fn)     callChecked(kRdm, fn, {"%lz", nullptr}, db)
#define ZVK_P_hd_lz      (int16_t a, int32_t db)
#define ZVK_C_hd_lz(fn)  callChecked(kRdm, fn, {"%hd%lz", nullptr}, a, db)
#define ZVK_P_hd_s_lz    (int16_t a, const char* s, int32_t db)
#define ZVK_C_hd_s_lz(fn) callChecked(kRdm, fn, {"%hd%s%lz", nullptr}, a, s, db)
#define ZVK_P_hd_lz__hd  (int16_t a, int16_t* out, int32_t db)
#define ZVK_C_hd_lz__hd(fn) callChecked(kRdm, fn, {"%hd%lz", "%hd"}, a, db, out)
#define ZVK_P_lz__a      (DB_ADDR* out, int32_t db)
#define ZVK_C_lz__a(fn)  callChecked(kRdm, fn, {"%lz", "%a"}, db, out)
#define ZVK_P_s_lz       (const char* s, int32_t db)
#define ZVK_C_s_lz(fn)   callChecked(kRdm, fn, {"%s%lz", nullptr}, s, db)
#define ZVK_P_ld_lz__fp  (int32_t field, void* buffer, int32_t db)
#define ZVK_C_ld_lz__fp(fn) readBounded(kRdm, fn, {"%ld%lz", nullptr}, describedBound(kFieldKind, field, db), buffer, field, db)
#define ZVK_P_a_lz       (const DB_ADDR* dba, int32_t db)
#define ZVK_C_a_lz(fn)   callChecked(kRdm, fn, {"%a%lz", nullptr}, dba, db)
#define ZVK_P_av_lz      (DB_ADDR dba, int32_t db)
#define ZVK_C_av_lz(fn)  callChecked(kRdm, fn, {"%a%lz", nullptr}, &dba, db)
#define ZVK_P_lz__hd     (int16_t* out, int32_t db)
#define ZVK_C_lz__hd(fn) callChecked(kRdm, fn, {"%lz", "%hd"}, db, out)
#define ZVK_P_ld_t_lz    (int32_t field, const void* data, int32_t db)
#define ZVK_C_ld_t_lz(fn) callChecked(kRdm, fn, {"%ld%t%lz", nullptr}, field, kFieldKind, field, data, db, db)
#define ZVK_P_hd_lz__a   (int16_t a, DB_ADDR* out, int32_t db)
#define ZVK_C_hd_lz__a(fn) callChecked(kRdm, fn, {"%hd%lz", "%a"}, a, db, out)
#define ZVK_P_hd_ld_lz__fp (int16_t a, int32_t field, void* buffer, int32_t db)
#define ZVK_C_hd_ld_lz__fp(fn) readBounded(kRdm, fn, {"%hd%ld%lz", nullptr}, describedBound(kFieldKind, field, db), buffer, a, field, db)
#define ZVK_P_hd_a_lz    (int16_t a, const DB_ADDR* dba, int32_t db)
#define ZVK_C_hd_a_lz(fn) callChecked(kRdm, fn, {"%hd%a%lz", nullptr}, a, dba, db)
#define ZVK_P_hd_av_lz   (int16_t a, DB_ADDR dba, int32_t db)
#define ZVK_C_hd_av_lz(fn) callChecked(kRdm, fn, {"%hd%a%lz", nullptr}, a, &dba, db)
#define ZVK_P_hd_ld_t_lz (int16_t a, int32_t field, const void* data, int32_t db)
#define ZVK_C_hd_ld_t_lz(fn) callChecked(kRdm, fn, {"%hd%ld%t%lz", nullptr}, a, field, kFieldKind, field, data, db, db)
#define ZVK_P_av_s_lz    (DB_ADDR dba, const char* s, int32_t db)
#define ZVK_C_av_s_lz(fn) callChecked(kRdm, fn, {"%a%s%lz", nullptr}, &dba, s, db)
#define ZVK_P_hd_t_lz    (int16_t rec, const void* data, int32_t db)
#define ZVK_C_hd_t_lz(fn) callChecked(kRdm, fn, {"%hd%t%lz", nullptr}, rec, kRecordKind, int32_t{rec}, data, db, db)
#define ZVK_P_hd_t_a_lz  (int16_t rec, const void* data, const DB_ADDR* dba, int32_t db)
#define ZVK_C_hd_t_a_lz(fn) callChecked(kRdm, fn, {"%hd%t%a%lz", nullptr}, rec, kRecordKind, int32_t{rec}, data, db, dba, db)
#define ZVK_P_ld_t_t_lz__hd (int32_t field, const void* a, const void* b, int16_t* out, int32_t db)
#define ZVK_C_ld_t_t_lz__hd(fn) callChecked(kRdm, fn, {"%ld%t%t%lz", "%hd"}, field, kFieldKind, field, a, db, kFieldKind, field, b, db, db, out)
#define ZVK_P_s_s_hz__lu (const char* name, const char* mode, uint16_t session, uint32_t* out)
#define ZVK_C_s_s_hz__lu(fn) callChecked(kRdm, fn, {"%s%s%hz", "%lu"}, name, mode, session, out)
#define ZVK_P_ld_lz      (int32_t a, int32_t db)
#define ZVK_C_ld_lz(fn)  callChecked(kRdm, fn, {"%ld%lz", nullptr}, a, db)
#define ZVK_P_ld_hd_lz   (int32_t a, int16_t b, int32_t db)
#define ZVK_C_ld_hd_lz(fn) callChecked(kRdm, fn, {"%ld%hd%lz", nullptr}, a, b, db)
#define ZVK_P_ld_lz__hu  (int32_t a, uint16_t* out, int32_t db)
#define ZVK_C_ld_lz__hu(fn) callChecked(kRdm, fn, {"%ld%lz", "%hu"}, a, db, out)
#define ZVK_P_hd_lz__ld  (int16_t a, int32_t* out, int32_t db)
#define ZVK_C_hd_lz__ld(fn) callChecked(kRdm, fn, {"%hd%lz", "%ld"}, a, db, out)
#define ZVK_P_ld_hd_hu_t_lz (int32_t field, int16_t a, uint16_t b, const void* data, int32_t db)
#define ZVK_C_ld_hd_hu_t_lz(fn) callChecked(kRdm, fn, {"%ld%hd%hu%t%lz", nullptr}, field, a, b, kFieldKind, field, data, db, db)
#define ZVK_P_ld_lz__ld  (int32_t a, int32_t* out, int32_t db)
#define ZVK_C_ld_lz__ld(fn) callChecked(kRdm, fn, {"%ld%lz", "%ld"}, a, db, out)
#define ZVK_P_hd_hd_hz   (int16_t a, int16_t b, uint16_t session)
#define ZVK_C_hd_hd_hz(fn) callChecked(kRdm, fn, {"%hd%hd%hz", nullptr}, a, b, session)
#define ZVK_P_hd_lz__rp  (int16_t rec, void* buffer, int32_t db)
#define ZVK_C_hd_lz__rp(fn) readBounded(kRdm, fn, {"%hd%lz", nullptr}, describedBound(kRecordKind, rec, db), buffer, rec, db)
#define ZVK_P_hd_hz      (int16_t a, uint16_t session)
#define ZVK_C_hd_hz(fn)  callChecked(kRdm, fn, {"%hd%hz", nullptr}, a, session)
#define ZVK_P_hd_hd_lz   (int16_t a, int16_t b, int32_t db)
#define ZVK_C_hd_hd_lz(fn) callChecked(kRdm, fn, {"%hd%hd%lz", nullptr}, a, b, db)
#define ZVK_P_s_hz       (const char* s, uint16_t session)
#define ZVK_C_s_hz(fn)   callChecked(kRdm, fn, {"%s%hz", nullptr}, s, session)
#define ZVK_P_o_lu_lz    (const void* block, uint32_t length, int32_t db)
#define ZVK_C_o_lu_lz(fn) callChecked(kRdm, fn, {"%*o%lu%lz", nullptr}, length, block, length, db)
#define ZVK_P_hz__xp     (void* buffer, uint16_t session)
#define ZVK_C_hz__xp(fn) readBounded(kRdm, fn, {"%hz", nullptr}, largestRecordBound(session), buffer, session)
#define ZVK_P_ld_o_hd_av_lz (int32_t field, const void* block, int16_t length, DB_ADDR dba, int32_t db)
#define ZVK_C_ld_o_hd_av_lz(fn) callChecked(kRdm, fn, {"%ld%*o%hd%a%lz", nullptr}, field, roomOf(length), block, length, &dba, db)
#define ZVK_P_hd_hd_lz__mp (int16_t a, void* buffer, int16_t length, int32_t db)
#define ZVK_C_hd_hd_lz__mp(fn) callChecked(kRdm, fn, {"%hd%hd%lz", "%*p"}, a, length, db, roomOf(length), bufferWithRoom(buffer, length))
#define ZVK_P_hz__hd     (int16_t* out, uint16_t session)
#define ZVK_C_hz__hd(fn) callChecked(kRdm, fn, {"%hz", "%hd"}, session, out)
#define ZVK_P_hu_hu_hz__hu_p (uint16_t a, uint16_t* value, void* buffer, uint16_t session)
#define ZVK_C_hu_hu_hz__hu_p(fn) (value ? callChecked(kRdm, fn, {"%hu%hu%hz", "%hu%p"}, a, *value, session, value, buffer) : int16_t{S_INVNULL})
#define ZVK_P_ld_ld_o_lz (int32_t blob, const void* buffer, int32_t length, int32_t db)
#define ZVK_C_ld_ld_o_lz(fn) callChecked(kRdm, fn, {"%ld%ld%*o%lz", nullptr}, blob, length, roomOf(length), buffer, db)
#define ZVK_P_ld_ld_hd_lz (int32_t a, int32_t b, int16_t c, int32_t db)
#define ZVK_C_ld_ld_hd_lz(fn) callChecked(kRdm, fn, {"%ld%ld%hd%lz", nullptr}, a, b, c, db)
#define ZVK_P_hd_lz__lu  (int16_t a, uint32_t* out, int32_t db)
#define ZVK_C_hd_lz__lu(fn) callChecked(kRdm, fn, {"%hd%lz", "%lu"}, a, db, out)
#define ZVK_P_hd_hd_ld_lz__p_ld (int16_t a, int16_t b, void* buffer, int32_t value, int32_t* out, int32_t db)
#define ZVK_C_hd_hd_ld_lz__p_ld(fn) callChecked(kRdm, fn, {"%hd%hd%ld%lz", "%p%ld"}, a, b, value, db, buffer, out)
#define ZVK_P_hd_hd_av_hd_ld_lz__p_ld (int16_t a, int16_t b, DB_ADDR dba, void* buffer, int16_t c, int32_t value, int32_t* out, int32_t db)
#define ZVK_C_hd_hd_av_hd_ld_lz__p_ld(fn) callChecked(kRdm, fn, {"%hd%hd%a%hd%ld%lz", "%p%ld"}, a, b, &dba, c, value, db, buffer, out)
#define ZVK_P_hd_lu_lz   (int16_t a, uint32_t b, int32_t db)
#define ZVK_C_hd_lu_lz(fn) callChecked(kRdm, fn, {"%hd%lu%lz", nullptr}, a, b, db)
#define ZVK_P_ld_hz      (int32_t a, uint16_t session)
#define ZVK_C_ld_hz(fn)  callChecked(kRdm, fn, {"%ld%hz", nullptr}, a, session)
#define ZVK_P_ld_lz__Iu  (int32_t a, uint64_t* out, int32_t db)
#define ZVK_C_ld_lz__Iu(fn) callChecked(kRdm, fn, {"%ld%lz", "%Iu"}, a, db, out)
#define ZVK_P_ld_lz__lu  (int32_t a, uint32_t* out, int32_t db)
#define ZVK_C_ld_lz__lu(fn) callChecked(kRdm, fn, {"%ld%lz", "%lu"}, a, db, out)
#define ZVK_P_ld_lu_lz   (int32_t a, uint32_t b, int32_t db)
#define ZVK_C_ld_lu_lz(fn) callChecked(kRdm, fn, {"%ld%lu%lz", nullptr}, a, b, db)

// The table: export, function number, shape.
#define ZVK_RDM_OPERATIONS(X) \
    X(d_trabort, 91, z) X(d_trend, 93, z) X(d_checkpoint, 112, z) X(d_lockDump, 125, z) \
    X(d_cmfree, 1, hd_lz) X(d_cofree, 4, hd_lz) X(d_connect, 6, hd_lz) X(d_connectn, 7, hd_lz) \
    X(d_csfree, 17, hd_lz) X(d_discon, 32, hd_lz) X(d_findco, 37, hd_lz) X(d_findfm, 38, hd_lz) \
    X(d_findlm, 39, hd_lz) X(d_findnm, 40, hd_lz) X(d_findpm, 41, hd_lz) X(d_ismember, 46, hd_lz) \
    X(d_isowner, 47, hd_lz) X(d_makenew, 61, hd_lz) X(d_recfrst, 69, hd_lz) X(d_reclast, 70, hd_lz) \
    X(d_recset, 74, hd_lz) X(d_rtfree, 77, hd_lz) X(d_stfree, 80, hd_lz) X(d_setmr, 84, hd_lz) \
    X(d_setor, 87, hd_lz) X(d_setrm, 88, hd_lz) X(d_setro, 89, hd_lz) \
    X(d_cmlock, 2, hd_s_lz) X(d_colock, 5, hd_s_lz) X(d_crslock, 14, hd_s_lz) X(d_cslock, 18, hd_s_lz) \
    X(d_rtlock, 78, hd_s_lz) X(d_stlock, 81, hd_s_lz) \
    X(d_cmtype, 3, hd_lz__hd) X(d_cotype, 8, hd_lz__hd) \
    X(d_crfree, 9, lz) X(d_curkey, 27, lz) X(d_delete, 30, lz) X(d_disdel, 33, lz) X(d_recnext, 71, lz) \
    X(d_recprev, 72, lz) X(d_initialize, 98, lz) X(d_dbflush, 113, lz) X(d_recupdate, 140, lz) \
    X(d_crget, 10, lz__a) \
    X(d_crlock, 11, s_lz) \
    X(d_crread, 12, ld_lz__fp) X(d_keyread, 57, ld_lz__fp) \
    X(d_crset, 13, a_lz) X(d_dbafree, 28, av_lz) \
    X(d_crtype, 15, lz__hd) \
    X(d_crwrite, 16, ld_t_lz) X(d_keyfind, 51, ld_t_lz) X(d_setkey, 79, ld_t_lz) \
    X(d_csmget, 19, hd_lz__a) X(d_csoget, 23, hd_lz__a) \
    X(d_csmread, 20, hd_ld_lz__fp) X(d_csoread, 24, hd_ld_lz__fp) \
    X(d_csmset, 21, hd_a_lz) X(d_csoset, 25, hd_a_lz) X(d_recsetat, 111, hd_av_lz) \
    X(d_csmwrite, 22, hd_ld_t_lz) X(d_csowrite, 26, hd_ld_t_lz) \
    X(d_dbalock, 29, av_s_lz) \
    X(d_fillnew, 35, hd_t_lz) X(d_recwrite, 75, hd_t_lz) \
    X(d_fillnewat, 36, hd_t_a_lz) \
    X(d_fldcmp, 42, ld_t_t_lz__hd) \
    X(d_keydel, 48, ld_lz) X(d_keyexist, 50, ld_lz) X(d_keyfrst, 52, ld_lz) X(d_keylast, 53, ld_lz) \
    X(d_keynext, 54, ld_lz) X(d_keyprev, 55, ld_lz) X(d_keystore, 58, ld_lz) X(d_blobdelete, 116, ld_lz) \
    X(d_keydir, 49, ld_hd_lz) X(d_bloblog, 115, ld_hd_lz) \
    X(d_keyszstate, 59, ld_lz__hu) \
    X(d_members, 62, hd_lz__ld) \
    X(d_pkeyfind, 64, ld_hd_hu_t_lz) X(d_pkeynext, 65, ld_hd_hu_t_lz) X(d_pkeyprev, 66, ld_hd_hu_t_lz) \
    X(d_blobsize, 120, ld_lz__ld) X(d_blobtell, 121, ld_lz__ld) \
    X(d_rdlockmodes, 68, hd_hd_hz) \
    X(d_recread, 73, hd_lz__rp) \
    X(d_release, 76, hd_hz) X(d_timeout, 90, hd_hz) X(d_lockTrace, 129, hd_hz) \
    X(d_setmm, 82, hd_hd_lz) X(d_setmo, 83, hd_hd_lz) X(d_setom, 85, hd_hd_lz) X(d_setoo, 86, hd_hd_lz) \
    X(d_trbegin, 92, s_hz) X(d_trmark, 94, s_hz) X(d_trrollback, 95, s_hz) \
    X(d_wrcurr, 96, o_lu_lz) \
    X(d_getchgInfo, 97, hz__xp) \
    X(d_InsertKey, 103, ld_o_hd_av_lz) \
    X(d_PageZeroRead, 106, hd_hd_lz__mp) \
    X(d_tractive, 110, hz__hd) \
    X(d_taskinfo, 114, hu_hu_hz__hu_p) X(d_taskinfoEx, 132, hu_hu_hz__hu_p) \
    X(d_blobwrite, 118, ld_ld_o_lz) \
    X(d_blobseek, 119, ld_ld_hd_lz) \
    X(d_rectot, 122, hd_lz__lu) X(d_recseqno, 127, hd_lz__lu) \
    X(d_showLocks, 123, hd_hd_ld_lz__p_ld) \
    X(d_showOwners, 124, hd_hd_av_hd_ld_lz__p_ld) \
    X(d_recsetseqno, 126, hd_lu_lz) \
    X(d_locklimit, 128, ld_hz) \
    X(d_nextUID, 133, ld_lz__Iu) X(d_nextRID, 134, ld_lz__Iu) X(d_nextUTID, 145, ld_lz__Iu) \
    X(d_nextRTID, 146, ld_lz__Iu) \
    X(d_nextUID32, 147, ld_lz__lu) X(d_nextRID32, 148, ld_lz__lu) \
    X(d_setNextID, 155, ld_lu_lz)
// clang-format on

#define ZVK_DEFINE_OPERATION(name, fn, shape)                                                                          \
    extern "C" ZVK_EXPORT int16_t ZKAPI name ZVK_P_##shape { return ZVK_C_##shape(fn); }
ZVK_RDM_OPERATIONS(ZVK_DEFINE_OPERATION)

// Operations with more to them than one call.
namespace {

constexpr int16_t kClose = 0;
constexpr int16_t kErrinfo = 34;
constexpr int16_t kGrplock = 43;
constexpr int16_t kIclose = 44;
constexpr int16_t kIopen = 45;
constexpr int16_t kKeyReadState = 56;
[[maybe_unused]] constexpr int16_t kKeySizeState = 59;
constexpr int16_t kKeyWriteState = 60;
constexpr int16_t kOpen = 63;
constexpr int16_t kReadCurrent = 67;
constexpr int16_t kNullSet = 130;
constexpr int16_t kNullTest = 131;

// The group-lock entry as the packer sees it: int, short, address, unsigned
// long, unsigned short, char, short.
constexpr PL_ITEM kGroupLockItems[] = {
    {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
    {0, PL_INT, 0},
    {0, PL_SHORT, 0},
    {0, PL_DBADDR, 0},
    {0, PL_ULONG, 0},
    {0, PL_USHORT, 0},
    {0, PL_CHAR, 0},
    {0, PL_SHORT, 0},
    {0, PL_STRUCT, PL_FLAG_GROUP_END},
};

// Sends a request list already built: the tail of `call` without reply
// values (the list is consumed; database errors reach the session's error
// callback).
int16_t sendBuilt(int16_t function, uint16_t session, PL_DATADESC* request)
{
    RPC_DATA_ descriptor{nullptr, static_cast<int16_t>(session), 0, kRdm, function};
    int16_t result = 0;
    const int16_t status = rpc_call(&descriptor, request, nullptr, &result);
    if (status != S_OKAY)
        return status;
    if (result >= -1000 && result <= -1)
        zvk::rdm::notifyError(result, session);
    return result;
}

constexpr int16_t kBlobRead = 117;

// `call` with the byte size of the reply's first value: the arguments are
// already in the slots that `call` reads.
int16_t callMeasured(int16_t function, std::uint32_t& firstSize, const char* input, const char* output, ...)
{
    va_list args;
    va_start(args, output);
    const int16_t status = zvk::rdm::callMeasuredV(kRdm, function, input, output, &args, &firstSize);
    va_end(args);
    return status;
}

} // namespace

extern "C" {

// The count the server gives must not pass the bytes its reply carries nor
// the length asked for: a reply of 10 bytes that claims 5000 is refused
// with S_RPCPARMMISMATCH (the count becomes 0), so that no caller takes
// bytes never sent for data. The count is checked whatever the function's
// status, since a reply with a failed status may carry bytes and a count
// too; a reply that carries no count leaves the caller's as it was.
ZVK_EXPORT int16_t ZKAPI d_blobread(int32_t blob, void* buffer, int32_t length, int32_t* count, int32_t db)
{
    static_assert(zvk::callfront::check<int32_t, int32_t, int32_t, uint32_t, void*, int32_t*>("%ld%ld%lz", "%*p%ld") ==
                  S_OKAY);
    // No count can be this: a reply that leaves it so brought none (at
    // S_OKAY a missing count fails the call, and a sent one is checked).
    constexpr int32_t kNoCount = std::numeric_limits<int32_t>::min();
    int32_t got = kNoCount;
    std::uint32_t carried = 0;
    const int16_t status = callMeasured(kBlobRead, carried, "%ld%ld%lz", "%*p%ld", blob, length, db, roomOf(length),
                                        bufferWithRoom(buffer, length), &got);
    if (got == kNoCount && status != S_OKAY)
        return status;
    if (got < 0 || static_cast<std::uint32_t>(got) > std::min(carried, roomOf(length))) {
        if (count)
            *count = 0;
        return S_RPCPARMMISMATCH;
    }
    if (count)
        *count = got;
    return status;
}

ZVK_EXPORT int16_t ZKAPI d_close(uint16_t session)
{
    const int16_t status = ZVK_C_z(kClose);
    zvk::rdm::sessionDatabasesClosed(session);
    return status;
}

ZVK_EXPORT int16_t ZKAPI d_iclose(int32_t db)
{
    const int16_t status = ZVK_C_lz(kIclose);
    zvk::rdm::databaseClosed(db);
    return status;
}

ZVK_EXPORT int16_t ZKAPI d_errinfo(char* buffer, int16_t length, uint16_t session)
{
    if (!buffer)
        return S_INVNULL;
    return callChecked(kRdm, kErrinfo, {"%hd%hz", "%*p"}, length, session, roomOf(length),
                       bufferWithRoom(buffer, length));
}

ZVK_EXPORT int16_t ZKAPI d_rdcurr(void* buffer, int32_t length, int32_t* size, int32_t db)
{
    if (length == 0)
        return callChecked(kRdm, kReadCurrent, {"%ld%lz", "%ld"}, length, db, size);
    return callChecked(kRdm, kReadCurrent, {"%ld%lz", "%*p%ld"}, length, db, roomOf(length),
                       bufferWithRoom(buffer, length), size);
}

ZVK_EXPORT int16_t ZKAPI d_grplock(const DB_GROUPLOCK* entries, uint16_t count, uint16_t session)
{
    if (count > 0) {
        if (!entries)
            return S_INVNULL;
        return callChecked(kRdm, kGrplock, {"%*r%hu%hz", nullptr}, unsigned{count}, kGroupLockItems, entries, count,
                           session);
    }
    // No entry: the request keeps its shape, a group-lock value without
    // data, then the count 0.
    zvk::rdm::ReplyPtr request(pl_alloc());
    if (!request)
        return S_NOMEMORY;
    int16_t status = pl_putStruct(request.get(), kGroupLockItems, 0, nullptr, 0);
    if (status == S_OKAY)
        status = pl_put(request.get(), PL_USHORT, 0, &count, 0);
    if (status == S_OKAY)
        status = pl_put(request.get(), PL_USHORT, 0, &session, 0);
    if (status != S_OKAY)
        return status;
    return sendBuilt(kGrplock, session, request.release());
}

// The database opened is entered in the session's table, so that a read
// that names no record type knows it.
ZVK_EXPORT int16_t ZKAPI d_iopen(const char* name, const char* mode, uint16_t session, uint32_t* out)
{
    const int16_t status = ZVK_C_s_s_hz__lu(kIopen);
    if (status == S_OKAY && out)
        zvk::rdm::databaseOpened(zvk::rdm::makeDbHandle(session, static_cast<uint16_t>(*out)));
    return status;
}

ZVK_EXPORT int16_t ZKAPI d_open(const char* name, const char* mode, uint16_t session, uint32_t* out)
{
    const int16_t status = ZVK_C_s_s_hz__lu(kOpen);
    if (status == S_OKAY && out)
        zvk::rdm::databaseOpened(zvk::rdm::makeDbHandle(session, static_cast<uint16_t>(*out)));
    return status;
}

// The key state is as long as d_keyszstate says (the size d_keywrstate
// sends): asked for once a state arrives.
ZVK_EXPORT int16_t ZKAPI d_keyrdstate(int32_t field, void* state, int32_t db)
{
    const zvk::rdm::BoundCheck fits = [=](uint32_t size) {
        uint16_t bound = 0;
        const int16_t status = d_keyszstate(field, &bound, db);
        return status != S_OKAY ? status : within(size, bound);
    };
    return readBounded(kRdm, kKeyReadState, {"%ld%lz", nullptr}, fits, state, field, db);
}

ZVK_EXPORT int16_t ZKAPI d_keywrstate(int32_t field, const void* state, int32_t db)
{
    uint16_t size = 0;
    const int16_t status = d_keyszstate(field, &size, db);
    if (status != S_OKAY)
        return status;
    return callChecked(kRdm, kKeyWriteState, {"%ld%*o%lz", nullptr}, field, unsigned{size}, state, db);
}

// The request formats hold a `p` directive, which the marshaller refuses:
// both end with -5005 before anything is sent.
ZVK_EXPORT int16_t ZKAPI d_nullset(int32_t field, void* record, int16_t value, int32_t db)
{
    return call(kRdm, kNullSet, "%ld%p%hd%lz", nullptr, int{field}, record, int{value}, int{db});
}

ZVK_EXPORT int16_t ZKAPI d_nulltest(int32_t field, void* record, int16_t* isNull, int32_t db)
{
    return call(kRdm, kNullTest, "%ld%p%lz", "%hd", int{field}, record, int{db}, isNull);
}

} // extern "C"
