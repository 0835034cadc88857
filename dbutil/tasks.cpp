// The database-utility task client: short operations through the
// marshaller, task starters that build their request lists themselves (a
// head and four terminated arrays), and the status and end of a task, all on
// the utility module "_qvuapi".
#include <cstdint>

#include "common/callfront.h"
#include "runtime/owned.h"
#include "runtime/plformat.h"
#include "zkrpc32.h"
#include "zkuapi32.h"

namespace {

constexpr int16_t kModule = RPC_MODULE_QVUAPI;

// Function numbers of the utility module.
enum : int16_t {
    kDbStat = 0,
    kDbCheck = 1,
    kKeyBuild = 2,
    kDbCheckBegin = 3,
    kDbFixBegin = 4,
    kKeyBuildBegin = 5,
    kDefragBegin = 6,
    kDchainBegin = 7,
    kGetStatus = 8,
    kEnd = 9,
    kConvert = 10,
    kConvertBegin = 11,
    kGetStatusEx = 12,
};

// The four arrays every starter but the conversion sends, in this order.
struct Arrays {
    const int16_t* a = nullptr;
    const int16_t* b = nullptr;
    const int32_t* c = nullptr;
    const int32_t* d = nullptr;
};

// Appends one terminated array as one array value of `type`, the -1
// counted; a NULL array as an array value without data. The terminator is
// looked for within the first DBU_MAX_ARRAY_ENTRIES entries only, so an
// array that lacks it is refused instead of being read past its end.
template <class T>
int16_t putArray(PL_DATADESC* list, int type, const T* array)
{
    if (!array)
        return pl_put(list, type, PL_FLAG_ARRAY | PL_FLAG_NOVALUE, nullptr, 0);
    uint32_t n = 0;
    while (array[n] != DBU_END_OF_ARRAY) {
        if (++n == DBU_MAX_ARRAY_ENTRIES)
            return S_INVPARM;
    }
    return pl_put(list, type, PL_FLAG_ARRAY, array, n + 1);
}

int16_t putArrays(PL_DATADESC* list, const Arrays& arrays)
{
    int16_t status = putArray(list, PL_SHORT, arrays.a);
    if (status == S_OKAY)
        status = putArray(list, PL_SHORT, arrays.b);
    if (status == S_OKAY)
        status = putArray(list, PL_LONG, arrays.c);
    if (status == S_OKAY)
        status = putArray(list, PL_LONG, arrays.d);
    return status;
}

// Starts a task: the session and the head values by `format`, then the
// arrays (when given), sent to `function` with no reply values wanted.
template <zvk::plfmt::Word... Head>
int16_t startTask(int16_t function, uint16_t session, const Arrays* arrays, const char* format, Head... head)
{
    zvk::PlListPtr list(pl_alloc());
    if (!list)
        return S_NOMEMORY;
    int16_t status = zvk::plPrintf(list.get(), format, static_cast<int16_t>(session), head...);
    if (status == S_OKAY && arrays)
        status = putArrays(list.get(), *arrays);
    if (status != S_OKAY)
        return status;
    RPC_DATA_ call{nullptr, static_cast<int16_t>(session), 0, kModule, function};
    int16_t result = 0;
    status = rpc_call(&call, list.release(), nullptr, &result);
    return status != S_OKAY ? status : result;
}

// The status of the session's task into the caller's places: the scalars
// at their offsets, then the two blocks, each cut to the room it has, so
// the status block never runs into the values beside it.
int16_t getStatus(int16_t function, DBR_STATUS* status, void* extra, uint32_t* value, uint16_t session)
{
    const uint32_t sent = value ? *value : 0;
    int16_t* s0 = status ? &status->s0 : nullptr;
    uint32_t* ul52 = status ? &status->ul52 : nullptr;
    int16_t* s56 = status ? &status->s56 : nullptr;
    uint32_t* ul60 = status ? &status->ul60 : nullptr;
    char* block = status ? status->block : nullptr;
    const uint32_t blockRoom = DBR_STATUS_BLOCK_SIZE;
    const uint32_t extraRoom = DBR_STATUS_EXTRA_SIZE;
    if (function == kGetStatus)
        return zvk::callChecked(kModule, function, {"%hz%lu", "%hd%lu%hd%lu%lu%*p%*p"}, session, sent, s0, ul52, s56,
                                ul60, value, blockRoom, block, extraRoom, extra);
    uint32_t* ul64 = status ? &status->ul64 : nullptr;
    return zvk::callChecked(kModule, function, {"%hz%lu", "%hd%lu%hd%lu%lu%*p%*p%lu"}, session, sent, s0, ul52, s56,
                            ul60, value, blockRoom, block, extraRoom, extra, ul64);
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t ZKAPI s_dbstat(const char* database, int16_t option, int32_t value1, int32_t value2,
                                  const char* text, uint16_t session)
{
    return zvk::callChecked(kModule, kDbStat, {"%s%hd%ld%ld%s%hz", nullptr}, database, option, value1, value2, text,
                            session);
}

ZVK_EXPORT int16_t ZKAPI s_dbcheck(const char* text1, const char* text2, const char* text3, uint16_t session)
{
    return zvk::callChecked(kModule, kDbCheck, {"%s%s%s%hz", nullptr}, text1, text2, text3, session);
}

ZVK_EXPORT int16_t ZKAPI s_keybuild(const char* text1, const char* text2, uint16_t session)
{
    return zvk::callChecked(kModule, kKeyBuild, {"%hz%s%s", nullptr}, session, text1, text2);
}

ZVK_EXPORT int16_t ZKAPI s_dbConvert(const char* text1, const char* text2, uint16_t session, int32_t* result,
                                     void* buffer, int32_t length)
{
    // Without a place of the caller's, the long goes to a scratch place and
    // the block is skipped; either way the reply is read.
    int32_t scratch = 0;
    const bool hasBuffer = buffer && length > 0;
    const uint32_t room = hasBuffer ? static_cast<uint32_t>(length) : 0;
    return zvk::callChecked(kModule, kConvert, {"%hz%s%s%ld", "%ld%*p"}, session, text1, text2,
                            static_cast<int32_t>(room), result ? result : &scratch, room, hasBuffer ? buffer : nullptr);
}

ZVK_EXPORT int16_t ZKAPI s_dbcheckBegin(const char* database, int16_t option, const int16_t* arrayA,
                                        const int16_t* arrayB, const int32_t* arrayC, const int32_t* arrayD,
                                        int32_t value, const char* text, uint16_t session)
{
    const Arrays arrays{arrayA, arrayB, arrayC, arrayD};
    return startTask(kDbCheckBegin, session, &arrays, "%hd%s%hd%ld%s", database, option, value, text);
}

ZVK_EXPORT int16_t ZKAPI s_dbfixBegin(const char* database, int16_t option, const int16_t* arrayA,
                                      const int16_t* arrayB, const int32_t* arrayC, const int32_t* arrayD,
                                      int32_t value, const char* text1, const char* text2, uint16_t session)
{
    const Arrays arrays{arrayA, arrayB, arrayC, arrayD};
    return startTask(kDbFixBegin, session, &arrays, "%hd%s%hd%ld%s%s", database, option, value, text2, text1);
}

ZVK_EXPORT int16_t ZKAPI s_keybuildBegin(const char* database, int16_t option, const int32_t* arrayC, int32_t value,
                                         const char* text, uint16_t session)
{
    const Arrays arrays{nullptr, nullptr, arrayC, nullptr};
    return startTask(kKeyBuildBegin, session, &arrays, "%hd%s%hd%ld%s", database, option, value, text);
}

ZVK_EXPORT int16_t ZKAPI s_dbdefragBegin(const char* database, int16_t option, const int16_t* arrayA,
                                         const int32_t* arrayD, int32_t value, const char* text, uint16_t session)
{
    const Arrays arrays{arrayA, nullptr, nullptr, arrayD};
    return startTask(kDefragBegin, session, &arrays, "%hd%s%hd%ld%s", database, option, value, text);
}

ZVK_EXPORT int16_t ZKAPI s_dchainBegin(const char* database, int16_t option, const int16_t* arrayA,
                                       const int32_t* arrayC, const int32_t* arrayD, int32_t value, const char* text,
                                       uint16_t session)
{
    const Arrays arrays{arrayA, nullptr, arrayC, arrayD};
    return startTask(kDchainBegin, session, &arrays, "%hd%s%hd%ld%s", database, option, value, text);
}

ZVK_EXPORT int16_t ZKAPI s_dbConvertBegin(const char* text1, const char* text2, int32_t value, uint16_t session)
{
    return startTask(kConvertBegin, session, nullptr, "%hd%s%s%ld", text1, text2, value);
}

ZVK_EXPORT int16_t ZKAPI s_dbrGetStatus(DBR_STATUS* status, void* extra, uint32_t* value, uint16_t session)
{
    return getStatus(kGetStatus, status, extra, value, session);
}

ZVK_EXPORT int16_t ZKAPI s_dbrGetStatusEx(DBR_STATUS* status, void* extra, uint32_t* value, uint16_t session)
{
    return getStatus(kGetStatusEx, status, extra, value, session);
}

ZVK_EXPORT int16_t ZKAPI s_dbrEnd(uint16_t session)
{
    return zvk::callChecked(kModule, kEnd, {"%hz", nullptr}, session);
}

} // extern "C"
