/* Newer administration operations of libzkadm32 (C++ interface): users,
 * user groups, database groups, databases, devices, extension-module
 * registrations, programs, access rights and flags, each one request
 * container to a numbered function of the server's system module and one
 * reply container.
 *
 * The records are opaque byte blocks of the server's layouts; the library
 * never reads their fields, except that an Add stores the new object's id
 * (unsigned 64-bit) in the first 8 bytes of the record it sent.
 *
 * Every operation returns a 16-bit status: 0; -52 (S_INVNULL) when a
 * required pointer, or any output pointer, is NULL (nothing is sent); the
 * server's or the transport's code; -1069 (S_INTERNALERR) for a reply of
 * another shape, or a list whose count exceeds the caller's room (the count
 * is stored all the same, so that the caller can retry with more room).
 *
 * Lists take (records, count, ...): the room is *count on entry, or 0 when
 * records is NULL (then only the count is returned); *count receives the
 * server's count. Exported under their C++ (decorated) names. */
#ifndef ZKADM32EX_H
#define ZKADM32EX_H

#include <cstddef>
#include <cstdint>

#include "zvk_base.h"

/* Records, by size in bytes. */
struct AccessInfo {
    /* All sixteen bytes travel whole between caller and server. s_DBAccessUserAdd sends one,
       s_AccessGet and s_DBAccessUserGet fill one, and s_AccessAdd, being an Add, gets the new id
       written over bytes 0 to 7 of the record it passed. */
    std::uint8_t bytes[16];
};
/* One entry of the list s_AccessList fills, so a room of n entries needs 48 * n bytes (480 for
   ten). */
struct AccessInfoEx {
    std::uint8_t bytes[48];
};
/* Used by s_DescAccessList and by both forms of s_DescAccessGet. The one-record form reads the
   right's number from the first 16 bits of this block, then overwrites the whole block with the
   reply. Because s_DescAccessList counts in 16 bits, its room tops out at 65535 entries, which is
   4325310 bytes. */
struct DescAccessList {
    std::uint8_t bytes[66];
};
/* s_DBAdd sends this record and writes the new database's id into its first 8 bytes. s_DBModify
   only reads it, and both s_DBGet forms fill it. */
struct DBInfo {
    std::uint8_t bytes[200];
};
/* Short entry of s_DBList and s_UserDBList. DBListEx is the long entry of the same list, and the
   pointer type alone decides which s_DBList overload is called. */
struct DBList {
    std::uint8_t bytes[48];
};
/* At 224 bytes, a room of 5 entries needs 1120 bytes, against 240 bytes for 5 DBList entries. */
struct DBListEx {
    std::uint8_t bytes[224];
};
/* s_DBAdd and s_DBModify send an array of n of these (n = 3 is 192 bytes), and s_DBListFile fills
   a list of them. */
struct FileShortInfo {
    std::uint8_t bytes[64];
};
struct DBDInfo {
    std::uint8_t bytes[104];
};
/* Sent by s_UserAdd and s_UserModify and filled by both s_UserGet forms. s_UserAdd writes the new
   user's id into bytes 0 to 7. */
struct UserInfo {
    std::uint8_t bytes[248];
};
/* Entry of the short s_UserList overload and of s_DBListUser. */
struct UserList {
    std::uint8_t bytes[48];
};
struct UserListEx {
    std::uint8_t bytes[232];
};
/* s_DevAdd writes the new device's id into bytes 0 to 7. One s_DevGet overload fills this 496-byte
   form. */
struct DevInfo {
    std::uint8_t bytes[496];
};
struct DevList {
    std::uint8_t bytes[48];
};
/* Besides being the long s_DevList entry, this is what the second s_DevGet overload fills, so one
   device can be read in either its 496-byte or its 536-byte form. */
struct DevListEx {
    std::uint8_t bytes[536];
};
struct ExtModuleInfo {
    std::uint8_t bytes[80];
};
/* Short s_EMList entry. s_emGetNameModule fills a single one from a 16-bit module number rather
   than a 64-bit id. */
