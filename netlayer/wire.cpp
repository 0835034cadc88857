/*
 * Encodes and decodes a fixed frame header and a handshake body, byte by byte. A header holds a
 * little-endian magic, a body length in the caller's chosen byte order, a kind byte and three zero
 * bytes. Decoding rejects a short span or a wrong magic. A handshake holds a little-endian
 * version, a zero-padded product name from offset 4, a two-byte block length at 28, system type
 * and level at 30 and 31, then the block.
 */
#include "netlayer/wire.h"

#include <algorithm>
#include <cstring>

namespace zvk::ncp {

namespace {

// Least significant byte first: 0x12345678 is stored as 78 56 34 12, and getLe32 reads it back.
void putLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Most significant byte first: 0x12345678 is stored as 12 34 56 78.
void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint32_t getBe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

void encodeFrameHeader(std::uint8_t out[kFrameHeaderSize], std::uint32_t bodyLength, FrameKind kind,
                       LengthOrder order)
{
    putLe32(out, kFrameMagic);
    // The header does not record the order, so the decoder must be given the same LengthOrder.
    // Otherwise 256, written big-endian as 00 00 01 00, reads back little-endian as 65536.
    if (order == LengthOrder::Big)
        putBe32(out + 4, bodyLength);
    else
        putLe32(out + 4, bodyLength);
    out[8] = static_cast<std::uint8_t>(kind);
    out[9] = out[10] = out[11] = 0;
}

std::optional<FrameHeader> decodeFrameHeader(std::span<const std::uint8_t> in, LengthOrder order)
{
    if (in.size() < kFrameHeaderSize || getLe32(in.data()) != kFrameMagic)
        return std::nullopt;
    FrameHeader h;
    h.length = order == LengthOrder::Big ? getBe32(in.data() + 4) : getLe32(in.data() + 4);
    h.kind = in[8];
    return h;
}

std::vector<std::uint8_t> encodeHandshake(const Handshake& hs)
{
    // The block length has only two bytes, so a longer block is cut to its first 65535 bytes.
    const std::size_t n = std::min<std::size_t>(hs.block.size(), 0xFFFF);
    std::vector<std::uint8_t> out(kHandshakeFixedSize + n, 0);
    putLe32(out.data(), hs.version);
    std::memcpy(out.data() + 4, hs.product.data(), std::min(hs.product.size(), kProductNameSize - 1));
    out[28] = static_cast<std::uint8_t>(n);
    out[29] = static_cast<std::uint8_t>(n >> 8);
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
    hs.version = getLe32(body.data());
    const char* name = reinterpret_cast<const char*>(body.data() + 4);
    hs.product.assign(name, strnlen(name, kProductNameSize));
    // Little-endian: the bytes 0x10 0x01 give 272.
    const std::size_t n = std::size_t(body[28]) | std::size_t(body[29]) << 8;
    hs.systemType = body[30];
    hs.level = body[31];
    // The earlier size check keeps this subtraction from wrapping. A body shorter than its
    // declared block is rejected, and bytes after the block are ignored.
    if (body.size() - kHandshakeFixedSize < n)
        return std::nullopt;
    hs.block.assign(body.begin() + kHandshakeFixedSize, body.begin() + kHandshakeFixedSize + n);
    return hs;
}

} // namespace zvk::ncp
