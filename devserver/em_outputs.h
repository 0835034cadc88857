// Writers of extension-module output values, as server functions send them
// to RpcLink9's RPC_Call: each output is one char array whose first byte
// tells the form (0 raw, 1 packed), and an array output is an array block.
//
// Packed block (little-endian): unpacked length (4), packed length (4),
// then the data compressed with LZO1X-1.
// Array block (little-endian 32-bit words): the 16-byte signature twice,
// element count, flags (bit 0: out of memory), then per element two header
// words (0), the data length and the data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devserver/contract.h"

namespace zvk::dev {

enum class OutputForm : std::uint8_t { Raw = 0, Packed = 1 };

// Form byte 0, then the data.
std::vector<std::uint8_t> rawOutput(std::span<const std::uint8_t> data);
// Form byte 1, then the lengths and the data compressed with lzo1x_1_compress.
std::vector<std::uint8_t> packedOutput(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> outputValue(OutputForm form, std::span<const std::uint8_t> data);

// The packed block alone (no form byte).
std::vector<std::uint8_t> lzoPack(std::span<const std::uint8_t> data);

// An array block of the elements.
std::vector<std::uint8_t> arrayBlock(const std::vector<std::vector<std::uint8_t>>& elements, std::uint32_t flags = 0);

// An array block written in place: the head (kArrayBlockHeadSize bytes)
// at `out`, then per element its header (kArrayElementHeadSize bytes) and
// its bytes. Each returns where the next bytes go.
inline constexpr std::size_t kArrayBlockHeadSize = 40;
inline constexpr std::size_t kArrayElementHeadSize = 12;
std::uint8_t* putArrayBlockHead(std::uint8_t* out, std::uint32_t count, std::uint32_t flags = 0);
std::uint8_t* putArrayElementHead(std::uint8_t* out, std::uint32_t length);

// Adds one output value to a reply as a char array (copied).
std::int16_t addOutputValue(Reply& reply, std::span<const std::uint8_t> value);

} // namespace zvk::dev
