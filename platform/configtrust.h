// Whether a configuration file found by search may be used.
#pragma once

#include <string_view>

namespace zvk::platform {

// True when the file at `path` may be read as configuration: it is owned by
// the effective user or by root, and neither its group nor others may write
// it (as ssh treats its files). An existing file that fails the test is
// named on standard error with the reason and false returned; a file that
// does not exist (or cannot be examined) gives false silently.
bool trustedConfigFile(std::string_view path);

} // namespace zvk::platform
