// A call of the server's system module whose reply values are read with
// their real sizes, for the operations that must check what the server sent
// before anything reaches the caller (lists with counts, downloaded chunks):
// `call` copies a value without telling its size.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/owned.h"
#include "zkrm32.h"

namespace zvk::adm {

class SystemReply {
public:
    // Sends `request` (consumed) as function `function` of module 0 on the
    // session. The status of the transport, else the function's result; the
    // reply values can be read only after 0.
    std::int16_t call(std::int16_t function, PlListPtr request, std::uint16_t session);

    // The next value as bytes: a block, an array of scalars or a string (its
    // terminator included), or nothing for a value that carries no data.
    // S_RPCPARMMISMATCH for a value of another kind, S_PARMEND past the end.
    std::int16_t bytes(std::span<const std::uint8_t>& out);
    // The next value as a 32-bit unsigned number (types 6 to 9).
    std::int16_t number(std::uint32_t& out);

private:
    // The next value's kind, S_PARMEND past the end.
    std::int16_t peek(int& type, int& flags, std::uint32_t& size);

    PlListPtr reply_;
};

// Starts a request list, or nullptr without memory.
inline PlListPtr newRequest() { return newPlList(); }

// Puts the session number as the last item, as `call`'s "%hz" does.
inline std::int16_t putSession(PL_DATADESC* list, std::uint16_t session)
{
    return pl_put(list, PL_USHORT, 0, &session, 0);
}

} // namespace zvk::adm
