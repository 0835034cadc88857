/*
 * Backs each opaque handle with a heap-allocated GlobalBlock that owns a calloc'd buffer. Locking
 * and unlocking only count, because the address never moves. globalFree releases the buffer and
 * the block whatever the lock count.
 */
#include "platform/globalmem.h"

#include <cstdlib>
#include <new>

namespace zvk::platform {

struct GlobalBlock {
    void* memory = nullptr;
    std::size_t size = 0;
    unsigned flags = 0;
    unsigned locks = 0;
};

GlobalHandle globalAlloc(unsigned flags, std::size_t bytes)
{
    auto* block = new (std::nothrow) GlobalBlock;
    if (!block)
        return nullptr;
    // calloc of at least one byte, so that an empty block has an address.
    block->memory = std::calloc(bytes ? bytes : 1, 1);
    if (!block->memory) {
        delete block;
        return nullptr;
    }
    block->size = bytes;
    block->flags = flags;
    return block;
}

void* globalLock(GlobalHandle handle)
{
    if (!handle)
        return nullptr;
    ++handle->locks;
    return handle->memory;
}

int globalUnlock(GlobalHandle handle)
{
    if (!handle || handle->locks == 0)
        return 0;
    // Two locks followed by one unlock leave a count of 1 and return non-zero, and the next unlock
    // returns 0; unlocking a block with no locks also returns 0.
    return --handle->locks != 0;
}

GlobalHandle globalFree(GlobalHandle handle)
{
    if (handle) {
        std::free(handle->memory);
        delete handle;
    }
    return nullptr;
}

std::size_t globalSize(GlobalHandle handle) { return handle ? handle->size : 0; }

} // namespace zvk::platform
