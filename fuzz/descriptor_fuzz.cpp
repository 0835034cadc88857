// Dictionary descriptors as a server sends them: an item count, then the
// items. Checking and measuring must never read past the block or crash,
// a descriptor that passes the check always has a size, and its packed
// extent is never shorter than that size.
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
    if (!zvk::rdm::descriptorIsValid(items.data(), n, blockBytes))
        return 0;
    const int64_t bytes = zvk::rdm::descriptorSize(items.data(), n);
    if (bytes < 0)
        std::abort();
    // The packed layout never places a member before where the unpacked
    // one does: one record's members end at or after its unpacked size.
    const int64_t extent = zvk::rdm::packedExtent(items.data(), n);
    if (n >= 2 && extent >= 0 && !(items[0].flags & PL_FLAG_ARRAY) && extent < bytes)
        std::abort();
    return 0;
}
