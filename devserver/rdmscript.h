// Scripted answers of "_qvrdm" for the data-manipulation tests: a table of
// replies, one per function number, that a test fills before it calls. A
// function with a scripted reply answers every call with it; one without
// answers as the server would have without the script (another handler, or
// "no such function"). What was received is read from the RpcServer's
// records.
//
//   RdmScript script(rpc);
//   script.set(73, {0, {Out::block({1, 2, 3})}});   // d_recread answers a block
//   script.set(15, {S_NOCR, {}});                   // d_crtype fails with -7
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "zvk_base.h"

namespace zvk::dev {

// One reply value: type, flags and the bytes in this machine's layout (an
// array's elements, a string's characters without the terminator, a
// block's bytes).
struct OutValue {
    int type = 0;
    int flags = 0;
    std::vector<std::uint8_t> bytes;
};

namespace Out {
OutValue shortValue(std::int16_t v);
OutValue ushortValue(std::uint16_t v);
OutValue longValue(std::int32_t v);
OutValue ulongValue(std::uint32_t v);
OutValue uint64Value(std::uint64_t v);
OutValue dbaddr(const DB_ADDR& a);
OutValue block(std::vector<std::uint8_t> bytes);
OutValue text(const std::string& s);
OutValue noValue(int type);
} // namespace Out

struct ScriptedReply {
    std::int16_t result = 0;
    std::vector<OutValue> outputs;
};

// Puts the values into a reply (copies).
std::int16_t putOutputs(Reply& reply, const std::vector<OutValue>& outputs);

class RdmScript {
public:
    explicit RdmScript(RpcServer& server);

    // Scripts (or replaces) the reply of a function of "_qvrdm".
    void set(std::int16_t function, ScriptedReply reply);
    // Removes the script of a function.
    void clear(std::int16_t function);

private:
    struct State {
        std::mutex mutex;
        std::map<std::int16_t, ScriptedReply> replies;
    };
    RpcServer& server_;
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
