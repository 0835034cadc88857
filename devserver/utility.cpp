/*
 * Serves functions 0 to 12 of "_qvuapi" with simulated utility tasks, one per session. Each call's
 * inputs are checked against a fixed shape. Functions 3 to 7 and 11 start a task. Functions 8 and
 * 12 report on it and advance it one step per call. Function 9 ends it. All handlers share one
 * State through a shared pointer, and its mutex guards the task table.
 */
#include "devserver/utility.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace zvk::dev {

namespace {

enum class Kind { Text, Short, UShort, Long, ULong };

// A value fits a kind only when it is not an array and has the kind's exact type. An integer kind
// also needs a decodable value, so a short sent without a value fails.
bool fits(const Value& v, Kind k)
{
    if (v.flags & PL_FLAG_ARRAY)
        return false;
    switch (k) {
    case Kind::Text:
        return v.type == PL_STRING;
    case Kind::Short:
        return v.type == PL_SHORT && v.integer().has_value();
    case Kind::UShort:
        return v.type == PL_USHORT && v.integer().has_value();
    case Kind::Long:
        return v.type == PL_LONG && v.integer().has_value();
    case Kind::ULong:
        return v.type == PL_ULONG && v.integer().has_value();
    }
    return false;
}

// An array value of `type` that is either without a value or ends with -1.
template <class T>
bool isTerminatedArray(const Value& v, int type)
{
    // An array without a value is accepted only when it carries no bytes. Otherwise the byte
    // length must be a whole number of elements and the last element must be -1.
    if (v.type != type || !(v.flags & PL_FLAG_ARRAY))
        return false;
    if (!v.hasValue())
        return v.bytes.empty();
    if (v.bytes.empty() || v.bytes.size() % sizeof(T) != 0)
        return false;
    T last{};
    std::memcpy(&last, v.bytes.data() + v.bytes.size() - sizeof(T), sizeof(T));
    return last == T(-1);
}

// The inputs are exactly the head's values, then (when `arrays`) the four
// terminated arrays.
bool shapeFits(const Values& in, std::initializer_list<Kind> head, bool arrays)
{
    // The count is checked first, so the indexing below stays in range.
    if (in.size() != head.size() + (arrays ? 4 : 0))
        return false;
    std::size_t i = 0;
    for (const Kind k : head)
        if (!fits(in[i++], k))
            return false;
    if (!arrays)
        return true;
    return isTerminatedArray<std::int16_t>(in[i], PL_SHORT) && isTerminatedArray<std::int16_t>(in[i + 1], PL_SHORT) &&
           isTerminatedArray<std::int32_t>(in[i + 2], PL_LONG) && isTerminatedArray<std::int32_t>(in[i + 3], PL_LONG);
}

std::uint16_t sessionAt(const Values& in, std::size_t i)
{
    // A missing integer counts as session 0. Larger values keep only their low 16 bits.
    return static_cast<std::uint16_t>(in[i].integer().value_or(0));
}

std::int16_t putULong(Reply& reply, std::uint32_t v) { return pl_put(reply.outputs, PL_ULONG, 0, &v, 0); }

std::vector<std::uint8_t> bytesOf(const std::string& s, bool terminated)
{
    std::vector<std::uint8_t> b(s.begin(), s.end());
    if (terminated)
        b.push_back(0);
    return b;
}

} // namespace

UtilityModule::UtilityModule(std::uint32_t steps) : state_(std::make_shared<State>())
{
    // Steps are at least 1, so the percentage of function 12 never divides by zero.
    state_->steps = std::max<std::uint32_t>(steps, 1);
}

void UtilityModule::install(RpcServer& server)
{
    std::shared_ptr<State> state = state_;
    // The shared pointer copied into each handler keeps the state alive for as long as the server
    // holds the handlers.
    for (std::int16_t function = 0; function <= 12; ++function)
        server.on("_qvuapi", function, [state](const Call& call, Reply& reply) { serve(*state, call, reply); });
}

