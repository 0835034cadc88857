// The INI codec on arbitrary text: parsing never fails, every name it keeps
// is found again, and a rewrite for one change reads back as that change.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/ini_parse.h"

namespace {

namespace ini = zvk::ini;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A name or value the rewrite writes as it is and the parser reads back
// unchanged: letters and digits only (no blanks, "=", ";", "[" or "]").
std::string plainText(FuzzedDataProvider& in, std::size_t min)
{
    static constexpr char kChars[] = "abcAB09_";
    std::string out = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (char& c : out)
        c = kChars[static_cast<unsigned char>(c) % (sizeof kChars - 1)];
    while (out.size() < min)
        out += 'k';
    return out;
}

void checkDocument(const ini::Document& doc)
{
    for (const ini::Section& s : doc) {
        check(s.name.size() <= ini::kMaxName);
        // A repeated section is an entry of its own; a look-up finds the first.
        const ini::Section* first = ini::findSection(doc, s.name);
        check(first != nullptr && first <= &s && ini::sameName(first->name, s.name));
        for (const ini::Key& k : s.keys) {
            check(k.name.size() <= ini::kMaxName); // "=value" has an empty name
            check(ini::findKey(s, k.name) == &k);  // one entry per name in a section
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int change = in.ConsumeIntegralInRange<int>(0, 2); // set, remove key, remove section
    const std::string section = plainText(in, 0);
    const std::string key = plainText(in, 1);
    const std::string value = plainText(in, 0);
    const std::string text = in.ConsumeRemainingBytesAsString();

    checkDocument(ini::parse(text));

    const char* k = change == 2 ? nullptr : key.c_str();
    const char* v = change == 0 ? value.c_str() : nullptr;
    const auto rewritten = ini::rewrite(text, section, k, v);
    if (!rewritten) {
        check(change != 0); // only a removal can find nothing to do
        return 0;
    }
    const ini::Document after = ini::parse(*rewritten);
    checkDocument(after);
    const ini::Section* s = ini::findSection(after, section);
    if (change == 2) {
        check(s == nullptr);
    } else if (change == 1) {
        check(s == nullptr || ini::findKey(*s, key) == nullptr);
    } else {
        check(s != nullptr);
        const ini::Key* found = ini::findKey(*s, key);
        check(found != nullptr && found->value == value);
    }
    return 0;
}
