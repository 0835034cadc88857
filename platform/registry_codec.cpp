// The tree of HKEY_CURRENT_USER in memory and the text of its store file:
// pure functions over strings, no file or system call.
#include "platform/registry_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

namespace zvk::platform::registry {

namespace {

// --- Names without regard to case -----------------------------------------

// The lower-case form of one code point (every letter keeps the length of
// its UTF-8 form).
constexpr char32_t foldedLetter(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// The length of the unit at `i`: 2 for a two-byte UTF-8 sequence (whose
// letter folds), else 1 (ASCII, or any other byte, kept as it is).
std::size_t unitLength(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 ? 2 : 1;
}

// The folded form of the two-byte sequence at `p` (an overlong form stays
// as its bytes; every folded letter stays below U+0800: two bytes again).
std::uint16_t foldedPair(const char* p)
{
    const auto b0 = static_cast<unsigned char>(p[0]);
    const auto b1 = static_cast<unsigned char>(p[1]);
    const char32_t c = (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    if (c < 0x80)
        return static_cast<std::uint16_t>(b0 << 8 | b1);
    const char32_t f = foldedLetter(c);
    return static_cast<std::uint16_t>((0xC0 | (f >> 6)) << 8 | (0x80 | (f & 0x3F)));
}

bool isPrefixPath(std::string_view parent, std::string_view path)
{
    // path lies below parent (parent empty: everything lies below the root).
    if (parent.empty())
        return !path.empty();
    return path.size() > parent.size() && path[parent.size()] == '\\' &&
           sameName(parent, path.substr(0, parent.size()));
}

std::uint32_t checkPath(std::string_view path)
{
    if (path.empty())
        return kOk;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty())
            return kBadPath;
        if (segment.size() > kMaxKeySegment)
            return kInvalidParameter;
        if (end == std::string_view::npos)
            return kOk;
        start = end + 1;
    }
}

// --- Store file text -------------------------------------------------------
//
// The store file is UTF-8 text, one record per line, every line ended by
// "\n":
//
//   zvk-registry 1
//   key <path>
//   value <type> <data> <name>
//   ...
//
// The first line is the signature. A "key" line names a key by its whole
// path from the root (backslashes between segments; the root itself is
// never written); the "value" lines after it are that key's values in
// order. <type> is the value type in decimal (1 text, 2 text with
// variables, 3 bytes, 4 a 32-bit number, ...), <data> the value's bytes in
// lower-case hexadecimal (nothing for an empty value), <name> the value
// name (nothing for the key's unnamed value). In paths and names every byte
// below 0x21, 0x7F and "%" is written as "%" and two upper-case hexadecimal
// digits; every other byte (UTF-8 letters included) stands as it is. Keys
// appear in creation order, each ancestor before its descendants. Anything
// else (an unknown line, a duplicate key or value name, a bad escape, a
// missing final line break, an oversized name or value) makes the file
// corrupt.

constexpr std::string_view kSignature = "zvk-registry 1";

// Bytes a path or name writes as "%XX".
constexpr bool needsEscape(unsigned char b) { return b < 0x21 || b == 0x7F || b == '%'; }

// needsEscape as a table, for the encoder's byte loops.
struct EscapeTable {
    bool escaped[256] = {};
    constexpr EscapeTable()
    {
        for (unsigned b = 0; b < 256; ++b)
            escaped[b] = needsEscape(static_cast<unsigned char>(b));
    }
};
constexpr EscapeTable kEscape;

// The number of decimal digits of `v`.
std::size_t decimalDigits(std::uint32_t v)
{
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// The encoder works on eight bytes at a time, loaded as one little-endian
// word (byte i of the text in bits 8i..8i+7); elsewhere it goes byte by
// byte.
constexpr bool kWords = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// The high bit of every byte of `w` that is zero. Each byte is added to
// separately (its low seven bits plus 0x7F stay below 0x100): no carry
// crosses into the next byte, so every byte's answer is exact.
constexpr std::uint64_t zeroBytes(std::uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHigh; }

// The high bit of every byte of `w` that needsEscape: below 0x21 (its low
// seven bits plus 0x5F stay below 0x80, and its own high bit is clear),
// 0x7F or "%".
constexpr std::uint64_t escapedBytes(std::uint64_t w)
{
    const std::uint64_t below = ~(((w & kLow7) + kOnes * (0x80 - 0x21)) | w) & kHigh;
    return below | zeroBytes(w ^ (kOnes * 0x7F)) | zeroBytes(w ^ (kOnes * '%'));
}
static_assert(escapedBytes(0x2122257F20007E41u) == 0x0000808080800000u);

// The writers of the encoder: each puts its bytes at `p` and answers the
// end of what it wrote. The buffer has room for the whole text and eight
// bytes more (a word may be stored whole where fewer of its bytes count).
char* putText(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* putEscapedBytes(char* p, const char* s, std::size_t n)
{
    static const char upper[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (kEscape.escaped[b]) {
            p[0] = '%';
            p[1] = upper[b >> 4];
            p[2] = upper[b & 15];
            p += 3;
        } else {
            *p++ = s[i];
        }
    }
    return p;
}

// The last 1 to 7 bytes of a text as one word (the bytes past them zero).
std::uint64_t tailWord(const char* s, std::size_t n)
{
    if (n >= 4) {
        std::uint32_t front, back; // overlapping where n < 8: the same bytes twice
        std::memcpy(&front, s, 4);
        std::memcpy(&back, s + n - 4, 4);
        return front | (std::uint64_t{back} << (8 * (n - 4)));
    }
    const auto at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i); };
    return at(0) | at(n / 2) | at(n - 1);
}

// A run of eight bytes without escapes is stored as one word.
char* putEscaped(char* p, std::string_view s)
{
    if constexpr (!kWords)
        return putEscapedBytes(p, s.data(), s.size());
    const char* in = s.data();
    std::size_t n = s.size();
    for (; n >= 8; in += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, in, 8);
        if (escapedBytes(w) == 0) {
            std::memcpy(p, &w, 8);
            p += 8;
        } else {
            p = putEscapedBytes(p, in, 8);
        }
    }
    if (n == 0)
        return p;
    const std::uint64_t w = tailWord(in, n);
    if ((escapedBytes(w) & (kHigh >> (8 * (8 - n)))) != 0)
        return putEscapedBytes(p, in, n);
    std::memcpy(p, &w, 8);
    return p + n;
}

char* putDecimal(char* p, std::uint32_t v)
{
    char* end = p + decimalDigits(v);
    char* q = end;
    do {
        *--q = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// The two lower-case hexadecimal digits of every byte.
struct HexTable {
    char pairs[512] = {};
    constexpr HexTable()
    {
        constexpr char hex[] = "0123456789abcdef";
        for (unsigned b = 0; b < 256; ++b) {
            pairs[2 * b] = hex[b >> 4];
            pairs[2 * b + 1] = hex[b & 15];
        }
    }
};
constexpr HexTable kHex;

// Four bytes at a time: each byte spread into a 16-bit lane, its high
// nibble in the lane's first byte and its low one in the second, then
// every nibble made a digit at once ("0" added, and 39 more to those of 10
// and above, which adding 6 carries into bit 4); no sum leaves its byte.
char* putHex(char* p, const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    if constexpr (kWords) {
        for (; i + 4 <= size; i += 4, p += 8) {
            std::uint32_t four;
            std::memcpy(&four, data + i, 4);
            std::uint64_t t = four;
            t = (t | (t << 16)) & 0x0000FFFF0000FFFFu;
            t = (t | (t << 8)) & 0x00FF00FF00FF00FFu;
            const std::uint64_t nibbles = ((t >> 4) & 0x000F000F000F000Fu) | ((t & 0x000F000F000F000Fu) << 8);
            const std::uint64_t letters = ((nibbles + kOnes * 6) >> 4) & kOnes;
            const std::uint64_t digits = nibbles + kOnes * '0' + letters * ('a' - '0' - 10);
            std::memcpy(p, &digits, 8);
        }
    }
    for (; i < size; ++i, p += 2)
        std::memcpy(p, kHex.pairs + 2 * data[i], 2);
    return p;
}

int hexDigit(char c, bool upper)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char a = upper ? 'A' : 'a';
    if (c >= a && c <= a + 5)
        return c - a + 10;
    return -1;
}

// Reads an escaped path or name into `out`: false for a byte that must be
// escaped standing bare, or a bad escape. `canonical` becomes false when an
// escape stands for a byte that stands bare in what encode() writes.
bool unescape(std::string_view s, std::string& out, bool& canonical)
{
    out.clear();
    if (s.find('%') == std::string_view::npos) {
        for (const char c : s) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x21 || b == 0x7F)
                return false;
        }
        out.assign(s);
        return true;
    }
    out.reserve(s.size());
    std::size_t run = 0; // start of the bytes that stand as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x21 || b == 0x7F)
            return false;
        if (b != '%')
            continue;
        if (i + 2 >= s.size())
            return false;
        const int hi = hexDigit(s[i + 1], true);
        const int lo = hexDigit(s[i + 2], true);
        if (hi < 0 || lo < 0)
            return false;
        canonical = canonical && needsEscape(static_cast<unsigned char>(hi * 16 + lo));
        out.append(s.data() + run, i - run);
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    return true;
}

