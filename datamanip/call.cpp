// The marshaller: an input format and a variable argument list become a
// parameter list, which goes to a numbered server function through
// rpc_call; the reply values go back into the caller's variables by an
// output format.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/callformat.h"
#include "datamanip/descriptor.h"
#include "datamanip/marshal.h"
#include "datamanip/sessions.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace zvk::rdm {

namespace {

using ListPtr = ReplyPtr;

bool isDatabaseError(int16_t status) { return status >= -1000 && status <= -1; }

// The two statuses that the record operations expect in normal use: no
// owner after "find owner" (23), no member after "find first member" (19).
bool isExempt(int16_t function, int16_t status)
{
    return (status == S_NOCO && function == 23) || (status == S_NOCM && function == 19);
}

// True when the whole format is well formed; the directives' arguments are
// not looked at.
bool formatIsWellFormed(const char* format)
{
    std::size_t pos = 0;
    Directive d;
    for (;;) {
        switch (nextDirective(format, pos, d)) {
        case Parse::End:
            return true;
        case Parse::Error:
            return false;
        case Parse::Directive:
            break;
        }
    }
}

// Signedness of an integer reply value by its type; nothing for a type
// that is not an integer.
std::optional<bool> integerSignedness(int type)
{
    switch (type) {
    case PL_CHAR:
    case PL_SHORT:
    case PL_INT:
    case PL_LONG:
    case PL_INT64:
        return true;
    case PL_UCHAR:
    case PL_WCHAR:
    case PL_USHORT:
    case PL_UINT:
    case PL_ULONG:
    case PL_UINT64:
        return false;
    default:
        return std::nullopt;
    }
}

// True when a scalar reply value of `type` and `size` bytes may be read
// as it lies into the directive's destination.
bool scalarFits(const Directive& d, int type, std::uint32_t size)
{
    if (size != scalarOutputSize(d))
        return false;
    switch (d.letter) {
    case 'a':
        return type == PL_DBADDR;
    case 'c':
        return type == PL_CHAR || type == PL_UCHAR;
    case 'f':
        return type == PL_DOUBLE;
    default:
        return type != PL_CHAR && type != PL_UCHAR && integerSignedness(type).has_value();
    }
}

// An integer reply value of another width than an integer directive's
// destination, extended by the value's own type and written in the
// destination's width when it fits there (a `d` destination as a signed
// number, a `u` one as an unsigned number, any other letter as either).
// False, with nothing written, when it does not fit or is no integer.
bool convertInteger(const Directive& d, int type, std::uint32_t size, const unsigned char* value, void* destination)
{
    if (d.letter == 'a' || d.letter == 'c' || d.letter == 'f')
        return false;
    const std::optional<bool> isSigned = integerSignedness(type);
    if (!isSigned || size == 0 || size > 8)
        return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, value, size); // little-endian: the low bytes first
    const unsigned shift = 64 - 8 * size;
    if (*isSigned && shift > 0)
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits << shift) >> shift);
    const bool negative = *isSigned && static_cast<std::int64_t>(bits) < 0;

    const std::size_t width = scalarOutputSize(d);
    const unsigned bitsOut = static_cast<unsigned>(8 * width);
    const std::int64_t signedMin = bitsOut == 64 ? INT64_MIN : -(std::int64_t{1} << (bitsOut - 1));
    const std::int64_t signedMax = bitsOut == 64 ? INT64_MAX : (std::int64_t{1} << (bitsOut - 1)) - 1;
    const std::uint64_t unsignedMax = bitsOut == 64 ? UINT64_MAX : (std::uint64_t{1} << bitsOut) - 1;
    const bool fitsSigned =
        negative ? static_cast<std::int64_t>(bits) >= signedMin : bits <= static_cast<std::uint64_t>(signedMax);
    const bool fitsUnsigned = !negative && bits <= unsignedMax;
    const bool fits = d.letter == 'd' ? fitsSigned : d.letter == 'u' ? fitsUnsigned : fitsSigned || fitsUnsigned;
    if (!fits)
        return false;
    std::memcpy(destination, &bits, width);
    return true;
}

bool isBulk(int type, int flags)
{
    return (flags & PL_FLAG_ARRAY) || type == PL_STRING || type == PL_WSTRING || type == PL_BLOCK || type == PL_STRUCT;
}

