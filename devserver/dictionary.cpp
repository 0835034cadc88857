/*
 * Stores descriptor answers keyed by (kind, id) in a shared state guarded by a mutex, and serves
 * them as function 109 of "_qvrdm". set turns a PL_ITEM list into a byte block and hands it to
 * setRaw, which records the count and the block. install registers a handler that shares that
 * state, so entries added or replaced later are seen by later calls.
 */
#include "devserver/dictionary.h"

#include <cstring>

namespace zvk::dev {

DictionarySchema::DictionarySchema() : state_(std::make_shared<State>()) {}

void DictionarySchema::set(std::int16_t kind, std::int32_t id, const std::vector<PL_ITEM>& items)
{
    // The items are copied byte for byte in this machine's layout, so two items make 2 ×
    // sizeof(PL_ITEM) bytes. memcpy is skipped on an empty list because data() may then be null.
    std::vector<std::uint8_t> block(items.size() * sizeof(PL_ITEM));
    if (!items.empty())
        std::memcpy(block.data(), items.data(), block.size());
    // The item count is narrowed to short here.
    setRaw(kind, id, static_cast<std::int16_t>(items.size()), std::move(block));
}

void DictionarySchema::setRaw(std::int16_t kind, std::int32_t id, std::int16_t count, std::vector<std::uint8_t> block)
{
    std::lock_guard lock(state_->mutex);
    state_->entries[{kind, id}] = Entry{count, std::move(block)};
}

void DictionarySchema::install(RpcServer& server)
{
    // The handler keeps its own shared_ptr, so the state lives as long as the registered handler
    // does.
    std::shared_ptr<State> state = state_;
    server.on("_qvrdm", kFunction, [state](const Call& call, Reply& reply) {
        if (call.values.size() < 2) {
            reply.status = S_PARMEND;
            return;
        }
        // A value that is not an integer is read as 0.
        const auto kind = static_cast<std::int16_t>(call.values[0].integer().value_or(0));
        const auto id = static_cast<std::int32_t>(call.values[1].integer().value_or(0));
        Entry entry;
        {
            std::lock_guard lock(state->mutex);
            const auto it = state->entries.find({kind, id});
            if (it == state->entries.end()) {
                reply.result = kind == 2 ? S_INVREC : S_INVFLD;
                return;
            }
            // The entry is copied under the lock, so the reply is built after the lock is
            // released.
            entry = it->second;
        }
        reply.addShort(entry.count);
        reply.addBlock(entry.block);
    });
}

} // namespace zvk::dev