// Reads lower-case hexadecimal bytes into `out`.
bool unhex(std::string_view s, std::vector<std::uint8_t>& out)
{
    if (s.size() % 2 != 0 || s.size() / 2 > kMaxValueData)
        return false;
    out.resize(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(s[2 * i], false);
        const int lo = hexDigit(s[2 * i + 1], false);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::optional<std::uint32_t> decimal(std::string_view s)
{
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

} // namespace

namespace detail {

bool sameFoldedName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false; // folding keeps every letter's length
    // The folded forms are compared as they are made, unit by unit: ASCII
    // letters fold alone, two-byte sequences fold as one letter, any other
    // byte stands as it is. Where the two names split into units of
    // different lengths at the same place, their folded forms differ (a
    // folded lead byte never equals an ASCII byte or a lone continuation
    // byte, and a folded continuation byte never equals anything else).
    for (std::size_t i = 0; i < a.size();) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if ((ca | cb) < 0x80) {
            if (ca != cb && (ca | 0x20) != (cb | 0x20))
                return false;
            if (ca != cb && ((ca | 0x20) < 'a' || (ca | 0x20) > 'z'))
                return false;
            ++i;
            continue;
        }
        const std::size_t la = unitLength(a, i);
        if (la != unitLength(b, i))
            return false;
        if (la == 1) {
            if (ca != cb)
                return false;
        } else if (foldedPair(a.data() + i) != foldedPair(b.data() + i)) {
            return false;
        }
        i += la;
    }
    return true;
}

} // namespace detail

