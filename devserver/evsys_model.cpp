/*
 * Plays an event-system server on the development RPC server. Each registered function decodes its
 * request frame, reads the session number, records the call, applies any fault set for that
 * function, then runs State::run and sends the reply frame. State holds what tests set through the
 * public methods (answers, stored messages, words, queued replies, faults) and what they read back
 * (events, calls), all behind one mutex. Functions 6, 7, 8 and 61 to 66 behave in fixed ways;
 * every other number from 6 to 66 answers from its reply queue.
 */
#include "devserver/evsys_model.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "rpcem/orvikrpc.h"
#include "rpcem/serial.h"
#include "rpcem/ucblob.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kInternalError = -1069; // S_INTERNALERR
// The result of a reply whose frame carries a server exception.
constexpr std::int16_t kServerException = 0x7FFF;

// A canned reply and result, handed out once, first in first out.
struct Queued {
    CRpcContainer reply;
    std::int16_t result = 0;
};

struct EvFault {
    // Status lets `successes` calls through, then answers `status` on every call. Exception and
    // Malformed apply on every call until cleared.
    enum Kind { Status, Exception, Malformed } kind = Status;
    int successes = 0; // calls that still succeed before the status
    std::int16_t status = 0;
    EvSysServerException exception;
};

} // namespace

struct EvSysModel::State {
    mutable std::mutex mutex;
    std::int16_t versioned = 0;
    std::int16_t plain = 0;
    std::int32_t version = kEvSysVersion;
    std::map<std::int32_t, RetMessage> answers;
    std::map<std::uint64_t, RetMessage> stored;
    // Ids are given from 1 upward.
    std::uint64_t nextId = 1;
    std::vector<std::uint64_t> rids;
    std::uint32_t count = 0;
    std::vector<EvSysWord> words;
    std::map<std::int16_t, std::deque<Queued>> replies;
    std::map<std::int16_t, EvFault> faults;
    std::vector<EvSysEvent> events;
    std::vector<EvSysCall> calls;

    // One call: the request read, the function run into `out`; the result.
    std::int16_t run(std::int16_t fn, std::uint16_t session, CRpcContainer& in, CRpcContainer& out);
};

