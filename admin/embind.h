// Binding an extension module the way its callers (the event-system client
// and the launcher) do it, kept out of the library's exports: a static
// library that those callers link.
//
// One try binds one name:
//  1. the name is looked up as a key of section "EXTMODULE_USER" of the
//     server INI (s_iniGet, 128-byte buffer, mode 0); a missing key (status
//     2) means the name itself, a value read means that value, any other
//     status ends the try;
//  2. em_load with that name, and on success em_attach with it;
//  3. when em_attach fails after em_load succeeded, what was loaded is
//     unloaded again.
// Unbinding is em_detach, then em_unload whatever the detach answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvk::adm {

inline constexpr const char kModuleMapSection[] = "EXTMODULE_USER";
inline constexpr std::int16_t kModuleNameBuffer = 128;
inline constexpr std::int16_t kIniKeyMissing = 2;

// The name under which `name` is loaded on the session (step 1).
std::int16_t mappedModuleName(const char* name, std::uint16_t session, std::string& mapped);

// One try (steps 1 to 3). *module receives the id only on success.
std::int16_t loadAndAttach(const char* name, std::int16_t* module, std::uint16_t session);

struct BindResult {
    std::int16_t status = 0;         // 0 once a name was bound, else the first try's status
    std::int16_t module = 0;         // the id of the bound module
    std::size_t bound = 0;           // the index of the name that was bound
    std::vector<std::int16_t> tries; // the status of each try, in order
};

// Tries the names in order until one binds.
BindResult bindModule(const std::vector<std::string>& names, std::uint16_t session);

struct UnbindResult {
    std::int16_t detach = 0;
    std::int16_t unload = 0;
};

UnbindResult unbindModule(std::int16_t module, std::uint16_t session);

} // namespace zvk::adm