// --- Hive ------------------------------------------------------------------

Key* Hive::find(std::string_view path)
{
    for (Key& k : keys_)
        if (k.path.size() == path.size() && sameName(k.path, path)) // lengths first: no call for most
            return &k;
    return nullptr;
}

const Key* Hive::find(std::string_view path) const { return const_cast<Hive*>(this)->find(path); }

bool Hive::keyExists(std::string_view path) const { return path.empty() || find(path) != nullptr; }

std::uint32_t Hive::createKey(std::string_view path)
{
    // A key found has a valid path (every key's path was checked when it
    // was made): the checks are for a new one.
    if (path.empty() || find(path))
        return kOk;
    if (const std::uint32_t status = checkPath(path); status != kOk)
        return status;
    std::size_t end = 0;
    do {
        end = path.find('\\', end + (end ? 1 : 0));
        const std::string_view prefix = path.substr(0, end);
        if (!find(prefix))
            keys_.push_back(Key{std::string(prefix), {}, {}});
    } while (end != std::string_view::npos);
    return kOk;
}

std::uint32_t Hive::setValue(std::string_view path, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                             std::size_t size)
{
    if (name.size() > kMaxValueName || size > kMaxValueData || (size > 0 && !data))
        return kInvalidParameter;
    if (path.empty())
        return kInvalidParameter; // the root holds no values
    // A key found has a valid path (every key's path was checked when it
    // was made), so only a missing one goes through createKey's checks.
    Key* found = find(path);
    if (!found) {
        if (const std::uint32_t status = createKey(path); status != kOk)
            return status;
        found = find(path);
    }
    Key& key = *found;
    for (Value& v : key.values)
        if (v.name.size() == name.size() && sameName(v.name, name)) {
            if (v.type == type && v.data.size() == size &&
                (size == 0 || detail::sameBytes(reinterpret_cast<const char*>(v.data.data()),
                                                reinterpret_cast<const char*>(data), size)))
                return kOk; // the value as it is: its line stays as it was
            v.line = {};
            v.type = type;
            const std::less<const std::uint8_t*> before;
            if (size > 0 && !before(data, v.data.data()) && before(data, v.data.data() + v.data.size()))
                v.data = std::vector<std::uint8_t>(data, data + size); // the bytes lie in the old value
            else
                v.data.assign(data, data + size); // its buffer reused
            return kOk;
        }
    key.values.push_back(Value{std::string(name), type, std::vector<std::uint8_t>(data, data + size), {}});
    return kOk;
}

