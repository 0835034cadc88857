// Inside the dictionary client: the download helper shared by the d_dict_*
// exports and the cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvk::dict {

constexpr std::int16_t kDictionaryFunction = 31;

// One request of the dictionary function; at most `bytes` of the reply
// block reach `buffer` (none when `bytes` is 0). The status of `call`.
std::int16_t download(std::int16_t sub, std::int16_t index, void* buffer, std::size_t bytes, std::int32_t db);

} // namespace zvk::dict
