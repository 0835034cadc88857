// connect.ini: where it is, the readers of its values, and the aliases it
// holds.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netlayer/settings.h"
#include "netlayer/transport.h"
#include "platform/fs.h"
#include "platform/utf8.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace zvk::ncp {

namespace {

// One byte of the 128 is kept for the terminator.
constexpr std::int16_t kValueSize = 128; // values: at most 127 characters
constexpr std::int16_t kSectionListSize = 1024;

// Candidate folders are tried in a fixed order: CONNPATH, the program's folder, the Windows
// folder, then the current folder. The first connect.ini that the trusted read accepts wins, and
// empty folder names or failed path builds are skipped.
std::optional<std::string> findConnectIni()
{
    std::vector<std::string> dirs;
    if (const char* env = rm_getenv("CONNPATH"); env && *env)
        dirs.emplace_back(env);
    dirs.push_back(platform::programDirectory());
    dirs.push_back(platform::windowsDirectory());
    dirs.push_back(platform::currentDirectory());
    for (const std::string& dir : dirs) {
        if (dir.empty())
            continue;
        char* path = ut_makePath(dir.c_str(), "connect", "ini", nullptr);
        if (!path)
            continue;
        std::string found(path);
        // The joined path is copied before the block from ut_makePath is freed.
        rm_freeMemory(path, nullptr);
        // A file another user could have planted or changed is passed over.
        // The file is read into the INI cache here, from the descriptor
        // whose owner and mode were checked; every value comes from that
        // copy.
        char probe[2] = {};
        // With null section and key the read only has to succeed. A two-byte probe is enough
        // because only the status is used.
        if (rm_iniGetTrusted(nullptr, nullptr, probe, sizeof probe, 0, found.c_str()) == 0)
            return found;
    }
    return std::nullopt;
}

// For example, "TCP" gives "TCP Configuration". Every caller in this file checks that transport is
// not null before calling it.
std::string configSection(const char* transport) { return std::string(transport) + " Configuration"; }

} // namespace

// The static is set up once even with several threads. A missing file is remembered as nullopt, so
// a connect.ini created later is not seen by this process.
const std::optional<std::string>& connectIniPath()
{
    // Found once, on first use (every value read asks for it).
    static const std::optional<std::string> path = findConnectIni();
    return path;
}

// Gives nullopt when there is no file, when section or key is null, or when the read reports
// failure.
std::optional<std::string> iniValue(const char* section, const char* key)
{
    const auto& file = connectIniPath();
    if (!file || !section || !key)
        return std::nullopt;
    char buffer[kValueSize] = {};
    if (rm_iniGetTrusted(section, key, buffer, kValueSize, 0, file->c_str()) != 0)
        return std::nullopt;
    return std::string(buffer);
}

// For example, "  -12x" gives -12 and "abc" gives 0. "99999999999" gives 2147483647.
std::optional<std::int32_t> iniNumber(const char* section, const char* key)
{
    const auto v = iniValue(section, key);
    if (!v)
        return std::nullopt;
    // atol of a 32-bit long: leading blanks, a sign, digits; a number out of
    // range is held at the nearest limit instead of wrapping.
    const long long n = std::strtoll(v->c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// Only the first character decides for a leading '0', so "0", "00" and "0x" are all false. "no",
// "off" and "false" in any case are false, and any other text, such as "yes" or "2", is true.
bool yesNoValue(const char* text)
{
    if (text[0] == '0')
        return false;
    return !(sameText(text, "no") || sameText(text, "off") || sameText(text, "false"));
}

std::optional<bool> iniYesNo(const char* section, const char* key)
{
    const auto v = iniValue(section, key);
    if (!v)
        return std::nullopt;
    return yesNoValue(v->c_str());
}

// A null key asks only whether the section itself is there.
bool iniSectionExists(const char* section)
{
    const auto& file = connectIniPath();
    if (!file || !section)
        return false;
    char buffer[kValueSize] = {};
    return rm_iniGetTrusted(section, nullptr, buffer, kValueSize, 0, file->c_str()) == 0;
}

// The read fills null-separated section names ending in an empty name. Passing one byte less than
// the buffer leaves a zero after them, and the loop also stops at the buffer's end. Any section
// whose name contains "configuration" in any case is left out, whatever else it is called.
std::vector<std::string> aliasSections()
{
    std::vector<std::string> out;
    const auto& file = connectIniPath();
    if (!file)
        return out;
    char buffer[kSectionListSize + 1] = {};
    if (rm_iniGetTrusted(nullptr, nullptr, buffer, kSectionListSize, 0, file->c_str()) != 0)
        return out;
    for (const char* p = buffer; p < buffer + kSectionListSize && *p; p += std::strlen(p) + 1) {
        std::string upper(p);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("CONFIGURATION") == std::string::npos)
            out.emplace_back(p);
    }
    return out;
}

// A missing Encryption key gives 1. Values 1 to 255 are kept, and anything else is 0 (off), so
// "300" and "-1" both turn encryption off.
int aliasEncryptionLevel(const char* section)
{
    const auto level = iniNumber(section, "Encryption");
    if (!level)
        return 1;
    return *level >= 1 && *level <= 255 ? *level : 0;
}

// The copy is cut at a whole UTF-8 sequence and the rest of the buffer is zeroed. For example,
// with size 4 and "a€" (1 + 3 bytes), only "a" fits in the 3 bytes of room.
void copyText(char* out, std::size_t size, std::string_view text)
{
    if (size == 0)
        return;
    const std::size_t n = platform::utf8PrefixLength(text, size - 1);
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, size - n);
}

