#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace zvk::platform {

std::optional<std::string> getEnv(const char* name)
{
    if (!name)
        return std::nullopt;
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::string computerName()
{
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name(buf);
    if (name.size() > 15)
        name.resize(15);
    return name;
}

void sleepMs(std::uint32_t ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace zvk::platform
