// Cutting a text that this system composed to a byte limit without
// splitting a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <string>

namespace zvk::platform {

// At most `limit` bytes of text, ending on a character boundary.
inline std::string utf8Prefix(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

} // namespace zvk::platform
