#include "runtime/ini_parse.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace zvk::ini {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Names are file text in whatever code page the file was written: cut at
// the byte limit as they are.
std::string_view cutName(std::string_view name) { return name.substr(0, std::min(name.size(), kMaxName)); }

// The name as the index knows it: cut like any name, ASCII letters folded
// to lower case (the comparison of sameName).
std::string foldName(std::string_view name)
{
    std::string out(cutName(name));
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One line as the parser sees it: cut at the first line end or ";" (or a
// zero byte, which no C string reader would pass), trailing space removed.
std::string_view content(std::string_view line)
{
    const std::size_t cut = line.find_first_of(std::string_view("\n\r;\0", 4));
    if (cut != std::string_view::npos)
        line = line.substr(0, cut);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    return line;
}

enum class Kind { Other, Header, Key };

struct Line {
    Kind kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};

Line classify(std::string_view raw)
{
    Line out;
    const std::string_view text = content(raw);
    if (!text.empty() && text.front() == '[') {
        std::string_view name = text.substr(1);
        const std::size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        out.kind = Kind::Header;
        out.name = cutName(name);
        return out;
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return out;
    // "=value" is a key of an empty name.
    std::string_view name = text.substr(0, eq);
    while (!name.empty() && isBlank(name.back()))
        name.remove_suffix(1);
    std::string_view value = text.substr(eq + 1);
    while (!value.empty() && isBlank(value.front()))
        value.remove_prefix(1);
    out.kind = Kind::Key;
    out.name = cutName(name);
    out.value = value;
    return out;
}

// Splits text into lines without their "\n"; a final line end adds no
// empty line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Equal bytes need no folding: tolower is asked only where they differ.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] &&
            std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool sameName(std::string_view a, std::string_view b) { return equalNoCase(cutName(a), cutName(b)); }

Document parse(std::string_view text)
{
    // Keys are found through an index of their folded names, so that a
    // section of many keys is read in linear time: a search of the section
    // per line would make a few megabytes of hostile text take minutes.
    Document doc;
    std::unordered_map<std::string, std::size_t> keys; // of the last section
    for (std::string_view raw : splitLines(text)) {
        const Line line = classify(raw);
        if (line.kind == Kind::Header) {
            doc.push_back(Section{std::string(line.name), {}});
            keys.clear();
        } else if (line.kind == Kind::Key && !doc.empty()) {
            Section& s = doc.back();
            const auto [at, added] = keys.try_emplace(foldName(line.name), s.keys.size());
            if (added)
                s.keys.push_back(Key{std::string(line.name), std::string(line.value)});
            else
                s.keys[at->second].value = std::string(line.value);
        }
    }
    return doc;
}

const Section* findSection(const Document& doc, std::string_view name)
{
    for (const Section& s : doc)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const Key* findKey(const Section& section, std::string_view name)
{
    for (const Key& k : section.keys)
        if (sameName(k.name, name))
            return &k;
    return nullptr;
}

std::optional<std::string> rewrite(std::string_view text, std::string_view section, const char* key, const char* value)
{
    const std::vector<std::string_view> raw = splitLines(text);
    std::vector<std::string> out;
    out.reserve(raw.size() + 2);

    const bool setting = key && value;
    const std::string newLine = setting ? std::string(key) + "=" + value : std::string();
    bool inSection = false;
    bool inFirst = false; // inside the section's first occurrence, the one readers see
    bool sectionSeen = false;
    bool changed = false;
    bool setInFirst = false;
    std::size_t insertAt = 0; // after the first occurrence's last key line

    for (std::string_view r : raw) {
        std::string_view lineText = r;
        while (!lineText.empty() && (lineText.back() == '\r' || lineText.back() == '\n'))
            lineText.remove_suffix(1);
        const Line line = classify(lineText);
        if (line.kind == Kind::Header) {
            inSection = sameName(line.name, section);
            inFirst = inSection && !sectionSeen;
            sectionSeen = sectionSeen || inSection;
            if (inSection && !key) {
                changed = true;
                continue; // the section goes, header and all
            }
            out.emplace_back(lineText);
            if (inFirst)
                insertAt = out.size();
            continue;
        }
        if (inSection && !key) {
            continue;
        }
        if (inSection && line.kind == Kind::Key && sameName(line.name, key)) {
            changed = true;
            if (setting) {
                out.push_back(newLine);
                setInFirst = setInFirst || inFirst;
            }
            // value NULL: the key's line goes
            continue;
        }
        out.emplace_back(lineText);
        if (inFirst && line.kind == Kind::Key)
            insertAt = out.size();
    }

    // Readers see only a section's first occurrence: the key goes there when
    // that occurrence does not hold it yet.
    if (setting && !setInFirst) {
        if (sectionSeen) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
        } else {
            out.push_back("[" + std::string(section) + "]");
            out.push_back(newLine);
        }
        changed = true;
    }
    if (!changed)
        return std::nullopt;

    std::string result;
    for (const std::string& l : out) {
        result += l;
        result += "\r\n";
    }
    return result;
}

} // namespace zvk::ini
