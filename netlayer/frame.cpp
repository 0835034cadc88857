/*
 * Encodes and decodes the layer's 12-byte frame header and the handshake body. The header holds
 * the little-endian magic at 0, the length at 4 in the caller's byte order, the kind at 8 and
 * three zero bytes. The handshake body holds the version, a 24-byte product field, the block
 * length at 28, the system type at 30 and the level at 31, followed by the block.
 */
#include "netlayer/frame.h"

#include <algorithm>
#include <cstring>

#include "platform/byteorder.h"

namespace zvk::ncp {

using Le = platform::LittleEndian;
using Be = platform::BigEndian;

void encodeFrameHeader(std::uint8_t out[kFrameHeaderSize], std::uint32_t bodyLength, FrameKind kind, LengthOrder order)
{
    Le::store32(out, kFrameMagic);
    if (order == LengthOrder::Big)
        Be::store32(out + 4, bodyLength);
    else
        Le::store32(out + 4, bodyLength);
    out[8] = static_cast<std::uint8_t>(kind);
    out[9] = out[10] = out[11] = 0;
}

std::optional<FrameHeader> decodeFrameHeader(std::span<const std::uint8_t> in, LengthOrder order)
{
    if (in.size() < kFrameHeaderSize || Le::load32(in.data()) != kFrameMagic)
        return std::nullopt;
    FrameHeader h;
    h.length = order == LengthOrder::Big ? Be::load32(in.data() + 4) : Le::load32(in.data() + 4);
    h.kind = in[8];
    return h;
}

std::vector<std::uint8_t> encodeHandshake(const Handshake& hs)
{
    // The block is cut to 65535 bytes so its length fits the 16-bit field at 28; any bytes beyond
    // that are not sent.
    const std::size_t n = std::min<std::size_t>(hs.block.size(), 0xFFFF);
    std::vector<std::uint8_t> out(kHandshakeFixedSize + n, 0);
    Le::store32(out.data(), hs.version);
    // At most 23 bytes go into the zeroed field, so a terminator always follows within 24.
    std::memcpy(out.data() + 4, hs.product.data(), std::min(hs.product.size(), kProductNameSize - 1));
    Le::store16(out.data() + 28, static_cast<std::uint16_t>(n));
    out[30] = hs.systemType;
    out[31] = hs.level;
    if (n)
        std::memcpy(out.data() + kHandshakeFixedSize, hs.block.data(), n);
    return out;
}

std::optional<Handshake> decodeHandshake(std::span<const std::uint8_t> body)
{
    if (body.size() < kHandshakeFixedSize)
        return std::nullopt;
    Handshake hs;
    hs.version = Le::load32(body.data());
    const char* name = reinterpret_cast<const char*>(body.data() + 4);
    hs.product.assign(name, strnlen(name, kProductNameSize));
    const std::size_t n = Le::load16(body.data() + 28);
    hs.systemType = body[30];
    hs.level = body[31];
    // The fixed-size check above keeps this subtraction from wrapping; for example, a 40-byte body
    // claiming a block of 10 leaves 8 bytes and fails.
    if (body.size() - kHandshakeFixedSize < n)
        return std::nullopt;
    hs.block.assign(body.begin() + kHandshakeFixedSize, body.begin() + kHandshakeFixedSize + n);
    return hs;
}

} // namespace zvk::ncp
