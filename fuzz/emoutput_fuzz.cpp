// The readers of extension-module output values on arbitrary bytes: a
// packed block either unpacks to exactly its stated length or fails with the
// data code, an array block's elements all lie inside it, and what LZO1X-1
// packs unpacks to the same bytes.
#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byteorder.h"
#include "rpclink/packed.h"

namespace {

using zvk::platform::LittleEndian;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the input's bytes, so that a read past them is caught.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);

    zvk::rpclink::Unpacked out;
    const std::int16_t rc = zvk::rpclink::unpackOutput(bytes.get(), size, out);
    check(rc == 0 || rc == zvk::rpclink::kUnpackData || rc == zvk::rpclink::kUnpackMemory);
    if (rc == 0)
        check(out.size == LittleEndian::load32(bytes.get()));

    tagArrayDesc desc{};
    std::vector<RPC_ArrParam::ElemPos> elems;
    if (zvk::rpclink::indexArrayBlock(bytes.get(), size, desc, elems)) {
        check(elems.size() == desc.count);
        for (const auto& e : elems)
            check(std::uint64_t{52} + e.offset + e.length <= size);
    } else {
        check(elems.empty());
    }

    // The packing side: what LZO1X-1 makes of the input comes back whole.
    static const bool ready = lzo_init() == LZO_E_OK;
    check(ready);
    std::vector<std::uint8_t> packed(8 + size + size / 16 + 64 + 3);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = 0;
    check(lzo1x_1_compress(data, size, packed.data() + 8, &n, work.data()) == LZO_E_OK);
    LittleEndian::store32(packed.data(), static_cast<std::uint32_t>(size));
    LittleEndian::store32(packed.data() + 4, static_cast<std::uint32_t>(n));
    zvk::rpclink::Unpacked back;
    check(zvk::rpclink::unpackOutput(packed.data(), 8 + n, back) == 0);
    check(back.size == size && (size == 0 || std::memcmp(back.data.get(), data, size) == 0));
    return 0;
}
