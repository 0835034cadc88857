// Global memory blocks in place of the original platform's global heap:
// allocate, lock to get the address, unlock, free. Blocks are always
// zero-filled. Locks are counted; a block of 0 bytes is still lockable (it
// has a valid, empty address). Handles are opaque and never NULL when valid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

// Allocation flags of the original platform, accepted and remembered; the
// memory is zero-filled whatever they say.
enum : unsigned {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
    GPTR = GMEM_FIXED | GMEM_ZEROINIT,
};

using GlobalHandle = struct GlobalBlock*;

// NULL when the memory cannot be had.
GlobalHandle globalAlloc(unsigned flags, std::size_t bytes);
// The block's address (lock count + 1); NULL for a NULL handle.
void* globalLock(GlobalHandle handle);
// Lowers the lock count; non-zero while the block stays locked.
int globalUnlock(GlobalHandle handle);
// Releases the block; NULL is ignored. Returns NULL, as the original does on success.
GlobalHandle globalFree(GlobalHandle handle);
// The block's size in bytes; 0 for NULL.
std::size_t globalSize(GlobalHandle handle);

} // namespace zvk::platform
