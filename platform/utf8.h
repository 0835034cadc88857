// Cutting a text that this system composed to a byte limit without
// splitting a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zvk::platform {

// The length of the longest prefix of `text` of at most `limit` bytes that
// ends on a character boundary: a cut never leaves the lead byte of a
// sequence without its continuation bytes.
constexpr std::size_t utf8PrefixLength(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// At most `limit` bytes of text, ending on a character boundary.
inline std::string utf8Prefix(std::string text, std::size_t limit)
{
    text.resize(utf8PrefixLength(text, limit));
    return text;
}

// Appends one character of the basic multilingual plane (below U+10000)
// as UTF-8: one, two or three bytes.
inline void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace zvk::platform
