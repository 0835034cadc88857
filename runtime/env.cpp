// The process-local environment, which takes precedence over the process
// environment. Entries are "NAME=value" strings with the name upper-cased.
// Callers serialise the local environment; the cache of process values
// behind rm_getenv has a lock of its own because every layer reads it.
#include <cctype>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.h"
#include "zkrm32.h"

namespace {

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
    const char* eq = std::strchr(text, '=');
    const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - text) : std::strlen(text);
    std::string copy = upperName(text, nameLength) + (text + nameLength);

    auto& entries = localEnv();
    const std::string_view name = nameOf(copy);
    std::unique_ptr<std::string>* empty = nullptr;
    for (auto& entry : entries) {
        if (!entry) {
            if (!empty)
                empty = &entry;
            continue;
        }
        if (nameOf(*entry) == name) {
            if (*entry != copy)
                entry = std::make_unique<std::string>(std::move(copy));
            return;
        }
    }
    if (empty)
        *empty = std::make_unique<std::string>(std::move(copy));
    else
        entries.push_back(std::make_unique<std::string>(std::move(copy)));
}

ZVK_EXPORT const char* rm_getLocalEnv(const char* name)
{
    if (!name)
        return nullptr;
    const std::string wanted = upperName(name, std::strlen(name));
    for (const auto& entry : localEnv()) {
        if (entry && entry->size() > wanted.size() && entry->compare(0, wanted.size(), wanted) == 0 &&
            (*entry)[wanted.size()] == '=')
            return entry->c_str() + wanted.size() + 1;
    }
    return nullptr;
}

ZVK_EXPORT const char* rm_getenv(const char* name)
{
    if (!name)
        return nullptr;
    if (const char* local = rm_getLocalEnv(name))
        return local;
    const auto value = zvk::platform::getEnv(name);
    if (!value)
        return nullptr;
    ProcessValues& pv = processValues();
    std::lock_guard<std::mutex> guard(pv.lock);
    std::list<std::string>& seen = pv.values[name];
    if (seen.empty() || seen.back() != *value)
        seen.push_back(*value);
    return seen.back().c_str();
}

} // extern "C"
