// The database server's RPC contract, served over the development server.
//
// RpcServer installs itself as a DevServer's handler. Each data body is a
// parameter list in the wire form the handshake announced (system type 148:
// native, anything else: XDR):
//   request: [module id (short), function number (short), inputs...]
//   reply:   [status (short), function result (short), outputs...]
// The reply is coded in the same form. Outputs are sent only with status 0.
//
// Dispatch, in this order:
//  - a body of at least four bytes whose first four bytes are 0 is a ping
//    packet (it reads as an empty list with bytes after it): echoed unchanged;
//  - a body that does not decode into [short, short, ...]: status -4000
//    (S_DPLINTERR), the connection stays open;
//  - a result queued for (module, function) answers (queueResults());
//  - a handler registered for (module, function) runs; registered handlers
//    take precedence over the built-in functions of module 0;
//  - module 0 built in: 0 login, 1 logout, 2 and 4 module look-up by name,
//    5 and 3 release;
//  - anything else: status -5002 (S_RPCINVFCN), the function did not run.
//
// Module 0, with the session number as the last input where the client
// sends one:
//  0 login   inputs [user, password, proposed session (short), computer,
//            adapter block, adapter count, Windows user, program, client
//            information]; reply: result and one output, the session number
//            (short). By default it confirms the proposed number; see
//            LoginAnswer. An accepted login makes that number the
//            connection's session (Call::session).
//  1 logout  inputs [session]; result 0, the connection's session cleared.
//  2 load    inputs [module name, session]; result 0 and one output, the
//            module number (short); unknown name: -1025 (S_NOEM), no output.
//  4 attach  same inputs and answer as 2.
//  5, 3      detach and unload: inputs [module number (short), session];
//            result 0, counted per module (releases()).
// Each of 2, 3, 4 and 5 is recorded with the connection's session
// (moduleEvents()).
// Known names: "_qvrdm" (number 1), "_qvuapi" (number 2) and every module
// added with addModule() or named in on(name, ...). Numbers are positive
// and never 0x7FFF or 0x7FFD, which clients use as symbolic ids.
//
// Thread-safe: handlers of different connections run concurrently, each on
// its connection's thread. A handler that throws ends its connection
// without a reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/devserver.h"
#include "zkrm32.h"

namespace zvk::dev {

// One decoded item, as plain values.
struct Value {
    int type = 0;                     // PL_SHORT, PL_STRING, ...
    int flags = 0;                    // item flags as sent (1 array, 4 no value, ...)
    std::vector<std::uint8_t> bytes;  // the value as it lies in memory (host order); empty without a value
    std::vector<PL_ITEM> descriptors; // a structure's descriptors, else empty

    bool hasValue() const { return !(flags & PL_FLAG_NOVALUE); }
    // A single integer of types 1 to 9, 17 or 18 (sign-extended by type).
    std::optional<std::int64_t> integer() const;
    // A string (type 13) or char array without its terminator.
    std::string text() const;
};

// Turns every item of `list` from its cursor to the end into values; the
// cursor is left where it was.
std::vector<Value> valuesOf(PL_DATADESC* list);

// The bytes of the item at the list's cursor as Value::bytes holds them,
// read where they lie (a single value's are copied into `scratch`); the
// cursor moves to the next item. Empty at the end of the list.
std::span<const std::uint8_t> nextValueBytes(PL_DATADESC* list, std::uint8_t (&scratch)[16]);

// One request as it reached the contract.
struct Request {
    std::uint64_t connection = 0;
    bool ping = false;             // a ping packet, echoed
    std::int16_t decodeStatus = 0; // 0, or why the body was refused (-4000, -5005, -1065, ...)
    std::int16_t module = 0;
    std::int16_t function = 0;
    std::optional<std::uint16_t> session; // the connection's session when it logged in
    std::vector<Value> inputs;
};

// The inputs of a call as plain values, decoded from the inputs list on
// first use, so that a handler that never reads them costs nothing. They
// show the inputs as the call received them (from the first input, wherever
// the list's cursor stands); a handler that changes the list itself reads
// them first. A copy holds values of its own and outlives the list.
class Values {
public:
    Values() = default;
    explicit Values(PL_DATADESC* list) : list_(list), first_(list ? list->cursor : nullptr) {}
    Values(std::vector<Value> values) : decoded_(true), values_(std::move(values)) {}
    Values(const Values& other) : decoded_(true), values_(other.get()) {}
    Values(Values&&) = default;
    Values& operator=(Values&&) = default;
    Values& operator=(const Values& other)
    {
        if (this != &other) {
            values_ = other.get();
            decoded_ = true;
            list_ = nullptr;
            first_ = nullptr;
        }
        return *this;
    }

