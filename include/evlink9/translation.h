// The translation cache of the event-system client and its file "TLang.xml":
// translated texts by (language, program, source text), with the record ids
// and the version that tell whether an entry is still fresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "evlink9/evlink9.h"

struct TransKey {
    std::uint64_t ProgID = 0;
    std::int32_t LangID = 0;
    std::string ValueRus; // the source text
    std::int32_t Ver = 0; // the cache version the entry was fetched at
};

// By LangID (signed), then ProgID (unsigned), then ValueRus byte by byte.
// Ver takes no part: keys that differ only in Ver are one key, and the map
// keeps the Ver of the entry inserted first.
struct TransKeyLess {
    bool operator()(const TransKey& a, const TransKey& b) const
    {
        if (a.LangID != b.LangID)
            return a.LangID < b.LangID;
        if (a.ProgID != b.ProgID)
            return a.ProgID < b.ProgID;
        return a.ValueRus < b.ValueRus;
    }
};

using TransMap = std::map<TransKey, std::string, TransKeyLess>;

class EVLINK9_API CTranslationCache {
public:
    TransMap translations;
    std::vector<std::uint64_t> rids;
    std::int32_t count = 0;
    std::int32_t version = 0;

    // Reads the file: version, count and ids are replaced, entries are added
    // to the map (an entry read for an existing key replaces its text). 1 when
    // the file was read, 0 when it is missing or not a translation file.
    int Load(const std::string& path);
    // Writes the whole cache in place of the file; 0 when it could not.
    int Save(const std::string& path) const;
    // The cache's document as Save writes it.
    std::string Document() const;

    // "TLang.xml" in the current directory.
    static std::string DefaultPath();
};
