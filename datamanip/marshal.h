// The marshaller's entry points inside the library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/owned.h"
#include "datamanip/callformat.h"
#include "datamanip/sessions.h"
#include "zkrm32.h"

namespace zvk::rdm {

using ReplyPtr = PlListPtr;

// `call` with its variable arguments already started.
int16_t callV(int16_t module, int16_t function, const char* input, const char* output, va_list* args);

// callV that also gives the byte size of the reply's first value (0 when
// the reply has none or it carries no value), so that a count the server
// sends about that value can be checked against the bytes that came.
int16_t callMeasuredV(int16_t module, int16_t function, const char* input, const char* output, va_list* args,
                      std::uint32_t* firstSize);

// The input half of `call`: builds the request from the input format and
// the arguments, sends it on the session, and dispatches the session's
// error callback for database errors of the data-manipulation module. On
// 0, `result` holds the function's result and `reply` (when wanted) the
// reply values, to be read by the caller.
int16_t exchange(int16_t module, int16_t function, const char* input, va_list* args, bool wantReply,
                 ReplyPtr& reply, int16_t& result);

// The input side of one call: puts one value per input directive into the
// request list, reading the directives' arguments, and learns the session
// from a session directive. The zero-filled record copies that the list
// points into live as long as the builder.
class RequestBuilder {
public:
    RequestBuilder(PL_DATADESC* list, va_list* args);
    RequestBuilder(const RequestBuilder&) = delete;
    RequestBuilder& operator=(const RequestBuilder&) = delete;

    // 0, or the status that ends the call before anything is sent: -5005
    // for a format error, -52 for a NULL pointer that a directive reads,
    // the status of a failed put or descriptor look-up.
    int16_t build(const char* format);
    std::optional<std::uint16_t> session() const { return session_; }

private:
    int16_t put(const Directive& d);
    int16_t putNumber(const Directive& d);
    int16_t putDescribed();
    int16_t putOneItem(const PL_ITEM& item, const void* data, std::uint32_t size);

    PL_DATADESC* list_;
    va_list* args_;
    std::optional<std::uint16_t> session_;
    std::vector<std::vector<unsigned char>> copies_;
};

// The descriptor of (kind, id) on the db handle, as a reference to the
// cached one (fetched and cached first when needed): `call` packs from it,
// so closing the database on another thread meanwhile frees nothing that
// the request still points into. The status of d_getDD.
int16_t describe(int16_t kind, std::int32_t id, std::int32_t dbHandle, DescriptorRef& descriptor);

// Calls the session's error callback, if it has one, with the status; the
// callback runs without "dd_sem" held.
void notifyError(int16_t status, std::uint16_t session);

} // namespace zvk::rdm
