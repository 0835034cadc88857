// Record addresses and the field type codes of the dictionary.
#include <array>
#include <cstdint>

#include "zkrdm32.h"

namespace {

// One row of the field type table: the type's display name, the status d_GetLenFdType returns for
// it and the byte length it reports.
struct FieldType {
    const char* name;
    int16_t result; // d_GetLenFdType's result for the code
    int32_t length;
};

// Indexed by the field type code (DD_FT_*); codes past the end are unknown.
// The one table of their names and lengths.
constexpr std::array<FieldType, DD_FT_LAST + 1> kFieldTypes{{
    {"unknown", S_INVFLD, 0},
    {"grouped field", 2, 0},
    {"compound key", 2, 0},
    {"char", 0, 1},
    {"unsigned char", 0, 1},
    {"short", 0, 2},
    {"unsigned short", 0, 2},
    {"long", 0, 4},
    {"unsigned long", 0, 4},
    {"float", 0, 4},
    {"double", 0, 8},
    {"BLOB_ID", 0, 4},
    {"DB_ADDR", 0, 6},
    {"WCHAR", S_INVFLD, 0},
    {"INT64", 0, 8},
    {"UINT64", 0, 8},
    {"UID", 0, 8},
    {"RID", 0, 8},
    {"FID", 0, 8},
    {"CREATE_SID", 0, 8},
    {"MODIFY_SID", 0, 8},
    {"CID", 0, 4},
    {"__time32_t", 0, 4},
    {"CREATE_TIME", 0, 4},
    {"MODIFY_TIME", 0, 4},
    {"TDate", 0, 4},
    {"TDateTime", 0, 8},
    {"GUID", 0, 16},
    {"UTID", 0, 8},
    {"RTID", 0, 8},
    {"FTID", 0, 8},
    {"__time64_t", 0, 8},
    {"CREATE_TIME64", 0, 8},
    {"MODIFY_TIME64", 0, 8},
    {"UID32", 0, 4},
    {"RID32", 0, 4},
    {"FID32", 0, 4},
}};

// Inserting or dropping a row shifts WCHAR, GUID or FID32 onto a row with another length, so the
// build fails instead of codes reading their neighbours' rows.
static_assert(kFieldTypes[DD_FT_WCHAR].length == 0 && kFieldTypes[DD_FT_GUID].length == 16 &&
                  kFieldTypes[DD_FT_FID32].length == 4,
              "the rows follow the codes");

const FieldType& fieldType(int32_t code)
{
    // Only the low eight bits choose the row: code 259 (0x103) truncates to 3, the "char" row; a
    // low byte past the table falls back to row 0, "unknown".
    const auto low = static_cast<uint8_t>(code);
    return low < kFieldTypes.size() ? kFieldTypes[low] : kFieldTypes[0];
}

} // namespace

extern "C" {

// A negative slot keeps its bit pattern: -1 stores 0xFFFF in both halves, and d_decode_dba turns
// it back into -1.
ZVK_EXPORT int16_t ZKAPI d_encode_dba(int16_t file, int32_t slot, DB_ADDR* out)
{
    if (!out)
        return S_INVNULL;
    const auto value = static_cast<uint32_t>(slot);
    out->file = file;
    out->slotHigh = static_cast<uint16_t>(value >> 16);
    out->slotLow = static_cast<uint16_t>(value & 0xFFFF);
    return S_OKAY;
}

// Either output pointer may be NULL to skip that part, and the call returns S_OKAY in every case.
ZVK_EXPORT int16_t ZKAPI d_decode_dba(DB_ADDR dba, int16_t* file, int32_t* slot)
{
    if (file)
        *file = dba.file;
    if (slot)
        *slot = static_cast<int32_t>((static_cast<uint32_t>(dba.slotHigh) << 16) | dba.slotLow);
    return S_OKAY;
}

ZVK_EXPORT const char* ZKAPI d_GetStrFdType(int32_t code) { return fieldType(code).name; }

ZVK_EXPORT int16_t ZKAPI d_GetLenFdType(int32_t code, int32_t* length)
{
    if (!length)
        return S_INVNULL;
    *length = 0;
    // An unknown code reaches row 0, giving length 0 and S_INVFLD; a grouped field or compound key
    // also gives length 0 but result 2.
    const FieldType& type = fieldType(code);
    *length = type.length;
    return type.result;
}

} // extern "C"