struct EMList {
    std::uint8_t bytes[56];
};
/* Long s_EMList entry, and the form the second s_EMGet overload fills. */
struct EMListEx {
    std::uint8_t bytes[104];
};
struct ExtModuleStat {
    std::uint8_t bytes[104];
};
struct ExtModuleFuncStat {
    std::uint8_t bytes[56];
};
/* Two of these come back beside the ExtModuleFuncStat list of s_EMFuncSList. */
struct MainStat {
    std::uint8_t bytes[32];
};
struct TagMemoryStat {
    std::uint8_t bytes[144];
};
struct FileInfo {
    std::uint8_t bytes[112];
};
/* s_GroupDBaseAdd writes the new group's id into bytes 0 to 7. s_GroupDBaseModify only reads the
   record. */
struct GroupDBaseInfo {
    std::uint8_t bytes[64];
};
struct GroupDBaseList {
    std::uint8_t bytes[48];
};
/* s_GroupUserAdd writes the new group's id into bytes 0 to 7. s_GroupUserModify and both
   s_GroupUserGet forms take the same 48-byte block. */
struct GroupUserInfo {
    std::uint8_t bytes[48];
};
struct GroupUserList {
    std::uint8_t bytes[48];
};
/* Sent by s_ProgramAdd and s_ProgramModify and filled by both s_ProgramGet forms. The Add writes
   the new program's id into bytes 0 to 7. */
struct ProgramInfo {
    std::uint8_t bytes[376];
};
struct ProgramList {
    std::uint8_t bytes[72];
};
struct ProgramListEx {
    std::uint8_t bytes[424];
};
struct FlagExInfo {
    std::uint8_t bytes[56];
};
struct UsedEMEntry {
    std::uint8_t bytes[128];
};
/* One slot of the block s_getDbdFilenames allocates. Name i begins 48 * i bytes into the block, so
   the third name starts at byte 96. */
struct DbdFileName {
    std::uint8_t bytes[48];
};
/* The 7 bytes s_getDbdVersion writes through `out`. A plain char array passed instead must have at
   least 7 bytes. */
struct DbdVersionText {
    std::uint8_t bytes[7];
};

/* Each record is a bare byte array, so its size is the server layout it carries, and callers size
   buffers as count times sizeof. These checks stop the build if an edit changes any size. */
static_assert(sizeof(AccessInfo) == 16, "AccessInfo is 16 bytes");
static_assert(sizeof(AccessInfoEx) == 48, "AccessInfoEx is 48 bytes");
static_assert(sizeof(DescAccessList) == 66, "DescAccessList is 66 bytes");
static_assert(sizeof(DBInfo) == 200, "DBInfo is 200 bytes");
static_assert(sizeof(DBList) == 48, "DBList is 48 bytes");
static_assert(sizeof(DBListEx) == 224, "DBListEx is 224 bytes");
static_assert(sizeof(FileShortInfo) == 64, "FileShortInfo is 64 bytes");
static_assert(sizeof(DBDInfo) == 104, "DBDInfo is 104 bytes");
static_assert(sizeof(UserInfo) == 248, "UserInfo is 248 bytes");
static_assert(sizeof(UserList) == 48, "UserList is 48 bytes");
static_assert(sizeof(UserListEx) == 232, "UserListEx is 232 bytes");
static_assert(sizeof(DevInfo) == 496, "DevInfo is 496 bytes");
static_assert(sizeof(DevList) == 48, "DevList is 48 bytes");
static_assert(sizeof(DevListEx) == 536, "DevListEx is 536 bytes");
static_assert(sizeof(ExtModuleInfo) == 80, "ExtModuleInfo is 80 bytes");
static_assert(sizeof(EMList) == 56, "EMList is 56 bytes");
static_assert(sizeof(EMListEx) == 104, "EMListEx is 104 bytes");
static_assert(sizeof(ExtModuleStat) == 104, "ExtModuleStat is 104 bytes");
static_assert(sizeof(ExtModuleFuncStat) == 56, "ExtModuleFuncStat is 56 bytes");
static_assert(sizeof(MainStat) == 32, "MainStat is 32 bytes");
static_assert(sizeof(TagMemoryStat) == 144, "TagMemoryStat is 144 bytes");
static_assert(sizeof(FileInfo) == 112, "FileInfo is 112 bytes");
static_assert(sizeof(GroupDBaseInfo) == 64, "GroupDBaseInfo is 64 bytes");
static_assert(sizeof(GroupDBaseList) == 48, "GroupDBaseList is 48 bytes");
static_assert(sizeof(GroupUserInfo) == 48, "GroupUserInfo is 48 bytes");
static_assert(sizeof(GroupUserList) == 48, "GroupUserList is 48 bytes");
static_assert(sizeof(ProgramInfo) == 376, "ProgramInfo is 376 bytes");
static_assert(sizeof(ProgramList) == 72, "ProgramList is 72 bytes");
static_assert(sizeof(ProgramListEx) == 424, "ProgramListEx is 424 bytes");
static_assert(sizeof(FlagExInfo) == 56, "FlagExInfo is 56 bytes");
static_assert(sizeof(UsedEMEntry) == 128, "UsedEMEntry is 128 bytes");
static_assert(sizeof(DbdFileName) == 48, "DbdFileName is 48 bytes");
static_assert(sizeof(DbdVersionText) == 7, "DbdVersionText is 7 bytes");

