// Entry points of the parameter-list codec: choose the form, keep the
// ownership rules in one place.
#include "rpc/codec/plcodec.h"

#include <cstring>

#include "rpc/codec/layout.h"

namespace zvk::wire {

using namespace detail;

int16_t pack(PL_DATADESC* list, uint16_t systemType, void** body, uint32_t* length)
{
    if (!list || !body || !length)
        return kNullArgument;
    std::vector<PackItem> items;
    if (const int16_t rc = preparePack(list, items))
        return rc;
    return isNative(systemType) ? packNative(items, body, length) : packXdr(items, systemType, body, length);
}

int16_t unpack(PL_DATADESC* list, void* body, uint32_t length, uint16_t systemType)
{
    if (!list || (!body && length != 0))
        return kNullArgument;
    if (list->first || list->owned)
        return kBadDescriptor;
    std::vector<Pending> items;
    if (isNative(systemType)) {
        if (const int16_t rc = unpackNative(static_cast<const unsigned char*>(body), length, items))
            return rc;
        if (const int16_t rc = emit(list, items, nullptr))
            return rc;
        list->owned = body;
        return kOk;
    }

    std::vector<unsigned char> decoded;
    if (const int16_t rc = unpackXdr(static_cast<unsigned char*>(body), length, items, decoded))
        return rc;
    // Even a value of no bytes needs a pointer, or the list would take it
    // for an item without a value.
    bool referenced = false;
    for (const Pending& it : items)
        referenced = referenced || it.inBlock;
    unsigned char* block = nullptr;
    if (referenced) {
        block = static_cast<unsigned char*>(
            rm_getMem(static_cast<uint32_t>(decoded.size()), nullptr, RM_MEM_PLAIN, nullptr,
                      RM_TAG(RM_MOD_RPC_XDR, __LINE__)));
        if (!block)
            return kNoMemory;
        if (!decoded.empty())
            std::memcpy(block, decoded.data(), decoded.size());
    }
    if (const int16_t rc = emit(list, items, block)) {
        rm_freeMemory(block, nullptr);
        return rc;
    }
    list->owned = block;
    rm_freeMemory(body, nullptr);
    return kOk;
}

} // namespace zvk::wire