// Reads the reply values into the destinations of the output format. A
// "%p" or "%P" value is copied only when `fits`, if given, accepts the
// number of bytes to copy (a value without bytes copies nothing and is not
// checked); otherwise the read ends with its status.
int16_t readOutputs(PL_DATADESC* reply, const char* format, va_list* args, const BoundCheck* fits = nullptr)
{
    std::size_t pos = 0;
    Directive d;
    while (nextDirective(format, pos, d) == Parse::Directive) {
        const std::uint32_t maximum = d.counted ? va_arg(*args, unsigned) : 0;
        void* destination = va_arg(*args, void*);

        int type = 0;
        int flags = 0;
        std::uint32_t size = 0;
        PL_ITEM* descriptors = nullptr;
        const int16_t peek = pl_peek(reply, &type, &descriptors, &flags, &size);
        if (peek != S_OKAY)
            return peek;
        if (!destination) {
            // Skipped, whatever the letter; past the end this moves nothing.
            const int16_t seek = pl_seek(reply, 1, SEEK_CUR);
            if (seek != S_OKAY)
                return seek;
            continue;
        }
        if (d.letter == 's')
            return S_RPCINVDATATYPE;
        if (type == PL_NOTYPE)
            return S_PARMEND; // fewer values than the format asks for

        if ((d.letter == 'p' || d.letter == 'P') && isBulk(type, flags)) {
            const void* data = nullptr;
            const int16_t get = pl_get(reply, &data);
            if (get != S_OKAY)
                return get;
            if ((flags & PL_FLAG_NOVALUE) || !data) {
                if (d.letter == 'P')
                    *static_cast<void**>(destination) = nullptr;
                continue;
            }
            // The server's bytes as they are, up to the maximum: its text
            // may be in a single-byte code page.
            const std::uint32_t n = maximum != 0 && maximum < size ? maximum : size;
            if (fits && n != 0) {
                if (const int16_t bound = (*fits)(n); bound != S_OKAY)
                    return bound;
            }
            if (d.letter == 'p') {
                std::memcpy(destination, data, n);
            } else {
                void* block = rm_getMem(n, nullptr, RM_MEM_COPY, data, RM_TAG(RM_MOD_RDM, __LINE__));
                if (!block)
                    return S_NOMEMORY;
                *static_cast<void**>(destination) = block;
            }
            continue;
        }

        // A scalar: the directive says how many bytes the destination has.
        if (flags & PL_FLAG_NOVALUE) {
            const int16_t seek = pl_seek(reply, 1, SEEK_CUR);
            if (seek != S_OKAY)
                return seek;
            continue;
        }
        if (isBulk(type, flags))
            return S_RPCPARMMISMATCH;
        alignas(8) unsigned char value[16] = {};
        if (d.letter == 'p' || d.letter == 'P') {
            // A scalar into a buffer (a field read answers the field's own
            // value): the value's own bytes, cut at the maximum.
            if (type < PL_CHAR || type > PL_MAX_TYPE || size == 0 || size > sizeof value)
                return S_RPCPARMMISMATCH;
            const int16_t get = pl_get(reply, value);
            if (get != S_OKAY)
                return get;
            const std::uint32_t n = maximum != 0 && maximum < size ? maximum : size;
            if (fits) {
                if (const int16_t bound = (*fits)(n); bound != S_OKAY)
                    return bound;
            }
            if (d.letter == 'p') {
                std::memcpy(destination, value, n);
            } else {
                void* block = rm_getMem(n, nullptr, RM_MEM_COPY, value, RM_TAG(RM_MOD_RDM, __LINE__));
                if (!block)
                    return S_NOMEMORY;
                *static_cast<void**>(destination) = block;
            }
            continue;
        }
        const bool asItLies = scalarFits(d, type, size);
        if (!asItLies && (size > sizeof value || !integerSignedness(type)))
            return S_RPCPARMMISMATCH;
        const int16_t get = pl_get(reply, value);
        if (get != S_OKAY)
            return get;
        if (asItLies)
            std::memcpy(destination, value, scalarOutputSize(d));
        else if (!convertInteger(d, type, size, value, destination))
            return S_RPCPARMMISMATCH;
    }
    return S_OKAY;
}

} // namespace

RequestBuilder::RequestBuilder(PL_DATADESC* list, va_list* args) : list_(list), args_(args) {}

int16_t RequestBuilder::build(const char* format)
{
    std::size_t pos = 0;
    Directive d;
    for (;;) {
        const Parse p = nextDirective(format, pos, d);
        if (p == Parse::End)
            return S_OKAY;
        if (p == Parse::Error || !inputDirectiveIsValid(d))
            return S_RPCINVDATATYPE;
        if (d.letter == 'z' && session_)
            return S_RPCINVDATATYPE; // one session directive only
        const int16_t status = put(d);
        if (status != S_OKAY)
            return status;
    }
}

