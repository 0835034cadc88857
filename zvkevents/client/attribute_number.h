// Numbers read back from the attributes of the client's XML files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace evlink {

// A 32-bit number as the system's atol reads it: leading digits, 0 when
// there are none; values beyond 32 bits are held at the limits.
inline std::int32_t AttributeLong(const std::string& s)
{
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace evlink
