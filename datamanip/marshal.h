// The marshaller's entry points inside the library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "zkrm32.h"

namespace zvk::rdm {

inline void freeList(PL_DATADESC* list) { pl_free(list); }
using ReplyPtr = std::unique_ptr<PL_DATADESC, void (*)(PL_DATADESC*)>;

// `call` with its variable arguments already started.
int16_t callV(int16_t module, int16_t function, const char* input, const char* output, va_list* args);

// The input half of `call`: builds the request from the input format and
// the arguments, sends it on the session, and dispatches the session's
// error callback for database errors of the data-manipulation module. On
// 0, `result` holds the function's result and `reply` (when wanted) the
// reply values, to be read by the caller.
int16_t exchange(int16_t module, int16_t function, const char* input, va_list* args, bool wantReply,
                 ReplyPtr& reply, int16_t& result);

// Calls the session's error callback, if it has one, with the status; the
// callback runs without "dd_sem" held.
void notifyError(int16_t status, std::uint16_t session);

} // namespace zvk::rdm
