// Process-wide state shared by the library's own source files.
#pragma once

#include <string>

namespace rpcem_detail {

// The message-module name of CUsrvLiteEx (empty at load).
std::string& MessageModuleName();

} // namespace rpcem_detail
