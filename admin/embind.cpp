/*
 * Binds an extension module on a session by trying names in order. Each name is mapped through the
 * server INI, then loaded, then attached, and a failed attach unloads what was loaded. bindModule
 * records every try's status and stops at the first success; unbindModule unloads even when the
 * detach failed.
 */
#include "admin/embind.h"

#include "zkadm32.h"

namespace zvk::adm {

std::int16_t mappedModuleName(const char* name, std::uint16_t session, std::string& mapped)
{
    if (!name)
        return S_INVNULL;
    char buffer[kModuleNameBuffer] = {};
    const std::int16_t status = s_iniGet(kModuleMapSection, name, buffer, kModuleNameBuffer, 0, session);
    // Status 2 means the key is absent, so the name is used unchanged; any other failure returns
    // with `mapped` untouched.
    if (status == kIniKeyMissing) {
        mapped = name;
        return S_OKAY;
    }
    if (status == S_OKAY)
        mapped = buffer;
    return status;
}

std::int16_t loadAndAttach(const char* name, std::int16_t* module, std::uint16_t session)
{
    std::string mapped;
    std::int16_t status = mappedModuleName(name, session, mapped);
    if (status != S_OKAY)
        return status;
    std::int16_t loaded = 0;
    status = em_load(mapped.c_str(), &loaded, session);
    if (status != S_OKAY)
        return status;
    std::int16_t attached = 0;
    status = em_attach(mapped.c_str(), &attached, session);
    if (status != S_OKAY) {
        // The unload's own status is dropped; the attach failure is what the try answers.
        em_unload(loaded, session);
        return status;
    }
    if (module)
        *module = attached;
    return S_OKAY;
}

BindResult bindModule(const std::vector<std::string>& names, std::uint16_t session)
{
    BindResult result;
    // An empty list of names answers S_NOEM with no tries.
    result.status = S_NOEM;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::int16_t id = 0;
        const std::int16_t status = loadAndAttach(names[i].c_str(), &id, session);
        result.tries.push_back(status);
        if (status == S_OKAY) {
            result.status = S_OKAY;
            result.module = id;
            result.bound = i;
            return result;
        }
    }
    // When all tries fail, the first try's status is reported: names failing with -5 then -7
    // answer -5.
    if (!result.tries.empty())
        result.status = result.tries.front();
    return result;
}

UnbindResult unbindModule(std::int16_t module, std::uint16_t session)
{
    UnbindResult result;
    result.detach = em_detach(module, session);
    result.unload = em_unload(module, session);
    return result;
}

} // namespace zvk::adm
