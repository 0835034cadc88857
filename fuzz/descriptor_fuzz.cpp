// Dictionary descriptors as a server sends them: an item count, then the
// items. Checking and measuring must never read past the block or crash,
// and a descriptor that passes the check always has a size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datamanip/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int16_t count = 0;
    std::memcpy(&count, data, 2);
    const size_t blockBytes = size - 2;
    // The items are read from an aligned copy of exactly the block.
    std::vector<PL_ITEM> items(blockBytes / sizeof(PL_ITEM) + 1);
    std::memcpy(items.data(), data + 2, blockBytes);
    const size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    if (zvk::rdm::descriptorIsValid(items.data(), n, blockBytes) && zvk::rdm::descriptorSize(items.data(), n) < 0)
        std::abort();
    return 0;
}
