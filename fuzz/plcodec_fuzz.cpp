// Unpacks arbitrary bytes as a parameter-list body in both wire forms. A
// body that unpacks must pack again, and one more round must give the same
// bytes: what the decoder accepts is something the encoder can send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "rpc/codec/plcodec.h"
#include "zkrm32.h"

namespace {

void* copyOf(const uint8_t* data, size_t size)
{
    void* body = rm_getMem(static_cast<uint32_t>(size), nullptr, RM_MEM_PLAIN, nullptr, 0);
    if (body && size)
        std::memcpy(body, data, size);
    return body;
}

// Unpacks `size` bytes; on success packs the list again into *out.
bool cycle(const uint8_t* data, size_t size, uint16_t sys, void** out, uint32_t* outLength)
{
    PL_DATADESC* list = pl_alloc();
    void* body = copyOf(data, size);
    if (!list || !body)
        std::abort();
    const int16_t rc = zvk::wire::unpack(list, body, static_cast<uint32_t>(size), sys);
    if (rc != 0) {
        if (list->first || list->owned)
            std::abort(); // a failed unpack leaves the list empty
        rm_freeMemory(body, nullptr);
        pl_free(list);
        return false;
    }
    if (zvk::wire::pack(list, sys, out, outLength) != 0)
        std::abort(); // accepted but cannot be sent back
    pl_free(list);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // 0x10: XDR without the range check, so that every decoded int can go back.
    for (const uint16_t sys : {uint16_t{0}, uint16_t{0x10}}) {
        void* first = nullptr;
        uint32_t firstLength = 0;
        if (!cycle(data, size, sys, &first, &firstLength))
            continue;
        void* second = nullptr;
        uint32_t secondLength = 0;
        if (!cycle(static_cast<const uint8_t*>(first), firstLength, sys, &second, &secondLength))
            std::abort();
        void* third = nullptr;
        uint32_t thirdLength = 0;
        if (!cycle(static_cast<const uint8_t*>(second), secondLength, sys, &third, &thirdLength))
            std::abort();
        if (thirdLength != secondLength || std::memcmp(second, third, secondLength) != 0)
            std::abort();
        rm_freeMemory(first, nullptr);
        rm_freeMemory(second, nullptr);
        rm_freeMemory(third, nullptr);
    }
    return 0;
}
