// HKEY_CURRENT_USER in memory: a tree of keys with typed values (Hive), and
// the text codec of its store file (Hive::encode / Hive::decode). Pure: no
// file or system call, so it is fuzzed on its own. The file itself is
// platform/registry_store.h; platform/registry.h brings both.
//
// Results are the original platform's status numbers: 0 success, 2 key or
// value missing, 5 access denied, 87 invalid parameter, 161 bad path, 259
// no more items, 1015 the store is corrupt.
//
// Key paths are relative to the root and separated by backslashes
// ("Software\Orvik\Accounts\prog"); the empty path is the root. Key
// segments and value names are compared without regard to case (ASCII,
// Latin-1, Greek and Cyrillic letters); the first spelling is kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform::registry {

// Value types.
enum : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
};

// Status numbers.
enum : std::uint32_t {
    kOk = 0,
    kNotFound = 2,
    kAccessDenied = 5,
    kInvalidParameter = 87,
    kBadPath = 161,
    kNoMoreItems = 259,
    kCorrupt = 1015,
};

// Limits; longer names or values are refused (87), a store file holding
// them is corrupt.
inline constexpr std::size_t kMaxKeySegment = 255;
inline constexpr std::size_t kMaxValueName = 16383;
inline constexpr std::size_t kMaxValueData = 1u << 20;
inline constexpr std::size_t kMaxStoreFile = 64u << 20;

// Where a key's or value's line lies in the text the store last read the
// tree from or wrote it to (see Hive::encodeOver): bookkeeping of the
// codec, not part of the key or value (equality ignores it). Empty when
// there is none: the record is new or changed since, or its line there was
// not written as encode() writes it.
struct TextLine {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
};

struct Value {
    std::string name;
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
    TextLine line;

    bool operator==(const Value& o) const { return name == o.name && type == o.type && data == o.data; }
};

struct Key {
    std::string path;
    std::vector<Value> values; // in the order they were first set
    TextLine line;

    bool operator==(const Key& o) const { return path == o.path && values == o.values; }
};

namespace detail {

// sameName for names of the same length whose bytes differ.
bool sameFoldedName(std::string_view a, std::string_view b);

// True when the `n` bytes at `a` and `b` are equal; names and paths are
// short, and up to 32 bytes are compared in at most four pairs of loads,
// inline.
inline bool sameBytes(const char* a, const char* b, std::size_t n)
{
    if (n > 32)
        return std::memcmp(a, b, n) == 0;
    if (n > 16) { // the first sixteen and the last sixteen (overlapping)
        std::uint64_t a0, a1, a2, a3, b0, b1, b2, b3;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + 8, 8);
        std::memcpy(&b1, b + 8, 8);
        std::memcpy(&a2, a + n - 16, 8);
        std::memcpy(&b2, b + n - 16, 8);
        std::memcpy(&a3, a + n - 8, 8);
        std::memcpy(&b3, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3)) == 0;
    }
    if (n >= 8) {
        std::uint64_t a0, a1, b0, b1; // the first and the last eight (overlapping below 16)
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4) {
        std::uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace detail

// True when the two names are equal without regard to case (the same
// spelling is taken at once; folding keeps every letter's length).
inline bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (detail::sameBytes(a.data(), b.data(), a.size()) || detail::sameFoldedName(a, b));
}

class Hive {
public:
    // Keys in the order they were created; every ancestor of a key is a key
    // of its own (created with it).
    const std::vector<Key>& keys() const { return keys_; }

    bool keyExists(std::string_view path) const;
    // Creates the key and its missing ancestors. 0, or 161 for a path with
    // an empty segment, 87 for a segment that is too long.
    std::uint32_t createKey(std::string_view path);
    // Creates the key when missing, then sets the value (replacing one of
    // the same name in place).
    std::uint32_t setValue(std::string_view path, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                           std::size_t size);
    // 0 and the value, or 2.
    std::uint32_t queryValue(std::string_view path, std::string_view name, Value& out) const;
    // 0, or 2 when the key or the value is missing.
    std::uint32_t deleteValue(std::string_view path, std::string_view name);
    // Deletes the key with every key below it: 0, 2 when missing, 87 for
    // the root.
    std::uint32_t deleteTree(std::string_view path);
    // The names of the key's direct subkeys in creation order; 2 when the
    // key is missing.
    std::uint32_t subKeys(std::string_view path, std::vector<std::string>& names) const;
    // The name of the key's subkey number `index` (creation order): 0, 259
    // past the last one, or 2 when the key is missing.
    std::uint32_t enumSubKey(std::string_view path, std::size_t index, std::string& name) const;

    bool operator==(const Hive&) const = default;

    // The text form of the store file (see registry_codec.cpp).
    std::string encode() const;
    // The same text, made where it can from `previous`: the text the tree
    // was decoded from or last made by encodeOver, exactly (the store
    // keeps the two together). The lines of keys and values unchanged
    // since are copied from it instead of written again; afterwards the
    // tree's lines are those of the text answered.
    std::string encodeOver(std::string_view previous);
    // The tree of a store file, or nothing when the text is not exactly a
    // store file this codec writes.
    static std::optional<Hive> decode(std::string_view text);

private:
    Key* find(std::string_view path);
    const Key* find(std::string_view path) const;

    std::vector<Key> keys_;
};

} // namespace zvk::platform::registry
