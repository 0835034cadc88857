// d_getDD: dictionary descriptors of record types and fields, fetched from
// the data-manipulation module once per db handle and cached.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <vector>

#include "datamanip/descriptor.h"
#include "datamanip/marshal.h"
#include "datamanip/sessions.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kGetDescriptor = 109;

int16_t exchangeF(int16_t module, int16_t function, bool notify, zvk::rdm::ReplyPtr& reply, int16_t& result,
                  const char* input, ...)
{
    va_list args;
    va_start(args, input);
    const int16_t status = zvk::rdm::exchange(module, function, input, &args, true, reply, result, notify);
    va_end(args);
    return status;
}

// Reads [item count (short), descriptor block] from the reply and checks
// the descriptor before anything trusts it.
int16_t readDescriptor(PL_DATADESC* reply, std::vector<PL_ITEM>& items)
{
    int type = 0;
    int flags = 0;
    std::uint32_t size = 0;
    PL_ITEM* unused = nullptr;
    int16_t status = pl_peek(reply, &type, &unused, &flags, &size);
    if (status != S_OKAY)
        return status;
    if ((type != PL_SHORT && type != PL_USHORT) || (flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)) || size != 2)
        return S_RPCPARMMISMATCH;
    int16_t count = 0;
    if ((status = pl_get(reply, &count)) != S_OKAY)
        return status;

    if ((status = pl_peek(reply, &type, &unused, &flags, &size)) != S_OKAY)
        return status;
    // Only a bulk item hands out a pointer: any other one would be copied
    // by value, as many bytes as it holds, into `block`.
    const bool bulk = (flags & PL_FLAG_ARRAY) || type == PL_BLOCK || type == PL_STRING || type == PL_STRUCT;
    if (!bulk || (flags & PL_FLAG_NOVALUE) || count < 1 || size / sizeof(PL_ITEM) < std::uint32_t(count))
        return S_RPCPARMMISMATCH;
    const void* block = nullptr;
    if ((status = pl_get(reply, &block)) != S_OKAY)
        return status;
    if (!block)
        return S_RPCPARMMISMATCH;
    items.resize(static_cast<std::size_t>(count));
    std::memcpy(items.data(), block, items.size() * sizeof(PL_ITEM));
    if (!zvk::rdm::descriptorIsValid(items.data(), items.size(), size))
        return S_RPCPARMMISMATCH;
    // Letter t sends the caller's record up to where its last member ends
    // in the packed layout, which can lie beyond the descriptor's size (a
    // nested group rounded up to its alignment, a block aligned to 8): a
    // record no dictionary can have, by either measure, would read past
    // any caller's buffer.
    if (zvk::rdm::descriptorSize(items.data(), items.size()) > DD_MAX_SIZE)
        return S_RPCPARMMISMATCH;
    if (items.size() > 1) {
        // -1: beyond 31 bits (an array of groups can be empty as a whole
        // and still hold a huge group).
        const std::int64_t extent = zvk::rdm::packedExtent(items.data(), items.size());
        if (extent < 0 || extent > DD_MAX_SIZE)
            return S_RPCPARMMISMATCH;
    }
    return S_OKAY;
}

} // namespace

