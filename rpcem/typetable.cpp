// The type table: the tag and element size of each C++ type a container
// holds as a plain value, its lookups by type name and by tag, readable type
// names, and the start-up of the library when its deliverable is loaded.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>

#include "rpcem/internal.h"
#include "rpcem/rpccontainer.h"
#include "rpcem/valueform.h"

namespace {

// The type table, in its order: the first row of a type or tag is the one
// the maps find. The system's 32-bit `long` is int32_t here and its 16-bit
// characters char16_t; its `__int64` is int64_t, and the other 64-bit
// integer type of this platform shares its row's tag.
const RpcTypeRow kTypeTable[] = {
    {3, 1, &typeid(char)},
    {4, 1, &typeid(unsigned char)},
    {5, 2, &typeid(short)},
    {6, 2, &typeid(unsigned short)},
    {7, 4, &typeid(std::int32_t)},
    {8, 4, &typeid(std::uint32_t)},
    {11, 1, &typeid(bool)},
    {12, 4, &typeid(float)},
    {13, 8, &typeid(double)},
    {7, 4, &typeid(int)},
    {8, 4, &typeid(unsigned int)},
    {9, 8, &typeid(std::int64_t)},
    {10, 8, &typeid(std::uint64_t)},
    {9, 8, &typeid(long long)},
    {10, 8, &typeid(unsigned long long)},
    {19, 2, &typeid(char16_t)},
    {14, 16, &typeid(_GUID)},
    {15, 6, &typeid(DB_ADDR)},
    {16, 8, &typeid(TVal)},
    {17, 8, &typeid(TTDate)},
    {17, 8, &typeid(CTTDate)},
    {18, 8, &typeid(TNumTerr)},
    {18, 8, &typeid(CTNumTerr)},
    {20, 4, &typeid(UnitInfoFID)},
    {21, 4, &typeid(TTNacenkLink32)},
    {22, 4, &typeid(ValuteFID)},
    {23, 4, &typeid(ValuteViewTYPE)},
};

static_assert(sizeof(char16_t) == 2 && sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(double) == 8,
              "element sizes of the type table");

using NameMap = std::unordered_map<std::string, const RpcTypeRow*>;

const NameMap& nameMap()
{
    static const NameMap map = [] {
        NameMap m;
        for (const RpcTypeRow& row : kTypeTable) {
            const char* name = row.type->name();
            m.emplace(name[0] == '*' ? name + 1 : name, &row);
        }
        return m;
    }();
    return map;
}

} // namespace

std::span<const RpcTypeRow> rpcem_detail::TypeRows() { return kTypeTable; }

const RpcTypeRow* RpcFindTypeByName(const char* decoratedName)
{
    if (!decoratedName)
        return nullptr;
    if (decoratedName[0] == '*')
        ++decoratedName;
    const NameMap& m = nameMap();
    const auto it = m.find(decoratedName);
    return it == m.end() ? nullptr : it->second;
}

const RpcTypeRow* RpcFindTypeByTag(std::int32_t tag) { return rpcem_detail::rowOfTag(tag); }

std::string RpcReadableName(const std::type_info& type)
{
    const char* raw = type.name();
    if (raw[0] == '*')
        ++raw;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(raw);
}

void RpcLibraryStartUp()
{
    // Each of these is built once, on its first use; touching them here in
    // this order fixes the order of start-up and, reversed, of exit.
    rpcem_detail::MessageModuleName();
    nameMap();
    rpcem_detail::tagMap();
}

namespace {

// Start-up of the library when its deliverable is loaded. The serialiser
// registrations of the deliverable create the registry on their first
// call, whichever translation unit they sit in (structregistry.cpp). Every
// deliverable that holds this library has its own copy of all of this.
struct StartUp {
    StartUp() { RpcLibraryStartUp(); }
} g_startUp;

} // namespace
