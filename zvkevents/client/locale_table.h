// The table behind the interface language: locale names to Windows language
// identifiers.
#pragma once

#include <cstdint>
#include <string>

namespace evlink {

// The identifier of a locale name such as "ru_RU.UTF-8" or "en_GB@euro";
// 1033 for an empty name, "C" and "POSIX"; 0 when the language is not known.
std::uint16_t LanguageIdOfLocale(const std::string& locale);

} // namespace evlink