void UtilityModule::serve(State& state, const Call& call, Reply& reply)
{
    const Values& in = call.values;
    const std::int16_t fn = call.function;
    using K = Kind;

    // The short operations.
    if (fn == 0 || fn == 1 || fn == 2 || fn == 10) {
        bool ok = false;
        switch (fn) {
        case 0:
            ok = shapeFits(in, {K::Text, K::Short, K::Long, K::Long, K::Text, K::UShort}, false);
            break;
        case 1:
            ok = shapeFits(in, {K::Text, K::Text, K::Text, K::UShort}, false);
            break;
        case 2:
            ok = shapeFits(in, {K::UShort, K::Text, K::Text}, false);
            break;
        default:
            ok = shapeFits(in, {K::UShort, K::Text, K::Text, K::Long}, false);
            break;
        }
        if (!ok) {
            // A bad shape answers S_INVPARM here, but S_DBRSYNTAX for task starts.
            reply.result = S_INVPARM;
            return;
        }
        // The database name is the first input of functions 0 and 1, and the second of 2 and 10.
        if (in[fn == 2 || fn == 10 ? 1 : 0].text().empty()) {
            reply.result = S_NODB;
            return;
        }
        // Function 10 returns the full report length, then at most `length` bytes of it. For
        // "converted a to b" (16 bytes) with length 5, the outputs are 16 and "conve". A length of
        // 0 or less gives a block without a value.
        if (fn == 10) {
            const std::string report = "converted " + in[1].text() + " to " + in[2].text();
            const std::int64_t length = *in[3].integer();
            reply.addLong(static_cast<std::int32_t>(report.size()));
            if (length > 0)
                reply.addBlock(bytesOf(report.substr(0, static_cast<std::size_t>(length)), false));
            else
                pl_put(reply.outputs, PL_BLOCK, PL_FLAG_NOVALUE, nullptr, 0);
        }
        return;
    }

    // Task starts.
    if ((fn >= 3 && fn <= 7) || fn == 11) {
        bool ok = false;
        if (fn == 4)
            ok = shapeFits(in, {K::Short, K::Text, K::Short, K::Long, K::Text, K::Text}, true);
        else if (fn == 11)
            ok = shapeFits(in, {K::Short, K::Text, K::Text, K::Long}, false);
        else
            ok = shapeFits(in, {K::Short, K::Text, K::Short, K::Long, K::Text}, true);
        if (!ok) {
            reply.result = S_DBRSYNTAX;
            return;
        }
        const std::string database = in[1].text();
        if (database.empty()) {
            reply.result = S_NODB;
            return;
        }
        const std::uint16_t session = sessionAt(in, 0);
        std::lock_guard lock(state.mutex);
        // A session holds at most one task. Another start answers S_DBRACTIVE until function 9
        // ends it.
        if (state.tasks.count(session)) {
            reply.result = S_DBRACTIVE;
            return;
        }
        if (state.tasks.size() >= kMaxTasks) {
            reply.result = S_DBRERROR;
            return;
        }
        state.tasks[session] = Task{fn, database, 0};
        return;
    }

    // Status of the session's task.
    if (fn == 8 || fn == 12) {
        if (!shapeFits(in, {K::UShort, K::ULong}, false)) {
            reply.result = S_INVPARM;
            return;
        }
        // The task is copied under the lock, so the reply is built after the lock is released.
        Task task;
        std::uint32_t steps = 0;
        {
            std::lock_guard lock(state.mutex);
            const auto it = state.tasks.find(sessionAt(in, 0));
            if (it == state.tasks.end()) {
                reply.result = S_DBRIDLE;
                return;
            }
            steps = state.steps;
            // Each status call advances the task one step, up to steps. With 3 steps, successive
            // calls see done as 1, 2, 3, 3.
            if (it->second.done < steps)
                ++it->second.done;
            task = it->second;
        }
        const std::int16_t progress = task.done < steps ? S_DBRACTIVE : S_OKAY;
        // The second input is how many steps the caller has already seen, capped at done, so only
        // newer steps are listed. With seen 1 and done 3, the lines are step 2 and step 3.
        const auto seen = static_cast<std::uint32_t>(std::min<std::int64_t>(*in[1].integer(), task.done));
        std::string lines;
        for (std::uint32_t step = seen + 1; step <= task.done; ++step)
            lines += "step " + std::to_string(step) + " of " + std::to_string(steps) + ": " + task.database + "\n";
        reply.addShort(task.function);
        putULong(reply, task.done);
        reply.addShort(progress);
        putULong(reply, steps);
        putULong(reply, task.done);
        reply.addBlock(bytesOf(task.database, true));
        reply.addBlock(bytesOf(lines, true));
        if (fn == 12)
            putULong(reply, static_cast<std::uint32_t>(std::uint64_t{task.done} * 100 / steps));
        reply.result = progress;
        return;
    }

    // End of the session's task.
    if (!shapeFits(in, {K::UShort}, false)) {
        reply.result = S_INVPARM;
        return;
    }
    std::lock_guard lock(state.mutex);
    const auto it = state.tasks.find(sessionAt(in, 0));
    if (it == state.tasks.end()) {
        reply.result = S_DBRIDLE;
        return;
    }
    // Ending before every step is done answers S_DBRABORT. The task is removed either way.
    reply.result = it->second.done < state.steps ? S_DBRABORT : S_OKAY;
    state.tasks.erase(it);
}

} // namespace zvk::dev
