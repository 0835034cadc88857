// The escaping of XML text: one writer for CXml and for the event buffer,
// which writes elements as CXml would without building a tree.
#pragma once

#include <string>
#include <string_view>

namespace zvk::xml {

// Appends `text` to `out` with "<", "&" and ">" escaped always, and the
// apostrophe and the double quote too in an attribute value.
inline void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += attribute ? "&apos;" : "'";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
}

} // namespace zvk::xml
