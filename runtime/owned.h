// Owning handles for the runtime's C objects, for the project's C++ code:
// a parameter list released with pl_free, a block released with
// rm_freeMemory.
#pragma once

#include <memory>

#include "zkrm32.h"

namespace zvk {

struct PlListFree {
    void operator()(PL_DATADESC* list) const noexcept { pl_free(list); }
};
using PlListPtr = std::unique_ptr<PL_DATADESC, PlListFree>;

inline PlListPtr newPlList() { return PlListPtr(pl_alloc()); }

struct RmBlockFree {
    void operator()(void* block) const noexcept { rm_freeMemory(block, nullptr); }
};
using RmBlockPtr = std::unique_ptr<void, RmBlockFree>;

} // namespace zvk