int16_t RequestBuilder::put(const Directive& d)
{
    const std::uint32_t count = d.counted ? va_arg(*args_, unsigned) : 0;
    const int arrayFlag = d.counted ? PL_FLAG_ARRAY : 0;
    switch (d.letter) {
    case 'a':
    case 'c': {
        const void* data = va_arg(*args_, void*);
        if (!data && !(d.counted && count == 0))
            return S_INVNULL;
        return pl_put(list_, d.letter == 'a' ? PL_DBADDR : PL_CHAR, arrayFlag, data, count);
    }
    case 'd':
    case 'u':
        return putNumber(d);
    case 'f': {
        const double value = va_arg(*args_, double);
        return pl_put(list_, PL_DOUBLE, 0, &value, 0);
    }
    // A NULL block, structure or string is an optional value left out:
    // it goes as an item without a value (flag 4).
    case 'o': {
        const void* data = va_arg(*args_, void*);
        if (count == 0)
            return S_RPCINVDATATYPE;
        return pl_put(list_, PL_BLOCK, PL_FLAG_ARRAY, data, count);
    }
    case 'r': {
        const auto* descriptor = va_arg(*args_, const PL_ITEM*);
        const void* data = va_arg(*args_, void*);
        if (!descriptor)
            return S_INVNULL; // the item's shape comes from it
        return pl_putStruct(list_, descriptor, 0, data, count);
    }
    case 's':
        return pl_put(list_, PL_STRING, 0, va_arg(*args_, const char*), 0);
    case 't':
        return putDescribed();
    case 'z': {
        const unsigned value = va_arg(*args_, unsigned);
        if (d.prefix == 'h') {
            const auto number = static_cast<std::uint16_t>(value);
            session_ = number;
            return pl_put(list_, PL_USHORT, 0, &number, 0);
        }
        const auto handle = static_cast<std::uint32_t>(value);
        session_ = sessionOf(static_cast<std::int32_t>(handle));
        return pl_put(list_, PL_ULONG, 0, &handle, 0);
    }
    default:
        return S_RPCINVDATATYPE;
    }
}

int16_t RequestBuilder::putNumber(const Directive& d)
{
    const bool isSigned = d.letter == 'd';
    switch (d.prefix) {
    case 'h': {
        const auto bits = static_cast<std::uint16_t>(va_arg(*args_, unsigned));
        return pl_put(list_, isSigned ? PL_SHORT : PL_USHORT, 0, &bits, 0);
    }
    case 'I': {
        const long long value = va_arg(*args_, long long);
        return pl_put(list_, isSigned ? PL_INT64 : PL_UINT64, 0, &value, 0);
    }
    default: {
        const auto value = static_cast<std::uint32_t>(va_arg(*args_, unsigned));
        const int type = d.prefix == 'l' ? (isSigned ? PL_LONG : PL_ULONG) : (isSigned ? PL_INT : PL_UINT);
        return pl_put(list_, type, 0, &value, 0);
    }
    }
}

// %t: kind, dictionary id, data, db handle.
int16_t RequestBuilder::putDescribed()
{
    const auto kind = static_cast<int16_t>(va_arg(*args_, int));
    const auto id = static_cast<std::int32_t>(va_arg(*args_, int));
    const void* data = va_arg(*args_, void*);
    const auto dbHandle = static_cast<std::int32_t>(va_arg(*args_, int));
    if (!data) {
        notifyError(S_INVNULL, sessionOf(dbHandle));
        return S_INVNULL;
    }
    DescriptorRef shared;
    const int16_t status = describe(kind, id, dbHandle, shared);
    if (status != S_OKAY) {
        notifyError(status, sessionOf(dbHandle));
        return status;
    }
    const PL_ITEM* descriptor = shared->items.get();
    const std::int32_t size = shared->size;
    if (shared->count == 1)
        return putOneItem(descriptor[0], data, static_cast<std::uint32_t>(size));
    // The packer reads the record in its packed layout, tail padding
    // included. Every member lies where that layout puts it (a nested
    // group rounded up to its alignment may place members beyond the
    // descriptor's size), so the caller's bytes are taken up to the end of
    // the last member; only when tail padding follows is the record packed
    // from a copy with that padding zeroed, so that nothing past the
    // caller's record is read.
    if (shared->packedStatus != S_OKAY)
        return shared->packedStatus;
    const std::uint32_t packed = shared->packed;
    const std::uint32_t extent = std::min(shared->extent, packed);
    const void* source = data;
    if (packed > extent) {
        copies_.emplace_back(packed, static_cast<unsigned char>(0));
        std::memcpy(copies_.back().data(), data, extent);
        source = copies_.back().data();
    }
    // The list keeps a copy of the descriptors: the reference is needed
    // only until the item is put.
    return pl_putStruct(list_, descriptor, 0, source, 0);
}

