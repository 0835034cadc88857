// Extension modules: load, attach, detach and unload a server module by
// name on a session (functions 2, 4, 5 and 3 of the system module), and call
// one of a module's functions with a parameter list.
#include <cstdint>

#include "common/callfront.h"
#include "zkadm32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kSystem = RPC_MODULE_SYSTEM;
constexpr int16_t kLoad = 2;
constexpr int16_t kUnload = 3;
constexpr int16_t kAttach = 4;
constexpr int16_t kDetach = 5;

// Load and attach answer the module id. It reaches the caller only when the
// call succeeded: a refusal that still carries a value leaves the id as it was.
int16_t moduleByName(int16_t function, const char* name, int16_t* module, uint16_t session)
{
    int16_t id = 0;
    const int16_t status = zvk::callChecked(kSystem, function, {"%s%hz", "%hd"}, name, session, &id);
    if (status == S_OKAY && module)
        *module = id;
    return status;
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t ZKAPI em_load(const char* name, int16_t* module, uint16_t session)
{
    return moduleByName(kLoad, name, module, session);
}

ZVK_EXPORT int16_t ZKAPI em_attach(const char* name, int16_t* module, uint16_t session)
{
    return moduleByName(kAttach, name, module, session);
}

ZVK_EXPORT int16_t ZKAPI em_unload(int16_t module, uint16_t session)
{
    return zvk::callChecked(kSystem, kUnload, {"%hd%hz", nullptr}, module, session);
}

ZVK_EXPORT int16_t ZKAPI em_detach(int16_t module, uint16_t session)
{
    return zvk::callChecked(kSystem, kDetach, {"%hd%hz", nullptr}, module, session);
}

ZVK_EXPORT int16_t ZKAPI em_call(int16_t module, int16_t function, PL_DATADESC* in, PL_DATADESC** out, int16_t* result,
                                 uint16_t session)
{
    RPC_DATA_ descriptor{nullptr, static_cast<int16_t>(session), 0, module, function};
    return rpc_call(&descriptor, in, out, result);
}

} // extern "C"
