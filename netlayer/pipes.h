// The named-pipe transport's facts, shared with the transport table and tests.
#pragma once

#include <string>

#include "netlayer/transport.h"

namespace zvk::ncp {

const TransportOps& pipesOps();

// Where open(alias) goes: the machine ("" when none is named) and the pipe
// name, read from the alias text and connect.ini as open does.
struct PipeTarget {
    std::string machine;
    std::string name;
};
PipeTarget pipeTarget(const char* alias);

// The pipe path "\\machine\PIPE\name", or "\\.\PIPE\name" for this machine.
std::string pipePathText(const std::string& machine, const std::string& name);

} // namespace zvk::ncp
