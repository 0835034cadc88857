/*
 * Reads a catalogue file into memory and parses it line by line into a map from id to raw text.
 * format later expands the insert codes of one entry against caller-supplied strings. load settles
 * which file is read and parse settles what counts as a message. moduleFileName resolves a
 * dynamic-loader handle to its path through the link map.
 */
#include "platform/msgcatalog.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fs.h"

namespace zvk::platform {

namespace {

// A catalogue larger than this is not a message catalogue.
constexpr std::streamoff kMaxCatalogBytes = 16 * 1024 * 1024;

// The whole file is read at once; a size the stream cannot report (-1) or one above 16 MiB yields
// nothing rather than a partial text.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxCatalogBytes)
        return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(text.data(), size))
        return std::nullopt;
    return text;
}

// Accepts at most 16 characters. Hex needs "0x" plus at least one digit; decimal must start with a
// digit, so signs and blanks are refused. Trailing junk, overflow and values above 0xFFFFFFFF
// fail, so "0x1C" gives 28 and "12ab" is rejected.
bool parseId(std::string_view word, std::uint32_t& id)
{
    if (word.empty() || word.size() > 16)
        return false;
    const std::string s(word);
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (!hex && (s[0] < '0' || s[0] > '9'))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    id = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

MessageCatalog MessageCatalog::parse(std::string_view text)
{
    MessageCatalog cat;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string_view::npos)
            continue;
        std::uint32_t id = 0;
        if (!parseId(line.substr(0, blank), id))
            continue;
        const std::size_t start = line.find_first_not_of(" \t", blank);
        std::string_view body = start == std::string_view::npos ? std::string_view{} : line.substr(start);
        // emplace keeps the first text when an id repeats, so later duplicates are ignored; a line
        // with an id and only blanks after it stores an empty message.
        cat.messages_.emplace(id, std::string(body));
    }
    return cat;
}

std::optional<MessageCatalog> MessageCatalog::load(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::vector<std::string> candidates;
    // A slash or backslash anywhere makes the name a path in the system's backslash form. A bare
    // name tries the program's directory and then a path relative to the current directory. The
    // first readable file wins, even if it parses to an empty catalogue.
    if (name.find_first_of("/\\") != std::string_view::npos) {
        candidates.push_back(nativePath(name));
    } else {
        candidates.push_back(programDirectory() + "/" + std::string(name));
        candidates.push_back(std::string(name));
    }
    for (const std::string& path : candidates)
        if (auto text = readFile(path))
            return parse(*text);
    return std::nullopt;
}

std::optional<std::string> MessageCatalog::format(std::uint32_t id, const std::vector<const char*>& inserts) const
{
    const auto it = messages_.find(id);
    if (it == messages_.end())
        return std::nullopt;
    const std::string& t = it->second;
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%' || i + 1 == t.size()) {
            out += t[i];
            continue;
        }
        const char c = t[i + 1];
        // A lone '%' at the very end of the text, or one followed by any other character, is
        // copied unchanged.
        if (c == 'n') {
            out += '\n';
            ++i;
        } else if (c == '%') {
            out += '%';
            ++i;
        } else if (c >= '1' && c <= '9') {
            std::size_t j = i + 1;
            unsigned n = 0;
            // At most two digits are read after '%', so "%123" is insert 12 followed by a literal
            // '3'.
            while (j < t.size() && j < i + 3 && t[j] >= '0' && t[j] <= '9')
                n = n * 10 + static_cast<unsigned>(t[j++] - '0');
            // n is at least 1 because the first digit is 1 to 9. With three inserts, "%2" takes
            // inserts[1], while "%12" has no argument and is copied back as written.
            if (n <= inserts.size()) {
                if (const char* arg = inserts[n - 1])
                    out += arg;
            } else {
                out.append(t, i, j - i);
            }
            i = j - 1;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::optional<std::string> moduleFileName(void* handle)
{
    if (!handle)
        return std::nullopt;
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::nullopt;
    std::string name = map->l_name;
    // The main program's handle has an empty name in the link map, so its path comes from
    // programPath.
    if (name.empty())
        name = programPath(); // the main program's own handle
    if (name.size() > 260)
        name.resize(260);
    return name;
}

} // namespace zvk::platform
