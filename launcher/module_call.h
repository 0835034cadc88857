// One call of a server extension module function with char-array inputs;
// each output value arrives with its form byte (0 raw). This is the seam
// between CRpcClient and the extension-module call library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zvk::launcher {

struct ModuleCallResult {
    std::int16_t status = 0;                      // the call's status, else the function's result
    std::vector<std::vector<std::uint8_t>> outputs; // each output's data, raw
};

ModuleCallResult callModule(std::uint16_t session, std::int16_t module, std::int16_t function,
                            const std::vector<std::span<const std::uint8_t>>& inputs, std::size_t outputs);

// The elements of an array block (nothing when the block is not one).
std::optional<std::vector<std::span<const std::uint8_t>>> arrayBlockElements(std::span<const std::uint8_t> block);

} // namespace zvk::launcher