namespace zvk::rdm {

// Fetches the descriptor of (kind, id) with function 109, checks it and
// caches it; `shared`, when not NULL, receives a reference to the cached one.
int16_t fetchDescriptor(int16_t kind, int32_t id, int32_t dbHandle, CachedDescriptor& cached,
                        DescriptorRef* shared = nullptr, bool notify = true)
{
    std::vector<PL_ITEM> items;
    ReplyPtr reply;
    int16_t result = 0;
    int16_t status = exchangeF(RPC_MODULE_QVRDM, kGetDescriptor, notify, reply, result, "%hd%ld%lz", int(kind), int(id),
                               int(dbHandle));
    if (status != S_OKAY)
        return status;
    if (result != S_OKAY)
        return result;
    try {
        status = readDescriptor(reply.get(), items);
    } catch (const std::bad_alloc&) {
        status = S_NOMEMORY;
    }
    if (status != S_OKAY)
        return status;
    const std::int64_t bytes = descriptorSize(items.data(), items.size());
    return insertDescriptor(dbHandle, kind, id, items.data(), static_cast<std::uint16_t>(items.size()),
                            static_cast<std::int32_t>(bytes), cached, shared);
}

int16_t describe(int16_t kind, int32_t id, int32_t dbHandle, DescriptorRef& descriptor, bool notify)
{
    try {
        descriptor = shareDescriptor(dbHandle, kind, id);
        if (descriptor)
            return S_OKAY;
        CachedDescriptor cached{};
        return fetchDescriptor(kind, id, dbHandle, cached, &descriptor, notify);
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }
}

int16_t describedSize(int16_t kind, std::int32_t id, std::int32_t dbHandle, std::uint32_t& size)
{
    DescriptorRef descriptor;
    const int16_t status = describe(kind, id, dbHandle, descriptor);
    if (status != S_OKAY)
        return status;
    size = static_cast<std::uint32_t>(std::max(descriptor->size, 0));
    return S_OKAY;
}

namespace {

constexpr int16_t kDictionary = 31;
constexpr int16_t kDictionarySizes = 0;
constexpr std::int32_t kFirstRecordType = DD_RECORD_BASE;
// Record types are numbered from DD_RECORD_BASE and sets from DD_SET_BASE
// on, so a dictionary holds at most that many record types; a sizes block
// that claims more is a lie that would cost one request per claimed type.
constexpr std::int16_t kMaxRecordTypes = DD_SET_BASE - DD_RECORD_BASE;
// Where the number of record types lies in the sizes block: after the
// 33-byte name, a pad byte and the file-table size.
constexpr std::uint32_t kRecordCountAt = 36;

// The number of record types of the database, from its dictionary's sizes.
int16_t recordTypeCount(std::int32_t dbHandle, std::int16_t& count)
{
    ReplyPtr reply;
    int16_t result = 0;
    int16_t status = exchangeF(RPC_MODULE_QVRDM, kDictionary, false, reply, result, "%hd%hd%lz", int(kDictionarySizes),
                               0, int(dbHandle));
    if (status != S_OKAY)
        return status;
    if (result != S_OKAY)
        return result;
    int type = 0;
    int flags = 0;
    std::uint32_t size = 0;
    PL_ITEM* unused = nullptr;
    if ((status = pl_peek(reply.get(), &type, &unused, &flags, &size)) != S_OKAY)
        return status;
    // As for a descriptor: only a bulk item may be taken as a pointer.
    const bool bulk = (flags & PL_FLAG_ARRAY) || type == PL_BLOCK || type == PL_STRUCT;
    if (!bulk || (flags & PL_FLAG_NOVALUE) || size < kRecordCountAt + sizeof count)
        return S_RPCPARMMISMATCH;
    const void* block = nullptr;
    if ((status = pl_get(reply.get(), &block)) != S_OKAY)
        return status;
    if (!block)
        return S_RPCPARMMISMATCH;
    std::int16_t claimed = 0;
    std::memcpy(&claimed, static_cast<const unsigned char*>(block) + kRecordCountAt, sizeof claimed);
    if (claimed < 0 || claimed > kMaxRecordTypes)
        return S_RPCPARMMISMATCH;
    count = claimed;
    return S_OKAY;
}

// Fetches the descriptor of every record type of the database that is not
// cached yet, on the library's own account: a failure reaches no error
// callback, since the caller's read did not fail by it. Once every type has
// been asked for, the db handle is complete: a record type the server does
// not describe stays unknown rather than being asked for on every read. A
// fetch that fails on the way (the sizes, or a descriptor for another
// reason than an unknown type) leaves it incomplete, so that a later read
// asks again for what is still missing.
void fetchRecordDescriptors(std::int32_t dbHandle)
{
    std::int16_t count = 0;
    if (recordTypeCount(dbHandle, count) != S_OKAY)
        return;
    for (std::int32_t index = 0; index < count; ++index) {
        DescriptorRef descriptor;
        const int16_t status = describe(DD_KIND_RECORD, kFirstRecordType + index, dbHandle, descriptor, false);
        if (status != S_OKAY && status != S_INVREC)
            return; // the connection or memory failed: the rest would too
    }
    recordsComplete(dbHandle);
}

} // namespace

int16_t largestRecord(std::uint16_t session, std::uint32_t needed, std::uint32_t& size)
{
    try {
        SessionRecords known = sessionRecords(session);
        if (needed > known.largest && !known.incomplete.empty()) {
            for (const std::int32_t dbHandle : known.incomplete)
                fetchRecordDescriptors(dbHandle);
            known = sessionRecords(session);
        }
        size = known.largest;
        return S_OKAY;
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }
}

} // namespace zvk::rdm

extern "C" ZVK_EXPORT int16_t ZKAPI d_getDD(int16_t kind, int32_t id, int16_t* count, int32_t* size,
                                            PL_ITEM** descriptor, int32_t dbHandle)
{
    using namespace zvk::rdm;
    if (!count)
        return S_INVNULL;
    std::optional<CachedDescriptor> found = findDescriptor(dbHandle, kind, id);
    if (!found) {
        CachedDescriptor cached{};
        const int16_t status = fetchDescriptor(kind, id, dbHandle, cached);
        if (status != S_OKAY)
            return status;
        found = cached;
    }
    *count = static_cast<int16_t>(found->count);
    if (size)
        *size = found->size;
    if (descriptor)
        *descriptor = const_cast<PL_ITEM*>(found->items);
    return S_OKAY;
}
