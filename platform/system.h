// Process environment, host facts and time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zvk::platform {

// The process environment's value of a variable, if it is set.
std::optional<std::string> getEnv(const char* name);

// The computer name: the host name cut to 15 characters, as the original
// platform's NetBIOS name is.
std::string computerName();

void sleepMs(std::uint32_t ms);

} // namespace zvk::platform
