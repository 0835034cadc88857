// A generic extension module for tests and the demo: loadable by name
// (em_load, em_attach), its functions answer what was scripted for them.
//
//  answer(f, a)   every call of f answers a.result with a.outputs, each an
//                 output value as RPC_Call reads it (rawOutput, packedOutput,
//                 outputValue(form, arrayBlock(...)), or bytes of a test's
//                 own making), sent as char arrays;
//  echo(f, form)  every input comes back as one output value of `form`
//                 holding the input's bytes, result 0;
//  echoList(f)    the inputs come back as they are (any type, structures
//                 included), result 0: the round trip of typed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "devserver/em_outputs.h"

namespace zvk::dev {

struct ScriptedAnswer {
    std::int16_t result = 0;
    std::vector<std::vector<std::uint8_t>> outputs;
};

class ScriptModule {
public:
    ScriptModule(RpcServer& rpc, const std::string& name);

    std::int16_t number() const { return number_; }

    void answer(std::int16_t function, ScriptedAnswer answer);
    void echo(std::int16_t function, OutputForm form);
    void echoList(std::int16_t function);

private:
    RpcServer& rpc_;
    std::int16_t number_;
};

// Puts a value back into a list as it was decoded (copied).
std::int16_t putValue(PL_DATADESC* list, const Value& value);

} // namespace zvk::dev
