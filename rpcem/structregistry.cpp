// The struct registry: the save and load functions of custom structs by
// type name, the per-type caches in front of it, and its cleaner at exit.
#include <atomic>
#include <mutex>
#include <string>

#include "rpcem/rpccontainer.h"

namespace {

CustomStructMap* g_customStructMap = nullptr;
// Moves on with every change of the registry (see RegistryGeneration).
std::atomic<std::uint64_t> g_registryChanges{1};
// Guards the registry's map and the filling of the per-type caches. Both
// are constant-initialised, so registrations of other translation units may
// use them during static initialisation.
constinit std::mutex g_registryMutex;

// Whether `type` is one whose typed put and get skip the registry while
// g_plainTypeSerialisers is clear (rpcem_detail::kPlainType).
bool isPlainType(const std::type_info& type)
{
    static const std::type_info* const kPlain[] = {
        &typeid(char),      &typeid(unsigned char),      &typeid(short),       &typeid(unsigned short),
        &typeid(int),       &typeid(unsigned int),       &typeid(long),        &typeid(unsigned long),
        &typeid(long long), &typeid(unsigned long long), &typeid(bool),        &typeid(float),
        &typeid(double),    &typeid(char16_t),           &typeid(std::string), &typeid(std::u16string)};
    for (const std::type_info* t : kPlain)
        if (*t == type)
            return true;
    return false;
}

void registryChanged() { g_registryChanges.fetch_add(1); }

CustomStructMap& registryLocked()
{
    if (!g_customStructMap)
        g_customStructMap = new CustomStructMap;
    return *g_customStructMap;
}

const CCustomStructDescr* findLocked(const std::type_info& type)
{
    if (!g_customStructMap || g_customStructMap->empty())
        return nullptr;
    const auto it = g_customStructMap->find(RpcReadableName(type));
    return it == g_customStructMap->end() ? nullptr : &it->second;
}

} // namespace

std::atomic<bool> rpcem_detail::g_plainTypeSerialisers{false};

CustomStructMap*& CustomStructMapPointer() { return g_customStructMap; }

CustomStructMap& GetCustomStructMap()
{
    const std::lock_guard lock(g_registryMutex);
    CustomStructMap& map = registryLocked();
    // The caller may change the registry through the reference, and put in
    // a serialiser for any type.
    rpcem_detail::g_plainTypeSerialisers.store(true);
    registryChanged();
    return map;
}

std::uint64_t rpcem_detail::RegistryGeneration() { return g_customStructMap ? g_registryChanges.load() : 0; }

namespace {

// Fills a type's cache entry under the registry's lock: kept out of the
// fast path of Find, which then saves no registers and makes no call.
[[gnu::noinline]] const CCustomStructDescr* fillRegistryCache(rpcem_detail::RegistryCache& cache,
                                                              const std::type_info& type)
{
    auto& seen = cache.seen;
    auto& entry = cache.entry;
    const std::lock_guard lock(g_registryMutex);
    // The generation read under the lock belongs to the entry found under it.
    const std::uint64_t current = rpcem_detail::RegistryGeneration();
    const CCustomStructDescr* found = current ? findLocked(type) : nullptr;
    seen.store(0);
    entry.store(found);
    seen.store(current);
    return found;
}

} // namespace

const CCustomStructDescr* rpcem_detail::RegistryCache::Find(const std::type_info& type)
{
    // RegistryGeneration, read here directly.
    if (!g_customStructMap)
        return nullptr;
    const std::uint64_t generation = g_registryChanges.load();
    if (seen.load() == generation) {
        const CCustomStructDescr* e = entry.load();
        if (seen.load() == generation)
            return e;
    }
    return fillRegistryCache(*this, type);
}

const CCustomStructDescr* FindCustomStruct(const std::type_info& type)
{
    const std::lock_guard lock(g_registryMutex);
    return findLocked(type);
}

bool CCustomStructDescr::Register(const CCustomStructDescr& descr)
{
    std::string name = RpcReadableName(*descr.type);
    const std::lock_guard lock(g_registryMutex);
    // Set before the entry is in: a typed put that sees the entry's
    // generation also sees the flag.
    if (isPlainType(*descr.type))
        rpcem_detail::g_plainTypeSerialisers.store(true);
    const bool inserted = registryLocked().emplace(std::move(name), descr).second;
    registryChanged();
    return inserted;
}

void CCustomStructDescr::Unregister(const CCustomStructDescr& descr)
{
    const std::string name = RpcReadableName(*descr.type);
    const std::lock_guard lock(g_registryMutex);
    if (!g_customStructMap)
        return;
    const auto it = g_customStructMap->find(name);
    if (it != g_customStructMap->end() && it->second.save == descr.save && it->second.load == descr.load) {
        g_customStructMap->erase(it);
        registryChanged();
    }
}

CRpcCustomSerial::CRpcCustomSerial(const std::type_info& type, RpcSaveFn save, RpcLoadFn load)
    : descr_{&type, save, load}
{
    registered_ = CCustomStructDescr::Register(descr_) ? 1 : 0;
}

CRpcCustomSerial::~CRpcCustomSerial()
{
    if (registered_) {
        registered_ = 0;
        CCustomStructDescr::Unregister(descr_);
    }
}

namespace {

// Registrations in other translation units create the registry on their
// first call. The cleaner deletes it at exit; registrations destroyed after
// it find no registry and do nothing.
CCleaner<CustomStructMap> g_registryCleaner(&g_customStructMap);

} // namespace