std::uint32_t Hive::queryValue(std::string_view path, std::string_view name, Value& out) const
{
    const Key* key = find(path);
    if (!key)
        return kNotFound;
    for (const Value& v : key->values)
        if (v.name.size() == name.size() && sameName(v.name, name)) {
            out = v;
            return kOk;
        }
    return kNotFound;
}

std::uint32_t Hive::deleteValue(std::string_view path, std::string_view name)
{
    Key* key = find(path);
    if (!key)
        return kNotFound;
    for (auto it = key->values.begin(); it != key->values.end(); ++it)
        if (it->name.size() == name.size() && sameName(it->name, name)) {
            key->values.erase(it);
            return kOk;
        }
    return kNotFound;
}

std::uint32_t Hive::deleteTree(std::string_view path)
{
    if (path.empty())
        return kInvalidParameter;
    if (!find(path))
        return kNotFound;
    const std::string whole(path);
    std::erase_if(keys_, [&](const Key& k) { return sameName(k.path, whole) || isPrefixPath(whole, k.path); });
    return kOk;
}

std::uint32_t Hive::subKeys(std::string_view path, std::vector<std::string>& names) const
{
    names.clear();
    if (!keyExists(path))
        return kNotFound;
    for (const Key& k : keys_) {
        if (!isPrefixPath(path, k.path))
            continue;
        std::string_view rest = std::string_view(k.path).substr(path.empty() ? 0 : path.size() + 1);
        rest = rest.substr(0, rest.find('\\'));
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || sameName(n, rest);
        if (!seen)
            names.emplace_back(rest);
    }
    return kOk;
}

std::uint32_t Hive::enumSubKey(std::string_view path, std::size_t index, std::string& name) const
{
    std::vector<std::string> names;
    if (const std::uint32_t status = subKeys(path, names); status != kOk)
        return status;
    if (index >= names.size())
        return kNoMoreItems;
    name = names[index];
    return kOk;
}

namespace {

// The line of a record that starts at `at` and ends at `end` in a text;
// none where the text is too long to name it.
TextLine lineOf(std::size_t at, std::size_t end)
{
    if (end > 0xFFFFFFFFu)
        return {};
    return {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)};
}

