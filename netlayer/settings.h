// connect.ini as the network layer reads it: where it is, its values and
// sections, the aliases it names, and the text helpers used on its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::ncp {

// connect.ini: its path, located once per process (nullopt when none).
const std::optional<std::string>& connectIniPath();

// Reads a value of connect.ini (at most 127 characters).
std::optional<std::string> iniValue(const char* section, const char* key);
std::optional<std::int32_t> iniNumber(const char* section, const char* key);
std::optional<bool> iniYesNo(const char* section, const char* key);
// Interpretation of a yes/no text.
bool yesNoValue(const char* text);
bool iniSectionExists(const char* section);
// Sections of connect.ini that name aliases (at most 1024 bytes of names).
std::vector<std::string> aliasSections();

// The encryption level an alias asks for (0: none).
int aliasEncryptionLevel(const char* section);

// Copies text that the layer composes into a buffer of `size` bytes,
// terminated, never cutting a UTF-8 sequence.
void copyText(char* out, std::size_t size, std::string_view text);
// Copies text that the layer only passes on (a name read from connect.ini,
// which may be in a single-byte code page) byte for byte, up to size - 1
// bytes, terminated.
void copyBytes(char* out, std::size_t size, const std::string& text);

// Case-insensitive comparison of two texts.
bool sameText(const char* a, const char* b);
// The names of a comma-separated list, blanks around each removed.
std::vector<std::string> splitList(const std::string& list);

// The section that names an alias: its text up to a colon.
std::string aliasSection(const char* alias);

} // namespace zvk::ncp
