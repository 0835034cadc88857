// The process-local environment, which takes precedence over the process
// environment. Entries are "NAME=value" strings with the name upper-cased.
// Callers serialise their changes of one name; the table itself is guarded
// by a lock, because every layer reads it through rm_getenv while an INI
// change may add to it. The cache of process values behind rm_getenv has a
// lock of its own.
#include <cctype>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/system.h"
#include "zkrm32.h"

namespace {

std::mutex& localEnvLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::vector<std::unique_ptr<std::string>>& localEnv()
{
    // Kept until the process ends, like the pointers it gives out.
    static auto* entries = new std::vector<std::unique_ptr<std::string>>();
    return *entries;
}

std::string upperName(const char* name, std::size_t length)
{
    std::string out(name, length);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view nameOf(const std::string& entry)
{
    const std::size_t eq = entry.find('=');
    return std::string_view(entry).substr(0, eq == std::string::npos ? entry.size() : eq);
}

struct ProcessValues {
    std::mutex lock;
    // Per name, every value seen (the last one current), so that a pointer
    // given out stays valid even after the process environment changes; a
    // value is added only when it differs from the current one.
    std::map<std::string, std::list<std::string>> values;
};

ProcessValues& processValues()
{
    static auto* values = new ProcessValues();
    return *values;
}

} // namespace

extern "C" {

ZVK_EXPORT void rm_putLocalEnv(const char* text)
{
    if (!text)
        return;
    try {
        const char* eq = std::strchr(text, '=');
        const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - text) : std::strlen(text);
        auto copy = std::make_unique<std::string>(upperName(text, nameLength) + (text + nameLength));
        const std::string_view name = nameOf(*copy);

        std::lock_guard guard(localEnvLock());
        auto& entries = localEnv();
        std::unique_ptr<std::string>* empty = nullptr;
        for (auto& entry : entries) {
            if (!entry) {
                if (!empty)
                    empty = &entry;
                continue;
            }
            if (nameOf(*entry) == name) {
                if (*entry != *copy)
                    entry = std::move(copy);
                return;
            }
        }
        if (empty)
            *empty = std::move(copy);
        else
            entries.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        // Out of memory: the entry is not put, as with any failed put.
    }
}

ZVK_EXPORT const char* rm_getLocalEnv(const char* name)
{
    if (!name)
        return nullptr;
    const std::size_t length = std::strlen(name);
    std::lock_guard guard(localEnvLock());
    for (const auto& entry : localEnv()) {
        if (!entry || entry->size() <= length || (*entry)[length] != '=')
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < length; ++i)
            same = static_cast<unsigned char>((*entry)[i]) == std::toupper(static_cast<unsigned char>(name[i]));
        if (same)
            return entry->c_str() + length + 1;
    }
    return nullptr;
}

ZVK_EXPORT const char* rm_getenv(const char* name)
{
    if (!name)
        return nullptr;
    if (const char* local = rm_getLocalEnv(name))
        return local;
    try {
        const auto value = zvk::platform::getEnv(name);
        if (!value)
            return nullptr;
        ProcessValues& pv = processValues();
        std::lock_guard<std::mutex> guard(pv.lock);
        std::list<std::string>& seen = pv.values[name];
        if (seen.empty() || seen.back() != *value)
            seen.push_back(*value);
        return seen.back().c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // extern "C"
