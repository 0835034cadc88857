#include "devserver/em_outputs.h"

#include <lzo/lzo1x.h>

#include <stdexcept>

#include "rpclink9.h"

namespace zvk::dev {

namespace {

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void lzoStart()
{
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
    out.resize(8 + packed);
    std::vector<std::uint8_t> header;
    putLe32(header, static_cast<std::uint32_t>(data.size()));
    putLe32(header, static_cast<std::uint32_t>(packed));
    std::copy(header.begin(), header.end(), out.begin());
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

std::vector<std::uint8_t> arrayBlock(const std::vector<std::vector<std::uint8_t>>& elements, std::uint32_t flags)
{
    std::vector<std::uint8_t> out;
    for (int half = 0; half < 2; ++half)
        for (const unsigned char b : RPC_ARRAY_SIGNATURE_HALF)
            out.push_back(b);
    putLe32(out, static_cast<std::uint32_t>(elements.size()));
    putLe32(out, flags);
    for (const auto& e : elements) {
        putLe32(out, 0);
        putLe32(out, 0);
        putLe32(out, static_cast<std::uint32_t>(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::int16_t addOutputValue(Reply& reply, std::span<const std::uint8_t> value)
{
    return pl_put(reply.outputs, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, value.empty() ? nullptr : value.data(),
                  static_cast<std::uint32_t>(value.size()));
}

} // namespace zvk::dev
