/*
 * Fills buffers from the kernel's random source through getrandom and wipes secrets with
 * explicit_bzero, which the compiler may not drop.
 */
#include "platform/crypto.h"

#include <cerrno>
#include <cstdint>
#include <string.h>
#include <sys/random.h>

namespace zvk::platform {

bool randomBytes(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // getrandom may return fewer bytes than asked, so the loop resumes at done.
        const ssize_t n = ::getrandom(p + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            secureWipe(buffer, count);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void secureWipe(void* buffer, std::size_t count)
{
    if (buffer && count)
        ::explicit_bzero(buffer, count);
}

} // namespace zvk::platform
