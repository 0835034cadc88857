// The marshaller's entry points inside the library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/owned.h"
#include "common/callformat.h"
#include "common/callfront.h"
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
// `notify` false keeps the callback out of it, for the requests the library
// makes on its own account.
int16_t exchange(int16_t module, int16_t function, const char* input, va_list* args, bool wantReply, ReplyPtr& reply,
                 int16_t& result, bool notify = true);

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

// The check of a block reply against the bound of the caller's buffer:
// given the reply value's size in bytes, S_OKAY when the buffer holds it,
// S_RPCPARMMISMATCH when it does not, or the status of a failure met while
// learning the bound.
using BoundCheck = std::function<int16_t(std::uint32_t size)>;

// `call` with the output "%p" into a buffer that has no size of its own:
// the one reply value is copied into `buffer` only when `fits` accepts its
// size; otherwise nothing is copied and the result is its status (-5006 for
// a value longer than the buffer). A value without data copies nothing.
// The input arguments follow `input`, then the session when the input has
// no session directive, then the buffer (a void*).
int16_t callIntoBuffer(int16_t module, int16_t function, const BoundCheck& fits, const char* input, ...);

// callIntoBuffer with the arguments checked against the input format when
// the call is compiled (the output half of the formats is nullptr).
template <class... Args>
int16_t readBounded(int16_t module, int16_t function, CallFormats<std::type_identity_t<Args>...> formats,
                    const BoundCheck& fits, void* buffer, Args... args)
{
    return callIntoBuffer(module, function, fits, formats.input, callfront::toSlot(args)..., buffer);
}

// The bound of a buffer that holds the record (kind 2) or field (kind 3)
// `id` of the db handle as its descriptor describes it: the descriptor's
// size, fetched with d_getDD's request 109 unless it is cached.
int16_t describedSize(int16_t kind, std::int32_t id, std::int32_t dbHandle, std::uint32_t& size);

// The bound of a buffer that holds a record of the session's databases
// when no record type is named: the largest record descriptor cached for
// them. When `needed` is more than that, the record descriptors of each of
// the session's databases not yet complete are fetched once (request 31,
// sub-function 0, for the number of record types, then 109 for each record
// type 10000 + index not cached) and the largest is taken again.
int16_t largestRecord(std::uint16_t session, std::uint32_t needed, std::uint32_t& size);

// The descriptor of (kind, id) on the db handle, as a reference to the
// cached one (fetched and cached first when needed): `call` packs from it,
// so closing the database on another thread meanwhile frees nothing that
// the request still points into. The status of d_getDD.
// With `notify` false a failed fetch does not reach the error callback.
int16_t describe(int16_t kind, std::int32_t id, std::int32_t dbHandle, DescriptorRef& descriptor, bool notify = true);

// Calls the session's error callback, if it has one, with the status; the
// callback runs without "dd_sem" held.
void notifyError(int16_t status, std::uint16_t session);

} // namespace zvk::rdm