/* Notes on single operations:
 * - Get by ids: ids, records and n are required; the one-record forms take
 *   the id itself.
 * - s_getDbdVersion: out (7 bytes) and the id pointer or a non-empty name
 *   are required. s_getDbdFilenames: *out receives a block of 48-byte names
 *   allocated with rm_getMem (free it with rm_freeMemory), NULL for none.
 * - s_UserAccessVerify and s_UserAccessSet: rights and at least one of the
 *   two bool arrays are required; an array not given is sent as all false.
 * - s_DescAccessGet's one-record form names the right by the record's first
 *   16 bits and overwrites the record with the reply.
 * - s_GroupAccessGet stores 16 values. s_EMFuncSList copies the two
 *   MainStat blocks to the pointers that are given.
 * - s_logReadDate: *size is the buffer's room on entry and the server's size
 *   on return; a size above the room copies nothing and fails (-1069). */

/* Databases. */
ZVK_EXPORT std::int16_t ZKAPI s_DBAdd(DBInfo *info, FileShortInfo *files, std::uint32_t n, std::uint16_t session);
/* With C++ linkage, each exported symbol encodes its parameter types. Changing a type, even
   int32_t to uint32_t, renames the export and breaks callers built against the old declaration.
   Overloads such as the two s_DBList forms can coexist only through this decoration. */
