// Readers of the two forms inside extension-module output values: the
// packed form (LZO1X behind the unpacked and packed lengths) and the array
// block. Pure: bytes in, values out; every length is checked against the
// bytes there before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rpclink9.h"

namespace zvk::rpclink {

// Codes of unpacking.
inline constexpr std::int16_t kUnpackInit = -1;   // the LZO library failed to start
inline constexpr std::int16_t kUnpackMemory = -6; // no memory for the result
inline constexpr std::int16_t kUnpackData = -8;   // malformed, or of another length

inline constexpr std::size_t kPackedHeader = 8;

// The most an LZO1X stream can expand: a run is coded in one byte per 255
// bytes at best, so a stated length beyond this is refused before any
// memory is reserved for it.
inline std::uint64_t maxUnpacked(std::uint32_t packed) { return std::uint64_t{packed} * 256 + 256; }

struct Unpacked {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
};

// Unpacks a packed block (the value after its form byte) of `size` bytes.
std::int16_t unpackOutput(const std::uint8_t* block, std::size_t size, Unpacked& out);

// Indexes an array block of `size` bytes: count, flags and each element's
// data offset (from byte 52) and length. False for a malformed block.
bool indexArrayBlock(const std::uint8_t* block, std::size_t size, tagArrayDesc& desc,
                     std::vector<RPC_ArrParam::ElemPos>& elems);

} // namespace zvk::rpclink
