// The INI codec: text in, sections out, and the line-by-line rewrite of a
// text for one change. Pure: no files, no allocation through the runtime,
// so that it can be tested and fuzzed on fixed bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::ini {

// Section and key names are kept to this many bytes, cut as they are (the
// file's code page is not known); longer names given for lookup are cut the
// same way.
constexpr std::size_t kMaxName = 127;

struct Key {
    std::string name;
    std::string value;
};

struct Section {
    std::string name;
    std::vector<Key> keys; // in file order
};

using Document = std::vector<Section>; // in file order

// ASCII case-insensitive comparison of whole texts.
bool equalNoCase(std::string_view a, std::string_view b);

// The same on names, each cut to kMaxName first.
bool sameName(std::string_view a, std::string_view b);

// Parsing rules: a line is cut at its first line feed, carriage return or
// ";", and white space at its end is removed. "[name]" opens a section (the
// text up to "]"); within a section "name = value" is a key (blanks before
// "=" and after it dropped; "=value" is a key of an empty name). Lines
// before the first section and all other lines are ignored. A key repeated
// in a section replaces the earlier value; a section that appears again is
// a section of its own, kept in file order.
Document parse(std::string_view text);

// The first section of that name.
const Section* findSection(const Document& doc, std::string_view name);
const Key* findKey(const Section& section, std::string_view name);

// The text after one change, every line ended with "\r\n": key given and
// value given: each line of the key in every occurrence of the section
// becomes "key=value", and when the section's first occurrence does not
// hold the key it is added after that occurrence's last key (or with a new
// section at the end); value NULL: the key's lines go; key NULL: every
// occurrence of the section goes (its header and every line up to the next
// header). Other lines are kept as they are. nullopt when a removal finds nothing to remove.
std::optional<std::string> rewrite(std::string_view text, std::string_view section, const char* key, const char* value);

} // namespace zvk::ini
