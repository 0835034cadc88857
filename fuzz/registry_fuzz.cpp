// The registry store's text codec on arbitrary bytes: decoding never fails
// badly, and a decoded tree encodes into text that decodes to the same tree
// and encodes to the same text again, also when made over the text read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace reg = zvk::platform::registry;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<reg::Hive> hive = reg::Hive::decode(text);
    if (!hive)
        return 0;
    const std::string again = hive->encode();
    const std::optional<reg::Hive> back = reg::Hive::decode(again);
    if (!back || !(*back == *hive) || back->encode() != again)
        std::abort();
    // Made over the text it was decoded from, the text is the same: lines
    // that encode() would write otherwise are not copied.
    reg::Hive over = *hive;
    if (over.encodeOver(text) != again || over.encodeOver(again) != again)
        std::abort();
    // Every key listed is found again, with its values.
    for (const reg::Key& k : hive->keys()) {
        if (!hive->keyExists(k.path))
            std::abort();
        for (const reg::Value& v : k.values) {
            reg::Value found;
            if (hive->queryValue(k.path, v.name, found) != reg::kOk || !(found == v))
                std::abort();
        }
        std::vector<std::string> names;
        if (hive->subKeys(k.path, names) != reg::kOk)
            std::abort();
    }
    return 0;
}
