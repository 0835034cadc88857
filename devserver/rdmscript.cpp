/*
 * Builds reply values and scripts "_qvrdm" handlers from them. The Out functions produce OutValues
 * holding raw bytes, and putOutputs hands each one to pl_put. RdmScript::set stores the reply in a
 * mutex-guarded map and registers a handler that looks up the current entry at call time, so a
 * later set replaces the answer. clear erases the entry and registers an empty handler.
 */
#include "devserver/rdmscript.h"

#include <cstring>

namespace zvk::dev {

namespace {

// Copies v's bytes in this machine's layout; an int32 gives 4 bytes.
template <class T>
OutValue scalar(int type, T v)
{
    OutValue o;
    o.type = type;
    o.bytes.resize(sizeof v);
    std::memcpy(o.bytes.data(), &v, sizeof v);
    return o;
}

} // namespace

namespace Out {
OutValue shortValue(std::int16_t v) { return scalar(PL_SHORT, v); }
OutValue ushortValue(std::uint16_t v) { return scalar(PL_USHORT, v); }
OutValue longValue(std::int32_t v) { return scalar(PL_LONG, v); }
OutValue ulongValue(std::uint32_t v) { return scalar(PL_ULONG, v); }
OutValue uint64Value(std::uint64_t v) { return scalar(PL_UINT64, v); }
OutValue dbaddr(const DB_ADDR& a) { return scalar(PL_DBADDR, a); }
OutValue block(std::vector<std::uint8_t> bytes) { return OutValue{PL_BLOCK, PL_FLAG_ARRAY, std::move(bytes)}; }
OutValue text(const std::string& s) { return OutValue{PL_STRING, 0, {s.begin(), s.end()}}; }
OutValue noValue(int type) { return OutValue{type, PL_FLAG_NOVALUE, {}}; }
} // namespace Out

std::int16_t putOutputs(Reply& reply, const std::vector<OutValue>& outputs)
{
    for (const OutValue& o : outputs) {
        // PL_FLAG_COPY is added to every value with bytes; no-value entries are put with their own
        // flags and no data.
        const int flags = o.flags | PL_FLAG_COPY;
        std::int16_t status = S_OKAY;
        if (o.flags & PL_FLAG_NOVALUE) {
            status = pl_put(reply.outputs, o.type, o.flags, nullptr, 0);
        } else if (o.type == PL_STRING) {
            // Rebuilt as a std::string so pl_put gets a terminated string, with a length of 0.
            std::string s(o.bytes.begin(), o.bytes.end());
            status = pl_put(reply.outputs, PL_STRING, flags, s.c_str(), 0);
        } else if (o.type == PL_BLOCK) {
            // A block passes its length; an empty block passes null.
            status = pl_put(reply.outputs, PL_BLOCK, flags, o.bytes.empty() ? nullptr : o.bytes.data(),
                            static_cast<std::uint32_t>(o.bytes.size()));
        } else {
            status = pl_put(reply.outputs, o.type, flags, o.bytes.data(), 0);
        }
        // Stops at the first failing put and returns its status; values already put stay in the
        // reply.
        if (status != S_OKAY)
            return status;
    }
    return S_OKAY;
}

RdmScript::RdmScript(RpcServer& server) : server_(server), state_(std::make_shared<State>()) {}

void RdmScript::set(std::int16_t function, ScriptedReply reply)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->replies[function] = std::move(reply);
    }
    std::shared_ptr<State> state = state_;
    server_.on(RpcServer::kQvrdm, function, [state, function](const Call&, Reply& out) {
        ScriptedReply r;
        {
            std::lock_guard lock(state->mutex);
            const auto it = state->replies.find(function);
            if (it == state->replies.end()) {
                out.result = S_RPCINVFCN;
                return;
            }
            // The reply is copied under the lock and built after it is released, so a concurrent
            // set cannot change it mid-build; an entry already erased by clear answers
            // S_RPCINVFCN.
            r = it->second;
        }
        // The scripted result is set even when putting the outputs fails; that failure goes into
        // out.status.
        out.result = r.result;
        if (const std::int16_t put = putOutputs(out, r.outputs); put != S_OKAY)
            out.status = put;
    });
}

void RdmScript::clear(std::int16_t function)
{
    {
        std::lock_guard lock(state_->mutex);
        // Erased first, so a call still reaching the old handler finds no entry and answers
        // S_RPCINVFCN.
        state_->replies.erase(function);
    }
    server_.on(RpcServer::kQvrdm, function, {});
}

} // namespace zvk::dev
