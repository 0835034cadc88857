// The status table of libzkrm32: every status code with its symbol, its
// English text and its Russian text.
//
// Internal to libzkrm32. The table lives only inside this library and these
// functions are not exported; other libraries of the project reach the texts
// through rm_errorinfo / rm_errinfoEx.
#ifndef ZVK_RUNTIME_STATUS_TABLE_H
#define ZVK_RUNTIME_STATUS_TABLE_H

#include <cstdint>
#include <span>

namespace zvk::status {

struct StatusRow {
    int32_t code;
    const char* symbol; // "S_NOTFOUND"
    const char* english;
    const char* russian; // UTF-8; empty when the row has no Russian text
};

// All rows in table order.
std::span<const StatusRow> rows();

// The first row with this code (the table holds 6001 twice), or nullptr.
const StatusRow* find(int code);

// The Russian text when localized and the row has one, else the English text.
const char* text(const StatusRow& row, bool localized);

} // namespace zvk::status

#endif
