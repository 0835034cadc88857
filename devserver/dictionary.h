// Dictionary descriptors served by the development server: function 109 of
// "_qvrdm", inputs [kind (short: 2 record type, 3 field), dictionary id
// (long), db handle (unsigned long)], answers result 0 with [item count
// (short), the descriptor's items as one block in this machine's layout].
// An id the schema does not hold gets -3 (S_INVREC) for a record type and
// -5 (S_INVFLD) otherwise. A test defines the schema, and can set a raw
// answer (any count and bytes) to play a server that sends a malformed
// descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "devserver/contract.h"

namespace zvk::dev {

class DictionarySchema {
public:
    static constexpr std::int16_t kFunction = 109;

    DictionarySchema();

    // Adds or replaces the descriptor of a record type (kind 2) or field (3).
    void set(std::int16_t kind, std::int32_t id, const std::vector<PL_ITEM>& items);
    // Answers (kind, id) with exactly this count and block.
    void setRaw(std::int16_t kind, std::int32_t id, std::int16_t count, std::vector<std::uint8_t> block);

    // Registers the function on the server; the schema may change later.
    void install(RpcServer& server);

private:
    struct Entry {
        std::int16_t count = 0;
        std::vector<std::uint8_t> block;
    };
    struct State {
        std::mutex mutex;
        std::map<std::pair<std::int16_t, std::int32_t>, Entry> entries;
    };
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
