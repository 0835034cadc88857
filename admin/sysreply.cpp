/*
 * Wraps one system-module RPC and reads its reply with type and size checks: call keeps the reply
 * in reply_, and bytes and number each check the next value through peek before pl_get fetches it.
 */
#include "admin/sysreply.h"

#include "zkrpc32.h"

namespace zvk::adm {

std::int16_t SystemReply::call(std::int16_t function, PlListPtr request, std::uint16_t session)
{
    // Cleared first, so a call that fails or is refused leaves nothing to read.
    reply_.reset();
    if (!request)
        return S_NOMEMORY;
    RPC_DATA_ descriptor{nullptr, static_cast<std::int16_t>(session), 0, RPC_MODULE_SYSTEM, function};
    PL_DATADESC* reply = nullptr;
    std::int16_t result = 0;
    // The request list is released to rpc_call, and the reply is kept even when the status fails.
    const std::int16_t status = rpc_call(&descriptor, request.release(), &reply, &result);
    reply_.reset(reply);
    if (status != S_OKAY)
        return status;
    // A successful result with no reply list reads as already past the end.
    if (!reply_ && result == S_OKAY)
        return S_PARMEND;
    return result;
}

std::int16_t SystemReply::peek(int& type, int& flags, std::uint32_t& size)
{
    if (!reply_)
        return S_PARMEND;
    const std::int16_t status = pl_peek(reply_.get(), &type, nullptr, &flags, &size);
    if (status != S_OKAY)
        return status;
    return type == PL_NOTYPE ? S_PARMEND : S_OKAY;
}

std::int16_t SystemReply::bytes(std::span<const std::uint8_t>& out)
{
    int type = 0, flags = 0;
    std::uint32_t size = 0;
    if (const std::int16_t status = peek(type, flags, size); status != S_OKAY)
        return status;
    // Strings, blocks and arrays of any non-struct type count as raw bytes.
    const bool bulk = type == PL_BLOCK || type == PL_STRING || ((flags & PL_FLAG_ARRAY) && type != PL_STRUCT);
    if (!bulk)
        return S_RPCPARMMISMATCH;
    const void* data = nullptr;
    const std::int16_t get = pl_get(reply_.get(), &data);
    if (get != S_OKAY)
        return get;
    // A no-value item gives an empty span.
    if ((flags & PL_FLAG_NOVALUE) || !data)
        size = 0;
    out = {static_cast<const std::uint8_t*>(data), size};
    return S_OKAY;
}

std::int16_t SystemReply::number(std::uint32_t& out)
{
    int type = 0, flags = 0;
    std::uint32_t size = 0;
    if (const std::int16_t status = peek(type, flags, size); status != S_OKAY)
        return status;
    // Only 4-byte scalars from PL_INT to PL_ULONG are accepted.
    if (type < PL_INT || type > PL_ULONG || (flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)) || size != 4)
        return S_RPCPARMMISMATCH;
    return pl_get(reply_.get(), &out);
}

} // namespace zvk::adm