namespace {

void putException(CRpcContainer& out, const EvSysServerException& ex)
{
    // The exception goes out as the GUID string, then kind, code, line, file and arguments, in
    // this order.
    ucVector<std::string> args(ex.arguments.begin(), ex.arguments.end());
    out.Put(std::string(kEvSysExceptionGuid)).Put(ex.kind).Put(ex.code).Put(ex.line).Put(ex.file).Put(args);
}

std::int16_t putBytes(PL_DATADESC* list, const std::vector<std::uint8_t>& bytes)
{
    return pl_put(list, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

} // namespace

std::int16_t EvSysModel::State::run(std::int16_t fn, std::uint16_t session, CRpcContainer& in, CRpcContainer& out)
{
    switch (fn) {
    // Answers the version set by setVersion.
    case 6:
        out.Put(version);
        return 0;
    case 7: {
        EvSysEvent e;
        e.session = session;
        ucVector<std::string> params;
        ucBLOBrpc data;
        // The fields are read in this fixed order. A misread throws CUsrvLiteEx, which the caller
        // turns into an internal error.
        in.Get(e.client).Get(e.code).Get(params).Get(data).Get(e.user).Get(e.host).Get(e.owner).Get(e.time);
        in.Get(e.line).Get(e.file).Get(e.language);
        e.params.assign(params.begin(), params.end());
        e.data.assign(data.Data(), data.Data() + data.Length());
        RetMessage answer;
        // The answer is the one set for the event's code, or a default message otherwise. Each
        // event gets a fresh id, and the answer is stored under it so function 8 can return it:
        // the first event gets id 1.
        if (const auto found = answers.find(e.code); found != answers.end())
            answer = found->second;
        answer.ID = nextId++;
        answer.Code = e.code;
        stored[answer.ID] = answer;
        events.push_back(std::move(e));
        ucsRetMess r(answer);
        out.Put(r);
        return 0;
    }
    case 8: {
        std::uint64_t id = 0;
        in.Get(id);
        const auto found = stored.find(id);
        // An unknown id gives result -1 and an empty reply body.
        if (found == stored.end())
            return -1;
        ucsRetMess r(found->second);
        out.Put(r);
        return 0;
    }
    case 61: {
        std::string text;
        in.Get(text);
        // Answers the rids and count set by setRids.
        ucVector<std::uint64_t> list(rids.begin(), rids.end());
        out.Put(list).Put(count);
        return 0;
    }
    case 62: {
        std::uint64_t prog = 0;
        std::string a, b;
        in.Get(prog).Get(a).Get(b);
        ucVector<thWords> list;
        for (const auto& w : words) {
            if (w.prog != prog)
                continue;
            // Words of the program are merged by original text: one entry per original, with one
            // element per translation, in word order.
            auto at = std::find_if(list.begin(), list.end(), [&](const thWords& t) { return t.Orig == w.orig; });
            if (at == list.end()) {
                list.emplace_back();
                at = list.end() - 1;
                at->Orig = w.orig;
                at->ProgID = w.prog;
            }
            thElemWord e;
            e.Word = w.translated;
            e.LangID = w.lang;
            at->Elems.push_back(e);
        }
        out.Put(list);
        return 0;
    }
    case 63: {
        std::string orig;
        in.Get(orig);
        ucVector<thWords> list;
        for (const auto& w : words) {
            if (w.orig != orig)
                continue;
            // Unlike function 62, each matching word makes its own entry.
            thWords t;
            t.Orig = w.orig;
            t.ProgID = w.prog;
            thElemWord e;
            e.Word = w.translated;
            e.LangID = w.lang;
            t.Elems.push_back(e);
            list.push_back(t);
        }
        out.Put(list);
        return 0;
    }
    case 64: {
        std::int32_t lang = 0;
        std::uint64_t prog = 0;
        std::string orig;
        in.Get(lang).Get(prog).Get(orig);
        // Falls back to the original text. When several words match, the last one wins.
        std::string answer = orig;
        for (const auto& w : words)
            if (w.lang == lang && w.prog == prog && w.orig == orig)
                answer = w.translated;
        out.Put(answer);
        return 0;
    }
    case 65:
    case 66: {
        thWords t;
        in.Get(t);
        std::int16_t answer = 0;
        const auto before = words.size();
        // Both functions first remove every word for this (program, original). Function 65 then
        // adds the sent elements and always answers 0. Function 66 answers 1 only when nothing was
        // removed.
        std::erase_if(words, [&](const EvSysWord& w) { return w.prog == t.ProgID && w.orig == t.Orig; });
        if (fn == 65) {
            for (const auto& e : t.Elems)
                words.push_back({e.LangID, t.ProgID, t.Orig, e.Word});
        } else if (before == words.size()) {
            answer = 1;
        }
        out.Put(answer);
        return 0;
    }
    default: {
        // An empty queue answers result 0 with an empty body.
        auto& queue = replies[fn];
        if (queue.empty())
            return 0;
        Queued q = std::move(queue.front());
        queue.pop_front();
        out = q.reply;
        return q.result;
    }
    }
}

EvSysModel::EvSysModel(RpcServer& rpc, EvSysNames names) : state_(std::make_shared<State>())
{
    // The serialisers are registered before any frame is read.
    RegisterEventRecordSerialisers();
    std::vector<std::int16_t> numbers;
    if (names == EvSysNames::Versioned || names == EvSysNames::Both)
        numbers.push_back(state_->versioned = rpc.addModule(kEvSysVersionedName));
    if (names == EvSysNames::Plain || names == EvSysNames::Both)
        numbers.push_back(state_->plain = rpc.addModule(kEvSysPlainName));
    for (const std::int16_t number : numbers) {
        // Every number from 6 to 66 is registered on each module. Both modules share one state, so
        // faults, events and calls are not kept per module.
        for (std::int16_t fn = 6; fn <= 66; ++fn) {
            rpc.on(number, fn, [state = state_, fn, number](const Call& call, Reply& reply) {
                CRpcSrv srv(call.inputs, reply.outputs);
                try {
                    srv.Recv();
                } catch (const CUsrvLiteEx& e) {
                    srv.Out().clear();
                    e.Save(srv.Out());
                    srv.Send();
                    reply.result = kInternalError;
                    return;
                }
                // The lock is held through run and send, so calls are handled one at a time.
                std::lock_guard lock(state->mutex);
                std::uint16_t session = 0;
                EvSysCall record;
                record.function = fn;
                record.module = number;
                try {
                    srv.In().Get(session);
                    record.session = session;
                    // values is the request left after the session number.
                    record.values = srv.In();
                } catch (const CUsrvLiteEx&) {
                    reply.result = kInternalError;
                    return;
                }
                // The call is recorded before faults are applied, so faulted calls also show up in
                // calls().
                state->calls.push_back(record);
                if (const auto f = state->faults.find(fn); f != state->faults.end()) {
                    EvFault& fault = f->second;
                    // The outputs are two bare char arrays with no frame, and the result is left
                    // as it was.
                    if (fault.kind == EvFault::Malformed) {
                        // Bytes that are no frame: a header with a wrong magic.
                        std::vector<std::uint8_t> header(20, 0xEE), body(7, 0x55);
                        putBytes(reply.outputs, header);
                        putBytes(reply.outputs, body);
                        return;
                    }
                    if (fault.kind == EvFault::Exception) {
                        putException(srv.Out(), fault.exception);
                        srv.Send();
                        reply.result = kServerException;
                        return;
                    }
                    // With failAfter(fn, 2, s), two calls run and every later call answers s.
                    if (fault.successes <= 0) {
                        reply.result = fault.status;
                        return;
                    }
                    --fault.successes;
                }
                try {
                    const std::int16_t result = state->run(fn, session, srv.In(), srv.Out());
                    srv.Send();
                    reply.result = result;
                } catch (const CUsrvLiteEx&) {
                    // A failure inside run discards partial outputs.
                    pl_reset(reply.outputs);
                    reply.result = kInternalError;
                }
            });
        }
    }
}

std::int16_t EvSysModel::versionedNumber() const { return state_->versioned; }
std::int16_t EvSysModel::plainNumber() const { return state_->plain; }

void EvSysModel::setVersion(std::int32_t version)
{
    std::lock_guard lock(state_->mutex);
    state_->version = version;
}

void EvSysModel::answerFor(std::int32_t code, const RetMessage& answer)
{
    std::lock_guard lock(state_->mutex);
    state_->answers[code] = answer;
}

void EvSysModel::storeMessage(std::uint64_t id, const RetMessage& message)
{
    std::lock_guard lock(state_->mutex);
    state_->stored[id] = message;
}

void EvSysModel::setRids(std::vector<std::uint64_t> rids, std::uint32_t count)
{
    std::lock_guard lock(state_->mutex);
    state_->rids = std::move(rids);
    state_->count = count;
}

void EvSysModel::addWord(const EvSysWord& word)
{
    std::lock_guard lock(state_->mutex);
    state_->words.push_back(word);
}

std::vector<EvSysWord> EvSysModel::words() const
{
    std::lock_guard lock(state_->mutex);
    return state_->words;
}

void EvSysModel::queueReply(std::int16_t function, const CRpcContainer& reply, std::int16_t result)
{
    std::lock_guard lock(state_->mutex);
    state_->replies[function].push_back({reply, result});
}

// Replaces any fault already set for this function.
void EvSysModel::failAfter(std::int16_t function, int successes, std::int16_t status)
{
    std::lock_guard lock(state_->mutex);
    EvFault f;
    f.kind = EvFault::Status;
    f.successes = successes;
    f.status = status;
    state_->faults[function] = f;
}

void EvSysModel::throwOn(std::int16_t function, const EvSysServerException& ex)
{
    std::lock_guard lock(state_->mutex);
    EvFault f;
    f.kind = EvFault::Exception;
    f.exception = ex;
    state_->faults[function] = f;
}

void EvSysModel::malformedOn(std::int16_t function)
{
    std::lock_guard lock(state_->mutex);
    EvFault f;
    f.kind = EvFault::Malformed;
    state_->faults[function] = f;
}

void EvSysModel::clearFaults()
{
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

std::vector<EvSysEvent> EvSysModel::events() const
{
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<EvSysCall> EvSysModel::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<EvSysCall> EvSysModel::calls(std::int16_t function) const
{
    std::vector<EvSysCall> out;
    // The copy is taken under the lock and filtered afterwards.
    for (auto& c : calls())
        if (c.function == function)
            out.push_back(std::move(c));
    return out;
}

} // namespace zvk::dev
