// The server's event-system module "x_EvSys", as far as the event-system
// client needs a peer: calls arrive as container frames (read through
// CRpcSrv) whose first value is the session number (unsigned short).
//
// Functions:
//  6      the module's version (settable; 17092812 by default).
//  7      an event: every one is recorded (events()); the answer is the
//         RetMessage set for its code (answerFor()), with the next message
//         id (1, 2, ...), stored so that function 8 can serve it.
//  8      a stored message by id; an unknown id answers result -1.
//  9-60   generic: the values after the session are recorded (calls()) and
//         the reply is the next container queued for the function
//         (queueReply()), or an empty one with result 0.
//  61     the record ids and their count (setRids()).
//  62-66  a small word dictionary: GetWords (by program), the words of one
//         source text, GetWord (the translation, or the source text itself
//         when none is known), SetWord and DelWord (short 0, DelWord 1 when
//         the word was not there).
// Faults, per function: a status after k successful calls (failAfter), a
// server-side exception in the reply (result 0x7FFF, the marker GUID, kind,
// code, line, file and argument strings), or a reply that is no frame.
// Names under which module 0 finds it: the versioned name, the plain one,
// both or none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "evlink9/records.h"
#include "rpcem/rpccontainer.h"

namespace zvk::dev {

inline constexpr const char* kEvSysPlainName = "x_EvSys";
inline constexpr const char* kEvSysVersionedName = "x_EvSys_17092812";
inline constexpr std::int32_t kEvSysVersion = 17092812;
inline constexpr const char* kEvSysExceptionGuid = "{C6A7A040-DC0B-4580-8D0B-819392B4F13F}";

enum class EvSysNames { Versioned, Plain, Both, None };

struct EvSysEvent {
    std::uint16_t session = 0;
    std::string client;
    std::int32_t code = 0;
    std::vector<std::string> params;
    std::vector<std::uint8_t> data;
    std::string user;
    std::string host;
    std::uint64_t owner = 0;
    std::int32_t time = 0;
    std::int32_t line = 0;
    std::string file;
    std::int32_t language = 0;
};

struct EvSysCall {
    std::int16_t function = 0;
    std::uint16_t session = 0;
    std::int16_t module = 0; // the number the call was addressed to
    CRpcContainer values;    // what followed the session
};

struct EvSysServerException {
    std::uint32_t kind = 3;
    std::int32_t code = 0;
    std::uint32_t line = 0;
    std::string file;
    std::vector<std::string> arguments;
};

struct EvSysWord {
    std::int32_t lang = 0;
    std::uint64_t prog = 0;
    std::string orig;
    std::string translated;
};

class EvSysModel {
public:
    explicit EvSysModel(RpcServer& rpc, EvSysNames names = EvSysNames::Both);

    // The module numbers of the names it is known under (0 when not).
    std::int16_t versionedNumber() const;
    std::int16_t plainNumber() const;

    void setVersion(std::int32_t version);
    // The answer to events of `code` (its id is replaced by the next one).
    void answerFor(std::int32_t code, const RetMessage& answer);
    void storeMessage(std::uint64_t id, const RetMessage& message);
    void setRids(std::vector<std::uint64_t> rids, std::uint32_t count);
    void addWord(const EvSysWord& word);
    std::vector<EvSysWord> words() const;
    // Replies of the generic functions, in order.
    void queueReply(std::int16_t function, const CRpcContainer& reply, std::int16_t result = 0);

    void failAfter(std::int16_t function, int successes, std::int16_t status);
    void throwOn(std::int16_t function, const EvSysServerException& ex);
    void malformedOn(std::int16_t function);
    void clearFaults();

    std::vector<EvSysEvent> events() const;
    std::vector<EvSysCall> calls() const;
    std::vector<EvSysCall> calls(std::int16_t function) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