    const std::vector<Value>& get() const;
    operator const std::vector<Value>&() const { return get(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const Value& operator[](std::size_t i) const { return get()[i]; }
    const Value& at(std::size_t i) const { return get().at(i); }
    std::vector<Value>::const_iterator begin() const { return get().begin(); }
    std::vector<Value>::const_iterator end() const { return get().end(); }

private:
    PL_DATADESC* list_ = nullptr;
    PL_NODE* first_ = nullptr;
    mutable bool decoded_ = false;
    mutable std::vector<Value> values_;
};

// What a handler sees.
struct Call {
    std::uint64_t connection = 0;
    std::uint8_t systemType = 0; // announced in the handshake (148: native form)
    bool native = false;
    std::int16_t module = 0;
    std::int16_t function = 0;
    std::optional<std::uint16_t> session;
    PL_DATADESC* inputs = nullptr; // the decoded inputs only, cursor on the first
    Values values;                 // the same inputs as plain values
};

// What a handler answers. `outputs` is an empty list owned by the server;
// values put into it must be copies (PL_FLAG_COPY) or outlive the handler's
// return, since the reply is packed after it. The add* helpers copy.
//
// Instead, a handler may give one output, a char array, as pieces whose
// bytes joined are its value (`outputParts`, at most kMaxOutputParts;
// `keep` holds what they point into). With status 0 and no output in the
// list, the reply goes out with the pieces where they lie; otherwise (or
// when a fault of the contract applies) they are joined and added to the
// list as addOutputValue would.
struct Reply {
    static constexpr std::size_t kMaxOutputParts = 8;

    std::int16_t status = 0;
    std::int16_t result = 0;
    PL_DATADESC* outputs = nullptr;
    std::vector<std::span<const std::uint8_t>> outputParts;
    std::shared_ptr<const void> keep;

    std::int16_t addShort(std::int16_t v) { return pl_put(outputs, PL_SHORT, 0, &v, 0); }
    std::int16_t addUShort(std::uint16_t v) { return pl_put(outputs, PL_USHORT, 0, &v, 0); }
    std::int16_t addInt(std::int32_t v) { return pl_put(outputs, PL_INT, 0, &v, 0); }
    std::int16_t addLong(std::int32_t v) { return pl_put(outputs, PL_LONG, 0, &v, 0); }
    std::int16_t addString(const std::string& s) { return pl_put(outputs, PL_STRING, PL_FLAG_COPY, s.c_str(), 0); }
    std::int16_t addBlock(const std::vector<std::uint8_t>& b)
    {
        return pl_put(outputs, PL_BLOCK, PL_FLAG_COPY, b.empty() ? nullptr : b.data(),
                      static_cast<std::uint32_t>(b.size()));
    }
};

using FunctionHandler = std::function<void(const Call&, Reply&)>;

// The bytes of the reply [status 0, result, one char array of `length`
// bytes] in wire form `form` before and after the array's bytes: the body
// the codec packs for it is head, the bytes, tail.
struct CharArrayFrame {
    std::uint8_t head[24];
    std::uint8_t headSize = 0;
    std::uint8_t tail[8];
    std::uint8_t tailSize = 0;
};
CharArrayFrame charArrayReplyFrame(std::int16_t result, std::uint32_t length, std::uint16_t form);

// The inputs of a login call (module 0 function 0), by position.
struct LoginRequest {
    std::string user;
    std::string password;
    std::uint16_t proposed = 0;
    std::string computer;
    std::vector<std::uint8_t> adapters; // 24 bytes per adapter
    std::int64_t adapterCount = 0;
    std::string windowsUser;
    std::string program;
    std::string clientInfo;

    // Empty when the first three inputs are not [string, string, short].
    static std::optional<LoginRequest> parse(const std::vector<Value>& inputs);
};

// How a login is answered: result 0 accepts, anything else refuses (e.g.
// -1001, -1002, -1003, or -37 with the number the client should try next).
// The reply always carries the session number: `session`, or the proposed
// number when it is not set.
struct LoginAnswer {
    std::int16_t result = 0;
    std::optional<std::uint16_t> session;
};

using LoginHook = std::function<LoginAnswer(const LoginRequest&, const Call&)>;

// Faults of the contract, applied to the replies of matching requests
// (pings included when no module or function is named).
enum class CallFaultKind {
    Status,    // reply [status, 0] instead of running the function
    Truncate,  // the reply body cut to `keep` bytes (default: half of it)
    WrongForm, // the reply coded in the other wire form
    Drop,      // end the connection without a reply (the function does not run)
    Delay,     // wait `ms` before replying
};

struct CallFault {
    CallFaultKind kind = CallFaultKind::Status;
    std::int16_t status = -5001;          // Status: S_RPCINTERR unless set
    std::optional<std::uint32_t> keep;    // Truncate
    std::uint32_t ms = 0;                 // Delay
    std::optional<std::int16_t> module;   // only requests of this module
    std::optional<std::int16_t> function; // only requests of this function

    static CallFault withStatus(std::int16_t status)
    {
        return make(CallFaultKind::Status, [&](CallFault& f) { f.status = status; });
    }
    static CallFault truncated(std::optional<std::uint32_t> keep = std::nullopt)
    {
        return make(CallFaultKind::Truncate, [&](CallFault& f) { f.keep = keep; });
    }
    static CallFault wrongForm()
    {
        return make(CallFaultKind::WrongForm, [](CallFault&) {});
    }
    static CallFault drop()
    {
        return make(CallFaultKind::Drop, [](CallFault&) {});
    }
    static CallFault delay(std::uint32_t ms)
    {
        return make(CallFaultKind::Delay, [&](CallFault& f) { f.ms = ms; });
    }
    // Narrows the fault to one function (of one module).
    CallFault only(std::int16_t m, std::int16_t fn) const
    {
        CallFault f = *this;
        f.module = m;
        f.function = fn;
        return f;
    }

private:
    template <class Set>
    static CallFault make(CallFaultKind kind, Set set)
    {
        CallFault f;
        f.kind = kind;
        set(f);
        return f;
    }
};

inline constexpr int kEveryCall = -1;

struct ReleaseCount {
    int stepOne = 0; // function 5
    int stepTwo = 0; // function 3
};

// One load (2), unload (3), attach (4) or detach (5) that module 0 answered.
struct ModuleEvent {
    std::optional<std::uint16_t> session; // the connection's session
    std::int16_t function = 0;
    std::string name;        // loads and attaches
    std::int16_t module = 0; // the number answered (2, 4) or given (3, 5); -1 unknown
    std::int16_t result = 0;
};

class RpcServer {
public:
    static constexpr std::int16_t kQvrdm = 1;
    static constexpr std::int16_t kQvuapi = 2;

    // Installs the contract as `server`'s handler. The contract's state is
    // shared with that handler, so it stays valid while the server runs,
    // whichever of the two is destroyed first.
    explicit RpcServer(DevServer& server);

    // Adds a module name that look-ups resolve. number 0 picks the next free
    // one. Returns the module's number (the existing one for a known name).
    // Throws std::invalid_argument for a number that is not positive, is
    // 0x7FFF or 0x7FFD, or belongs to another name.
    std::int16_t addModule(const std::string& name, std::int16_t number = 0);
    // The number of a known name, or -1.
    std::int16_t moduleNumber(std::string_view name) const;

    // Registers (or replaces; an empty handler removes) the handler of a
    // function. The named form adds the module first.
    void on(std::int16_t module, std::int16_t function, FunctionHandler handler);
    std::int16_t on(const std::string& moduleName, std::int16_t function, FunctionHandler handler);

    // Login answers: the hook, when set, decides every login; otherwise the
    // queued answers are used one per login, then the default answer.
    void setLoginHook(LoginHook hook);
    void queueLoginAnswers(std::vector<LoginAnswer> answers);
    void setLoginAnswer(LoginAnswer answer);
    // The answer a login gets when no hook decides: the next queued answer,
    // else the default. A hook that only watches logins answers with it.
    LoginAnswer takeLoginAnswer();

    // The next `calls` matching replies carry the fault; kEveryCall keeps it
    // until clearFaults(). The first matching fault in order of injection wins.
    void injectFault(CallFault fault, int calls = 1);
    void clearFaults();

    // Queues results of one function: each call takes the next one and is
    // answered [0, that result] without outputs, before any handler runs;
    // once the queue is empty the function answers as it normally would.
    void queueResults(std::int16_t module, std::int16_t function, std::vector<std::int16_t> results);

    // Records.
    std::vector<Request> requests() const;
    std::map<std::int16_t, ReleaseCount> releases() const;
    std::vector<ModuleEvent> moduleEvents() const;
    void clearRecords();
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace zvk::dev
