// Value types of the applications that travel in a container as plain
// values. The container library knows only their size and tag; these are
// their layouts as the library sees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvk_base.h" // DB_ADDR

struct _GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
typedef _GUID GUID;

struct TVal {
    std::uint8_t bytes[8];
};
struct TTDate {
    std::uint8_t bytes[8];
};
struct CTTDate {
    std::uint8_t bytes[8];
};
struct TNumTerr {
    std::uint8_t bytes[8];
};
struct CTNumTerr {
    std::uint8_t bytes[8];
};
struct UnitInfoFID {
    std::int32_t id;
};
struct TTNacenkLink32 {
    std::int32_t id;
};
struct ValuteFID {
    std::int32_t id;
};
struct ValuteViewTYPE {
    std::int32_t id;
};

static_assert(sizeof(_GUID) == 16 && offsetof(_GUID, Data4) == 8, "GUID layout");
static_assert(sizeof(TVal) == 8 && sizeof(TTDate) == 8 && sizeof(CTTDate) == 8, "8-byte values");
static_assert(sizeof(TNumTerr) == 8 && sizeof(CTNumTerr) == 8, "8-byte values");
static_assert(sizeof(UnitInfoFID) == 4 && sizeof(TTNacenkLink32) == 4, "4-byte values");
static_assert(sizeof(ValuteFID) == 4 && sizeof(ValuteViewTYPE) == 4, "4-byte values");