// One value of the item's type, of no more than the record's `size` bytes:
// an array by its element count, a block by its bytes, and a string from a
// terminated copy, so that finding its end never reads past the record.
int16_t RequestBuilder::putOneItem(const PL_ITEM& item, const void* data, std::uint32_t size)
{
    const int type = static_cast<int>(item.type);
    const int flags = item.flags & PL_FLAG_ARRAY;
    if (type == PL_STRING || type == PL_WSTRING) {
        copies_.emplace_back(static_cast<std::size_t>(size) + 2, static_cast<unsigned char>(0));
        std::memcpy(copies_.back().data(), data, size);
        return pl_put(list_, type, flags, copies_.back().data(), 0);
    }
    if (type == PL_BLOCK)
        return pl_put(list_, type, flags, data, size);
    return pl_put(list_, type, flags, data, flags ? item.count : 0);
}

void notifyError(int16_t status, std::uint16_t session)
{
    if (const std::optional<ErrorHook> hook = errorHook(session))
        hook->callback(status, session, hook->user);
}

int16_t exchange(int16_t module, int16_t function, const char* input, va_list* args, bool wantReply, ReplyPtr& reply,
                 int16_t& result, bool notify)
{
    result = 0;
    if (!input)
        return S_INVNULL;
    ListPtr request(pl_alloc());
    if (!request)
        return S_NOMEMORY;
    RequestBuilder builder(request.get(), args);
    const int16_t built = builder.build(input);
    if (built != S_OKAY)
        return built;
    const std::uint16_t session =
        builder.session() ? *builder.session() : static_cast<std::uint16_t>(va_arg(*args, unsigned));

    RPC_DATA_ descriptor{nullptr, static_cast<int16_t>(session), 0, module, function};
    PL_DATADESC* replyList = nullptr;
    const int16_t status = rpc_call(&descriptor, request.release(), wantReply ? &replyList : nullptr, &result);
    reply.reset(replyList);
    if (status != S_OKAY)
        return status;

    if (notify && module == RPC_MODULE_QVRDM && isDatabaseError(result) && !isExempt(function, result))
        notifyError(result, session);
    return S_OKAY;
}

int16_t callV(int16_t module, int16_t function, const char* input, const char* output, va_list* args)
{
    return callMeasuredV(module, function, input, output, args, nullptr);
}

int16_t callMeasuredV(int16_t module, int16_t function, const char* input, const char* output, va_list* args,
                      std::uint32_t* firstSize)
{
    if (firstSize)
        *firstSize = 0;
    if (output && !formatIsWellFormed(output))
        return S_RPCINVDATATYPE;
    ReplyPtr reply;
    int16_t result = 0;
    const int16_t status = exchange(module, function, input, args, output != nullptr, reply, result);
    if (status != S_OKAY)
        return status;
    if (firstSize && reply) {
        int type = 0;
        int flags = 0;
        std::uint32_t size = 0;
        PL_ITEM* descriptors = nullptr;
        if (pl_peek(reply.get(), &type, &descriptors, &flags, &size) == S_OKAY && type != PL_NOTYPE &&
            !(flags & PL_FLAG_NOVALUE))
            *firstSize = size;
    }

    int16_t read = S_OKAY;
    if (output && *output)
        read = readOutputs(reply.get(), output, args);
    // A failed function may send no values: its own result tells more than
    // "end of the reply".
    if (read == S_PARMEND && result != S_OKAY)
        return result;
    return read != S_OKAY ? read : result;
}

int16_t callIntoBuffer(int16_t module, int16_t function, const BoundCheck& fits, const char* input, ...)
{
    va_list args;
    va_start(args, input);
    ReplyPtr reply;
    int16_t result = 0;
    const int16_t status = exchange(module, function, input, &args, true, reply, result);
    // The buffer follows the input arguments (and the session).
    const int16_t read = status != S_OKAY ? status : readOutputs(reply.get(), "%p", &args, &fits);
    va_end(args);
    if (status != S_OKAY)
        return status;
    if (read == S_PARMEND && result != S_OKAY)
        return result;
    return read != S_OKAY ? read : result;
}

} // namespace zvk::rdm

extern "C" ZVK_EXPORT int16_t ZKCDECL call(int16_t module, int16_t function, const char* input, const char* output, ...)
{
    va_list args;
    va_start(args, output);
    const int16_t status = zvk::rdm::callV(module, function, input, output, &args);
    va_end(args);
    return status;
}
