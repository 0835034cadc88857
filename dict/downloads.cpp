// The dictionary downloads: each is one request of function 31 of the
// data-manipulation module, [sub-function, row index, db handle], whose
// reply block is copied into the caller's buffer, never more than the
// buffer holds, and nothing when the call fails before the reply is read.
#include "common/callfront.h"
#include "dict/dictionary.h"
#include "zkdict32.h"
#include "zkrpc32.h"

namespace zvk::dict {

int16_t download(int16_t sub, int16_t index, void* buffer, std::size_t bytes, int32_t db)
{
    if (!buffer && bytes > 0)
        return S_INVNULL;
    // The reply's bytes go straight into the caller's buffer, never more
    // than it holds; a failed call leaves it as it was.
    void* destination = bytes > 0 ? buffer : nullptr;
    return callChecked(RPC_MODULE_QVRDM, kDictionaryFunction, {"%hd%hd%lz", "%*p"}, sub, index, db,
                       static_cast<uint32_t>(bytes), destination);
}

} // namespace zvk::dict

using zvk::dict::download;

extern "C" {

ZVK_EXPORT int16_t ZKAPI d_dict_sizes(DICT_SIZES* buffer, int32_t db)
{
    return download(DICT_SUB_SIZES, 0, buffer, sizeof *buffer, db);
}

// One export per table row: row index, the row's buffer, db handle.
#define ZVK_DICT_ROW_DOWNLOAD(name, Row, sub)                                                                          \
    ZVK_EXPORT int16_t ZKAPI name(int16_t index, Row* buffer, int32_t db)                                              \
    {                                                                                                                  \
        return download(sub, index, buffer, sizeof(Row), db);                                                          \
    }
ZVK_DICT_ROW_DOWNLOAD(d_dict_ft, DICT_FT, DICT_SUB_FT)
ZVK_DICT_ROW_DOWNLOAD(d_dict_rt, DICT_RT, DICT_SUB_RT)
ZVK_DICT_ROW_DOWNLOAD(d_dict_fd, DICT_FD, DICT_SUB_FD)
ZVK_DICT_ROW_DOWNLOAD(d_dict_st, DICT_ST, DICT_SUB_ST)
ZVK_DICT_ROW_DOWNLOAD(d_dict_mt, DICT_MT, DICT_SUB_MT)
ZVK_DICT_ROW_DOWNLOAD(d_dict_srt, DICT_SRT, DICT_SUB_SRT)
ZVK_DICT_ROW_DOWNLOAD(d_dict_kt, DICT_KT, DICT_SUB_KT)
ZVK_DICT_ROW_DOWNLOAD(d_dict_fs, FILE_STAT, DICT_SUB_FS)
#undef ZVK_DICT_ROW_DOWNLOAD

ZVK_EXPORT int16_t ZKAPI d_dict_rec_sizes(int32_t* buffer, int16_t count, int32_t db)
{
    return download(DICT_SUB_REC_SIZES, 0, buffer, count > 0 ? sizeof(int32_t) * count : 0, db);
}

ZVK_EXPORT int16_t ZKAPI d_dict_fld_sizes(uint16_t* buffer, int16_t count, int32_t db)
{
    return download(DICT_SUB_FLD_SIZES, 0, buffer, count > 0 ? sizeof(uint16_t) * count : 0, db);
}

ZVK_EXPORT int16_t ZKAPI d_dict_pz(int16_t index, void* buffer, int32_t size, int32_t db)
{
    return download(DICT_SUB_PZ, index, buffer, size > 0 ? static_cast<std::size_t>(size) : 0, db);
}

} // extern "C"
