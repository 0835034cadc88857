// Texts of the event-system client: the variant for the interface language
// (the Russian text serves as both the default and the 1087 variant), and
// printf-style formatting into a string.
#pragma once

#include <cstdio>
#include <string>

#include "evlink9/language.h"

namespace evlink {

inline std::string Lang(const char* russian, const char* english) { return SelectLangText(russian, russian, english); }

template <class... Args>
std::string Format(const std::string& pattern, Args... args)
{
    const int n = std::snprintf(nullptr, 0, pattern.c_str(), args...);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern.c_str(), args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace evlink
