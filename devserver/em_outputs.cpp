/*
 * Builds the byte forms of extension-module output values. A value is a form byte followed by
 * either the raw data or an LZO1X-1 packed block led by two little-endian lengths. Array blocks
 * hold a signature, a count, flags and length-prefixed elements; they can be built whole or
 * written in place with the put helpers. addOutputValue appends a finished value to a reply's
 * outputs as a copied char array.
 */
#include "devserver/em_outputs.h"

#include <lzo/lzo1x.h>

#include <cstring>
#include <stdexcept>

#include "platform/byteorder.h"

#include "rpclink9.h"

namespace zvk::dev {

namespace {

void lzoStart()
{
    // lzo_init runs once, in a thread-safe local static. If it fails, every later call throws.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        throw std::runtime_error("lzo_init failed");
}

} // namespace

std::vector<std::uint8_t> lzoPack(std::span<const std::uint8_t> data)
{
    lzoStart();
    // The worst case of LZO1X-1: input + input/16 + 64 + 3.
    std::vector<std::uint8_t> out(8 + data.size() + data.size() / 16 + 64 + 3);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint packed = 0;
    if (lzo1x_1_compress(data.data(), data.size(), out.data() + 8, &packed, work.data()) != LZO_E_OK)
        throw std::runtime_error("lzo1x_1_compress failed");
    // The lengths are stored after compressing, because the packed length is known only then. The
    // buffer is trimmed to 8 plus the packed bytes.
    out.resize(8 + packed);
    platform::LittleEndian::store32(out.data(), static_cast<std::uint32_t>(data.size()));
    platform::LittleEndian::store32(out.data() + 4, static_cast<std::uint32_t>(packed));
    return out;
}

std::vector<std::uint8_t> rawOutput(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 1);
    out.push_back(static_cast<std::uint8_t>(OutputForm::Raw));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> packedOutput(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(OutputForm::Packed)};
    const std::vector<std::uint8_t> block = lzoPack(data);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<std::uint8_t> outputValue(OutputForm form, std::span<const std::uint8_t> data)
{
    return form == OutputForm::Raw ? rawOutput(data) : packedOutput(data);
}

std::uint8_t* putArrayBlockHead(std::uint8_t* p, std::uint32_t count, std::uint32_t flags)
{
    static_assert(kArrayBlockHeadSize == RPC_ARRAY_SIGNATURE_SIZE + 8);
    // The signature is written as its half twice.
    for (int half = 0; half < 2; ++half, p += sizeof RPC_ARRAY_SIGNATURE_HALF)
        std::memcpy(p, RPC_ARRAY_SIGNATURE_HALF, sizeof RPC_ARRAY_SIGNATURE_HALF);
    platform::LittleEndian::store32(p, count);
    platform::LittleEndian::store32(p + 4, flags);
    return p + 8;
}

std::uint8_t* putArrayElementHead(std::uint8_t* p, std::uint32_t length)
{
    // Two zero words, then the length word: 12 bytes per element head.
    std::memset(p, 0, 8);
    platform::LittleEndian::store32(p + 8, length);
    return p + kArrayElementHeadSize;
}

std::vector<std::uint8_t> arrayBlock(const std::vector<std::vector<std::uint8_t>>& elements, std::uint32_t flags)
{
    // The signature, count and flags, then per element two zero words, its
    // length and its bytes.
    std::size_t total = kArrayBlockHeadSize;
    for (const auto& e : elements)
        total += kArrayElementHeadSize + e.size();
    // The buffer is zero-filled, so only the non-zero parts are written.
    std::vector<std::uint8_t> out(total, 0);
    std::uint8_t* p = putArrayBlockHead(out.data(), static_cast<std::uint32_t>(elements.size()), flags);
    for (const auto& e : elements) {
        p = putArrayElementHead(p, static_cast<std::uint32_t>(e.size()));
        if (!e.empty())
            std::memcpy(p, e.data(), e.size());
        p += e.size();
    }
    return out;
}

std::int16_t addOutputValue(Reply& reply, std::span<const std::uint8_t> value)
{
    // An empty value is passed as a null pointer with length 0.
    return pl_put(reply.outputs, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, value.empty() ? nullptr : value.data(),
                  static_cast<std::uint32_t>(value.size()));
}

} // namespace zvk::dev
