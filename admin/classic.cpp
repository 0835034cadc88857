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
#include <cstring>

#include "datamanip/callfront.h"
#include "zkadm32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kSystem = RPC_MODULE_SYSTEM;
constexpr int16_t kVersion = 54;
constexpr int16_t kIniGet = 59;
constexpr uint16_t kLocalSession = 0xFFFF; // -1 as a short: this library's own version

// The version text of this library, answered without a server.
constexpr const char kLibraryVersion[] = "4.5.70 [17-08-2017]";

} // namespace

using zvk::callChecked;

// clang-format off
// Shapes: parameters, then the call. Names: the input directives, `__`, the
// output directives.
// A NULL string would go out as an item without a value: the section, key
// and log text are required and checked before anything is sent (a NULL
// INI value still goes out as such).
#define ZVK_AP_s_s_s_hz  (const char* a, const char* b, const char* c, uint16_t session)
#define ZVK_AC_s_s_s_hz(fn) (!a || !b ? S_INVNULL : callChecked(kSystem, fn, {"%s%s%s%hz", nullptr}, a, b, c, session))
#define ZVK_AP_hd_s_hz   (int16_t a, const char* s, uint16_t session)
#define ZVK_AC_hd_s_hz(fn) (!s ? S_INVNULL : callChecked(kSystem, fn, {"%hd%s%hz", nullptr}, a, s, session))

// The table: export, function number, shape.
#define ZVK_ADM_OPERATIONS(X) \
    X(s_log, 48, hd_s_hz) \
    X(s_iniSet, 58, s_s_s_hz)
// clang-format on

#define ZVK_DEFINE_ADM_OPERATION(name, fn, shape) \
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

ZVK_EXPORT int16_t ZKAPI s_iniGet(const char* section, const char* key, char* buffer, int16_t size, int16_t mode,
                                  uint16_t session)
{
    if (!buffer)
        return S_INVNULL;
    return zvk::adm::readText(buffer, size, [&](unsigned max, char* into) {
        return callChecked(kSystem, kIniGet, {"%s%s%hd%hd%hz", "%*p"}, section, key, size, mode, session, max,
                           into);
    });
}

ZVK_EXPORT int16_t ZKAPI s_errinfo(int16_t code, char* buffer, int16_t size, uint16_t)
{
    return rm_errinfo(code, buffer, size);
}

} // extern "C"