ZVK_EXPORT std::int16_t ZKAPI s_DBModify(const DBInfo *info, const FileShortInfo *files, std::uint32_t n,
                                         std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DBDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
/* Get by ids: records needs room for n DBInfo records, so n = 4 needs 800 bytes. */
ZVK_EXPORT std::int16_t ZKAPI s_DBGet(const std::uint64_t *ids, DBInfo *records, std::uint32_t n,
                                      std::uint16_t session);
/* The id is passed by value, so `record` is the only pointer that can be NULL (-52). */
ZVK_EXPORT std::int16_t ZKAPI s_DBGet(std::uint64_t id, DBInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_dbInit(std::uint64_t id, std::uint16_t session);
/* Worked case: with *count = 10 and 12 databases, the call fails with -1069 but still sets *count
   to 12. A retry with room for 12 DBList records (576 bytes) can then hold them. A bare nullptr
   for records is ambiguous between this overload and the DBListEx one, so cast it, for example
   static_cast<DBList *>(nullptr). */
ZVK_EXPORT std::int16_t ZKAPI s_DBList(DBList *records, std::uint32_t *count, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DBList(DBListEx *records, std::uint32_t *count, std::int32_t flag,
                                       std::uint16_t session);
/* The database is named by its id. The FileShortInfo list follows the usual room-and-count rule. */
ZVK_EXPORT std::int16_t ZKAPI s_DBListFile(std::uint64_t id, FileShortInfo *records, std::uint32_t *count,
                                           std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DBListUser(std::uint64_t id, UserList *records, std::uint32_t *count, std::int32_t flag,
                                           std::uint16_t session);
/* Either `id` or a non-empty `name` must be given; with id NULL and name NULL or empty, the result
   is -52 and nothing is sent. */
ZVK_EXPORT std::int16_t ZKAPI s_getDbdVersion(const std::uint64_t *id, const char *name, std::uint64_t value, char *out,
                                              std::uint16_t session);
/* The block can come back NULL, so check *out before indexing it. Release it with rm_freeMemory,
   never free or delete. */
ZVK_EXPORT std::int16_t ZKAPI s_getDbdFilenames(const std::uint64_t *id, const char *name, std::uint64_t value,
                                                char **out, std::int16_t *count, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GetDBDInfo(const char *name, std::uint64_t id, DBDInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_dbAttachData(std::uint64_t id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_PMX2ZVK(const char *first, const char *second, std::int32_t value,
                                        std::uint16_t session);
/* Like every *GetUID call here, `id` is an output pointer, so passing NULL returns -52 before
   anything is sent. */
ZVK_EXPORT std::int16_t ZKAPI s_DBGetUID(const char *name, const char *second, std::uint64_t *id,
                                         std::uint16_t session);
/* The *SetParam calls for databases, users, devices, modules and programs share this shape (id,
   two 32-bit values, text). Each goes to its own numbered function of the system module. */
ZVK_EXPORT std::int16_t ZKAPI s_DBSetParam(std::uint64_t id, std::int32_t a, std::int32_t b, const char *text,
                                           std::uint16_t session);

/* Users and user groups. */
ZVK_EXPORT std::int16_t ZKAPI s_UserAdd(UserInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserModify(UserInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserDel(std::uint64_t id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserGet(const std::uint64_t *ids, UserInfo *records, std::uint32_t n,
                                        std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserGet(std::uint64_t id, UserInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserDBList(std::uint64_t id, DBList *records, std::uint32_t *count, std::int32_t flag,
                                           std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserList(UserList *records, std::uint32_t *count, std::uint64_t id, std::int32_t flag,
                                         std::uint16_t session);
/* Same selection rule as s_DBList. A count-only query needs a typed null such as
   static_cast<UserListEx *>(nullptr), and the retry needs 232 bytes per entry. */
ZVK_EXPORT std::int16_t ZKAPI s_UserList(UserListEx *records, std::uint32_t *count, std::uint64_t id, std::int32_t flag,
                                         std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserGetUID(const char *name, std::uint64_t *id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserSetParam(std::uint64_t id, std::int32_t a, std::int32_t b, const char *text,
                                             std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserAdd(GroupUserInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserModify(GroupUserInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserGet(const std::uint64_t *ids, GroupUserInfo *records, std::uint32_t n,
                                             std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserGet(std::uint64_t id, GroupUserInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserList(GroupUserList *records, std::uint32_t *count, std::int32_t flag,
                                              std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupUserGetUID(const char *name, std::uint64_t *id, std::uint16_t session);
/* `out` is a reference, so the caller must pass an object and cannot pass NULL. */
ZVK_EXPORT std::int16_t ZKAPI s_GetUserConnection(const char *first, const char *second, std::int32_t flag,
                                                  std::uint32_t &out, std::uint16_t session);

/* Database groups. */
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseAdd(GroupDBaseInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseModify(const GroupDBaseInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
/* `id` is a reference, so the caller must pass an object and cannot pass NULL. */
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseAllID(std::uint64_t &id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseGet(const std::uint64_t *ids, GroupDBaseInfo *records, std::uint32_t n,
                                              std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseGet(std::uint64_t id, GroupDBaseInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBaseList(GroupDBaseList *records, std::uint32_t *count, std::int32_t flag,
                                               std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupDBGetUID(const char *name, std::uint64_t *id, std::uint16_t session);

/* Devices. */
ZVK_EXPORT std::int16_t ZKAPI s_DevAdd(DevInfo *info, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevModify(DevInfo *info, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevGet(std::uint64_t id, DevInfo *record, std::uint16_t session);
/* Fills the 536-byte long form of the device rather than DevInfo. */
ZVK_EXPORT std::int16_t ZKAPI s_DevGet(std::uint64_t id, DevListEx *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevList(DevList *records, std::uint32_t *count, std::int32_t flag,
                                        std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevList(DevListEx *records, std::uint32_t *count, std::int32_t flag,
                                        std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevGetUID(const char *name, std::uint64_t *id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DevSetParam(std::uint64_t id, std::int32_t a, std::int32_t b, const char *text,
                                            std::uint16_t session);

/* Extension-module registrations. */
ZVK_EXPORT std::int16_t ZKAPI s_EMAdd(ExtModuleInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMModify(ExtModuleInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMGet(std::uint64_t id, ExtModuleInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMGet(std::uint64_t id, EMListEx *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMList(EMList *records, std::uint32_t *count, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMList(EMListEx *records, std::uint32_t *count, std::int32_t flag,
                                       std::uint16_t session);
/* Takes a 16-bit module number, not a 64-bit registration id, and fills one 56-byte EMList. */
ZVK_EXPORT std::int16_t ZKAPI s_emGetNameModule(std::int16_t module, EMList *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMGetUID(const char *name, std::uint64_t *id, std::uint16_t session);
/* `entries` is untyped, so the compiler cannot check its room against *count. NULL asks only for
   the count. */
ZVK_EXPORT std::int16_t ZKAPI s_UsedEMList(const char *name, void *entries, std::uint32_t *count, std::int32_t flag,
                                           std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMSList(ExtModuleStat *records, std::uint32_t *count, std::int32_t flag,
                                        std::uint16_t session);
/* Besides the list of 56-byte entries, two 32-byte MainStat blocks come back through `first` and
   `second`. */
ZVK_EXPORT std::int16_t ZKAPI s_EMFuncSList(std::uint64_t id, ExtModuleFuncStat *records, std::uint32_t *count,
                                            MainStat *first, MainStat *second, std::int32_t flag,
                                            std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_EMSetParam(std::uint64_t id, std::int32_t a, std::int32_t b, const char *text,
                                           std::uint16_t session);

/* Programs. */
ZVK_EXPORT std::int16_t ZKAPI s_ProgramList(ProgramList *records, std::uint32_t *count, std::int32_t flag,
                                            std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramList(ProgramListEx *records, std::uint32_t *count, std::int32_t flag,
                                            std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramGet(const std::uint64_t *ids, ProgramInfo *records, std::uint32_t n,
                                           std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramGet(std::uint64_t id, ProgramInfo *record, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramAdd(ProgramInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramModify(ProgramInfo *info, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramDel(std::uint64_t id, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramGetUID(const char *name, std::uint64_t *id, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ProgramSetParam(std::uint64_t id, std::int32_t a, std::int32_t b, const char *text,
                                                std::uint16_t session);

/* Access rights. */
ZVK_EXPORT std::int16_t ZKAPI s_DBAccessUserAdd(std::uint64_t a, std::uint64_t b, const AccessInfo *info,
                                                std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_AccessDel(std::uint64_t id, std::uint16_t session);
/* The count here is 16-bit, unlike the 32-bit counts of the other lists. */
ZVK_EXPORT std::int16_t ZKAPI s_DescAccessList(DescAccessList *records, std::uint16_t *count, std::int32_t flag,
                                               std::uint16_t session);
/* `rights` holds n 16-bit right numbers and `records` needs n * 66 bytes, so n = 3 is 198 bytes. */
ZVK_EXPORT std::int16_t ZKAPI s_DescAccessGet(const std::uint16_t *rights, DescAccessList *records, std::uint16_t n,
                                              std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DescAccessGet(DescAccessList *record, std::int32_t flag, std::uint16_t session);
/* Sixteen values are stored, so `rights` must point to 16 uint32_t, 64 bytes. */
ZVK_EXPORT std::int16_t ZKAPI s_GroupAccessGet(std::uint64_t group, std::uint32_t *rights, std::uint16_t session);
/* `out` needs n bools, one per entry of `rights`. */
ZVK_EXPORT std::int16_t ZKAPI s_GroupAccessVerify(std::uint64_t group, const std::uint16_t *rights, bool *out,
                                                  std::uint16_t n, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_GroupAccessVerify(std::uint64_t group, std::uint16_t right, bool *out,
                                                  std::uint16_t session);
/* `values` holds one bool per right, n in all. */
ZVK_EXPORT std::int16_t ZKAPI s_GroupAccessSet(std::uint64_t group, const std::uint16_t *rights, const bool *values,
                                               std::uint16_t n, std::uint16_t session);
/* `rights` holds n numbers. Each bool array given needs n entries. */
ZVK_EXPORT std::int16_t ZKAPI s_UserAccessVerify(std::uint64_t user, const std::uint16_t *rights, bool *first,
                                                 bool *second, std::uint16_t n, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_UserAccessVerify(std::uint64_t user, std::uint16_t right, bool *first, bool *second,
                                                 std::uint16_t session);
/* An array passed as NULL is sent as false for every listed right, so giving only `first` sends
   false in the second array for all n rights. */
ZVK_EXPORT std::int16_t ZKAPI s_UserAccessSet(std::uint64_t user, const std::uint16_t *rights, const bool *first,
                                              const bool *second, std::uint16_t n, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_AccessList(std::uint64_t id, AccessInfoEx *records, std::uint32_t *count,
                                           std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_AccessGet(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                                          AccessInfo *record, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_DBAccessUserGet(std::uint64_t a, std::uint64_t b, AccessInfo *record,
                                                std::uint16_t session);
/* `info` is writable because, as an Add, the new id lands in bytes 0 to 7 of this 16-byte
   AccessInfo. */
ZVK_EXPORT std::int16_t ZKAPI s_AccessAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                                          AccessInfo *info, std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_AccessModify(std::uint64_t id, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                             std::uint32_t d, std::uint16_t session);

/* Server, files, flags and log. */
ZVK_EXPORT std::int16_t ZKAPI s_ServerLock(std::uint64_t a, std::uint64_t b, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_ServerUnlock(std::uint16_t session);
/* `records` needs one 112-byte FileInfo per id, so 4 ids need 448 bytes. */
ZVK_EXPORT std::int16_t ZKAPI s_FileInfo(const std::uint64_t *ids, FileInfo *records, std::uint32_t n,
                                         std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_FileSetSizes(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                                             std::uint16_t session);
/* The FlagExInfo list follows the room-and-count rule, 56 bytes per entry. */
ZVK_EXPORT std::int16_t ZKAPI s_FlagExList(std::uint64_t id, FlagExInfo *records, std::uint32_t *count,
                                           std::int32_t flag, std::uint16_t session);
ZVK_EXPORT std::int16_t ZKAPI s_FlagExModify(std::uint64_t id, std::uint32_t value, std::int32_t flag,
                                             std::uint16_t session);
/* Each TagMemoryStat entry is 144 bytes, so a room of 8 needs 1152 bytes. */
ZVK_EXPORT std::int16_t ZKAPI s_TagMemList(TagMemoryStat *records, std::uint32_t *count, std::int32_t flag,
                                           std::uint16_t session);
/* Worked case: with room 4096 and a server size of 5000, nothing is copied, the result is -1069,
   and *size reads 5000. A second call with a 5000-byte buffer can take it. */
ZVK_EXPORT std::int16_t ZKAPI s_logReadDate(std::int16_t a, std::int32_t b, std::uint32_t *size, void *buffer,
                                            std::uint16_t session);

#endif