// The text of `keys`. Over a previous text (`Keys` not const), the lines
// that keys and values name in it are copied, runs of adjacent ones in one
// piece, and every key and value is given its line in the new text.
template <class Keys>
std::string encodeKeys(Keys& keys, std::string_view previous)
{
    constexpr bool kOver = !std::is_const_v<Keys>;
    // Written into a buffer of a size no text of this tree exceeds (every
    // name byte escaped, every type of ten digits), then copied into a
    // string of its exact size; small trees are written on the stack.
    std::size_t bound = kSignature.size() + 1 + 8;
    for (const Key& k : keys) {
        bound += 5 + 3 * k.path.size();
        for (const Value& v : k.values)
            bound += 19 + 2 * v.data.size() + 3 * v.name.size();
    }
    char small[4096];
    std::unique_ptr<char[]> large;
    char* const buffer = bound <= sizeof small ? small : (large = std::make_unique_for_overwrite<char[]>(bound)).get();
    char* p = putText(buffer, kSignature);
    *p++ = '\n';
    // The bytes of `previous` waiting to be copied at `p`.
    const char* runFrom = nullptr;
    std::size_t runSize = 0;
    const auto flush = [&] {
        if (runSize != 0) {
            p = putText(p, std::string_view(runFrom, runSize));
            runSize = 0;
        }
    };
    // Takes a line of `previous` (one that lies whole in it, as a line).
    const auto reuse = [&](const TextLine& line) {
        if (line.size == 0 || line.at > previous.size() || previous.size() - line.at < line.size ||
            previous[line.at + line.size - 1] != '\n')
            return false;
        const char* from = previous.data() + line.at;
        if (runSize != 0 && runFrom + runSize == from) {
            runSize += line.size;
        } else {
            flush();
            runFrom = from;
            runSize = line.size;
        }
        return true;
    };
    // Where the text written so far ends, with the bytes waiting.
    const auto end = [&] { return static_cast<std::size_t>(p - buffer) + runSize; };
    for (auto& k : keys) {
        const std::size_t keyAt = end();
        if (!kOver || !reuse(k.line)) {
            flush();
            p = putText(p, "key ");
            p = putEscaped(p, k.path);
            *p++ = '\n';
        }
        if constexpr (kOver)
            k.line = lineOf(keyAt, end());
        for (auto& v : k.values) {
            const std::size_t valueAt = end();
            if (!kOver || !reuse(v.line)) {
                flush();
                p = putText(p, "value ");
                p = putDecimal(p, v.type);
                *p++ = ' ';
                p = putHex(p, v.data.data(), v.data.size());
                *p++ = ' ';
                p = putEscaped(p, v.name);
                *p++ = '\n';
            }
            if constexpr (kOver)
                v.line = lineOf(valueAt, end());
        }
    }
    flush();
    return std::string(buffer, p);
}

} // namespace

std::string Hive::encode() const { return encodeKeys(keys_, {}); }

std::string Hive::encodeOver(std::string_view previous) { return encodeKeys(keys_, previous); }

std::optional<Hive> Hive::decode(std::string_view text)
{
    if (text.size() > kMaxStoreFile)
        return std::nullopt;
    const std::string_view whole = text;
    Hive hive;
    Key* current = nullptr;
    bool first = true;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt; // the last line has no line break
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (first) {
            if (line != kSignature)
                return std::nullopt;
            first = false;
            continue;
        }
        // The line's place, kept while it is written as encode() writes it.
        const TextLine at = lineOf(static_cast<std::size_t>(line.data() - whole.data()),
                                   static_cast<std::size_t>(line.data() - whole.data()) + nl + 1);
        bool canonical = true;
        if (line.starts_with("key ")) {
            std::string path;
            if (!unescape(line.substr(4), path, canonical) || path.empty() || checkPath(path) != kOk || hive.find(path))
                return std::nullopt;
            // Each ancestor comes before its descendants.
            const std::size_t cut = path.rfind('\\');
            if (cut != std::string::npos && !hive.find(std::string_view(path).substr(0, cut)))
                return std::nullopt;
            hive.keys_.push_back(Key{std::move(path), {}, canonical ? at : TextLine{}});
            current = &hive.keys_.back();
        } else if (line.starts_with("value ")) {
            if (!current)
                return std::nullopt;
            std::string_view rest = line.substr(6);
            const std::size_t s1 = rest.find(' ');
            if (s1 == std::string_view::npos)
                return std::nullopt;
            const std::optional<std::uint32_t> type = decimal(rest.substr(0, s1));
            rest.remove_prefix(s1 + 1);
            const std::size_t s2 = rest.find(' ');
            if (!type || s2 == std::string_view::npos)
                return std::nullopt;
            Value value;
            value.type = *type;
            if (!unhex(rest.substr(0, s2), value.data) || !unescape(rest.substr(s2 + 1), value.name, canonical) ||
                value.name.size() > kMaxValueName)
                return std::nullopt;
            for (const Value& v : current->values)
                if (sameName(v.name, value.name))
                    return std::nullopt;
            if (canonical)
                value.line = at;
            current->values.push_back(std::move(value));
        } else {
            return std::nullopt;
        }
    }
    if (first)
        return std::nullopt; // not even the signature
    return hive;
}

} // namespace zvk::platform::registry
