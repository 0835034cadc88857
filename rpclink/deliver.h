// The output path of RPC_Call::Call for one reply value that is a byte
// array with data: the form byte, unpacking, growing the parameter and
// SetBuffer. Returns 0, or the unpacking code (-1, -6, -8).
#pragma once

#include <cstdint>

#include "rpclink9.h"

namespace zvk::rpclink {

std::int16_t deliverOutput(RPC_ParamAbstract& param, const std::uint8_t* value, std::uint32_t size);

} // namespace zvk::rpclink
