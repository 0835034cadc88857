/*
 * Turns the bytes of an output value into usable values. unpackOutput reads the 8-byte header,
 * which holds the unpacked and then the packed length as little-endian words, and decompresses the
 * LZO1X stream after it into a new buffer. indexArrayBlock walks an array block's element headers
 * into the offsets and lengths that RPC_ArrParam uses. The only shared state is the once-only LZO
 * start-up result. On failure `out` is left as it was and `elems` is left empty.
 */
#include "rpclink/packed.h"

#include <lzo/lzo1x.h>

#include <new>

#include "platform/byteorder.h"

namespace zvk::rpclink {

namespace {

bool lzoReady()
{
    // A function-local static runs lzo_init once. A failed start is remembered, so every later
    // call returns kUnpackInit.
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

} // namespace

std::int16_t unpackOutput(const std::uint8_t* block, std::size_t size, Unpacked& out)
{
    if (!lzoReady())
        return kUnpackInit;
    if (!block || size < kPackedHeader)
        return kUnpackData;
    const std::uint32_t unpacked = platform::LittleEndian::load32(block);
    const std::uint32_t packed = platform::LittleEndian::load32(block + 4);
    // The packed length must fit in the bytes after the header, and the unpacked length must fit
    // the LZO bound. For example, packed 10 allows at most 2816 bytes.
    if (packed > size - kPackedHeader || unpacked > maxUnpacked(packed))
        return kUnpackData;
    // One byte at least, so that an empty result still has a buffer.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[unpacked ? unpacked : 1]);
    if (!data)
        return kUnpackMemory;
    lzo_uint length = unpacked;
    const int rc = lzo1x_decompress_safe(block + kPackedHeader, packed, data.get(), &length, nullptr);
    // The result must have exactly the stated length; a shorter stream is refused.
    if (rc != LZO_E_OK || length != unpacked)
        return kUnpackData;
    out.data = std::move(data);
    out.size = unpacked;
    return 0;
}

bool indexArrayBlock(const std::uint8_t* block, std::size_t size, tagArrayDesc& desc,
                     std::vector<RPC_ArrParam::ElemPos>& elems)
{
    elems.clear();
    if (!block || size < RPC_ARRAY_HEADER_SIZE)
        return false;
    desc.count = platform::LittleEndian::load32(block + RPC_ARRAY_SIGNATURE_SIZE);
    desc.flags = platform::LittleEndian::load32(block + RPC_ARRAY_SIGNATURE_SIZE + 4);
    // Every element takes its 12 header bytes at least.
    if (desc.count > (size - RPC_ARRAY_HEADER_SIZE) / RPC_ARRAY_ELEM_HEADER)
        return false;
    elems.reserve(desc.count);
    std::size_t at = RPC_ARRAY_HEADER_SIZE; // the element's header
    for (std::uint32_t i = 0; i < desc.count; ++i) {
        if (size - at < RPC_ARRAY_ELEM_HEADER)
            return elems.clear(), false;
        const std::uint32_t length = platform::LittleEndian::load32(block + at + 8);
        const std::size_t data = at + RPC_ARRAY_ELEM_HEADER;
        if (length > size - data)
            return elems.clear(), false;
        // The offset is relative to the first element's data. For example, a first element of
        // length 5 gets offset 0, and the next gets 5 + 12 = 17.
        elems.push_back({static_cast<std::uint32_t>(data - (RPC_ARRAY_HEADER_SIZE + RPC_ARRAY_ELEM_HEADER)), length});
        at = data + length;
    }
    return true;
}

} // namespace zvk::rpclink
