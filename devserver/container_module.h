// A test module that answers container calls: the request arrives as a
// frame in two char-array items, is read through CRpcSrv and answered in
// the same form.
//
// Functions (the request container's values, the reply):
//  1 echo       any values; the same values come back, result 0.
//  2 result     [result (long), values...]; the values after the first come
//               back and the function's result is the first.
//  3 empty      [result (long)] or nothing; a reply without items, with that
//               result (0 without one).
//  4 status     [status (long)] or nothing; the call fails with that status
//               (-5001 without one) and no reply.
//  5 raw        [header (bytes), data (bytes), result (long)], the last two
//               optional; the reply items are exactly those bytes as char
//               arrays (only the header item when no data is given), so that
//               a test can send back frames of its own making.
// A request that does not load as a frame and container is answered with
// result -1069 (S_INTERNALERR) and the exception in the reply container.
#pragma once

#include <cstdint>
#include <string>

#include "devserver/contract.h"

namespace zvk::dev {

inline constexpr const char* kContainerModuleName = "x_Test";

enum ContainerFunction : std::int16_t {
    kContainerEcho = 1,
    kContainerEchoResult = 2,
    kContainerEmpty = 3,
    kContainerStatus = 4,
    kContainerRaw = 5,
};

// Registers the module's functions on `rpc` under `name`; returns the
// module's number.
std::int16_t addContainerModule(RpcServer& rpc, const std::string& name = kContainerModuleName);

} // namespace zvk::dev