// The copy is byte for byte, so a multi-byte character may be cut at size - 1.
void copyBytes(char* out, std::size_t size, const std::string& text)
{
    if (size == 0)
        return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, size - n);
}

// The texts are equal only if both end together, so "abc" against "ABCD" is false.
bool sameText(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Looping while start <= size also visits the piece after a trailing comma, which comes out empty
// and is dropped. So "TCP, ,NP," gives {"TCP", "NP"} and "" gives nothing.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        name.erase(0, name.find_first_not_of(" \t"));
        // For an all-blank piece, the text is already empty after the previous erase. Here npos +
        // 1 wraps to 0, so the erase is harmless.
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty())
            out.push_back(std::move(name));
        start = end + 1;
    }
    return out;
}

// "Sales:2" gives "Sales", and null gives "".
std::string aliasSection(const char* alias)
{
    std::string s(alias ? alias : "");
    if (const auto colon = s.find(':'); colon != std::string::npos)
        s.resize(colon);
    return s;
}

} // namespace zvk::ncp

using namespace zvk::ncp;

namespace {

// The output is cleared first, so a missing value or a failed copy gives 0 with a null string.
int giveString(const std::optional<std::string>& v, char** value)
{
    if (value)
        *value = nullptr;
    if (!v || !value)
        return 0;
    *value = static_cast<char*>(rm_getMem(0, nullptr, RM_MEM_STRDUP, v->c_str(), RM_TAG(RM_MOD_NCP_INI, __LINE__)));
    return *value ? 1 : 0;
}

// This reports 1 whenever the value exists, even with a null output, so a caller can just probe
// for the key.
int giveNumber(const std::optional<std::int32_t>& v, int32_t* value)
{
    if (!v)
        return 0;
    if (value)
        *value = *v;
    return 1;
}

int giveYesNo(const std::optional<bool>& v, int16_t* value)
{
    if (!v)
        return 0;
    if (value)
        *value = *v ? 1 : 0;
    return 1;
}

} // namespace

extern "C" {

ZVK_EXPORT int n_INIString(const char* section, const char* key, char** value)
{
    return giveString(iniValue(section, key), value);
}

ZVK_EXPORT int n_ININumber(const char* section, const char* key, int32_t* value)
{
    return giveNumber(iniNumber(section, key), value);
}

ZVK_EXPORT int n_INIYesNo(const char* section, const char* key, int16_t* value)
{
    return giveYesNo(iniYesNo(section, key), value);
}

// A null transport clears the output, just as a missing value does in giveString.
ZVK_EXPORT int n_INIConfigString(const char* transport, const char* key, char** value)
{
    if (!transport) {
        if (value)
            *value = nullptr;
        return 0;
    }
    return giveString(iniValue(configSection(transport).c_str(), key), value);
}

ZVK_EXPORT int n_INIConfigNumber(const char* transport, const char* key, int32_t* value)
{
    return transport ? giveNumber(iniNumber(configSection(transport).c_str(), key), value) : 0;
}

ZVK_EXPORT int n_INIConfigYesNo(const char* transport, const char* key, int16_t* value)
{
    return transport ? giveYesNo(iniYesNo(configSection(transport).c_str(), key), value) : 0;
}

ZVK_EXPORT int n_INIConfigExists(const char* transport)
{
    return transport && iniSectionExists(configSection(transport).c_str()) ? 1 : 0;
}

// This always succeeds, and the count is 0 when no connect.ini was found.
ZVK_EXPORT int16_t n_getNumAliases(uint32_t* count)
{
    if (count)
        *count = static_cast<uint32_t>(aliasSections().size());
    return S_OKAY;
}

// The sections are read again on every call, so the index refers to the listing as it is now.
ZVK_EXPORT int16_t n_getAliasData(uint32_t index, ALIAS_INFO* info)
{
    const std::vector<std::string> aliases = aliasSections();
    if (!info || index >= aliases.size())
        return S_NINTERR;
    const std::string& alias = aliases[index];
    copyBytes(info->name, sizeof info->name, alias);

    // 32 bytes holds the longest text, "Encryption: 255".
    char text[32];
    if (const int level = aliasEncryptionLevel(alias.c_str()))
        std::snprintf(text, sizeof text, "Encryption: %d", level);
    else
        std::snprintf(text, sizeof text, "Encryption: off");
    copyText(info->encryption, sizeof info->encryption, text);

    // One entry per transport named in "Protocol", in the order named; a
    // transport named twice is listed once, so the record never needs more
    // than one entry per transport.
    std::vector<const TransportFacts*> listed;
    // For Protocol "np, Pipes, tcp", both "np" and "Pipes" match the named-pipe transport, which
    // is listed once at its first place. If one name matches several transports, they are added in
    // transportFacts order.
    if (const auto protocols = iniValue(alias.c_str(), "Protocol")) {
        for (const std::string& name : splitList(*protocols)) {
            for (const TransportFacts& t : transportFacts()) {
                const bool match = std::any_of(t.names.begin(), t.names.end(),
                                               [&](const char* n) { return sameText(n, name.c_str()); });
                if (match && std::find(listed.begin(), listed.end(), &t) == listed.end())
                    listed.push_back(&t);
            }
        }
    }
    info->count = static_cast<uint16_t>(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ALIAS_PROTOCOL& e = info->entries[i];
        copyText(e.protocol, sizeof e.protocol, std::string("Protocol: ") + listed[i]->displayName);
        // Zeroing first leaves an empty description for a transport that has no describe.
        std::memset(e.description, 0, sizeof e.description);
        if (listed[i]->ops->describe)
            listed[i]->ops->describe(alias.c_str(), e.description);
    }
    return S_OKAY;
}

} // extern "C"
