// Reading an exact number of bytes from a stream that may hand them over in
// pieces, written once for the socket and for the development server's links.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

// Fills all `count` bytes of `buffer` through `recvSome(p, n)`, which reads
// at most n bytes to p and returns how many it read, 0 at the end of the
// stream or < 0 on an error. False when the stream ends or fails first.
template <typename RecvSome>
bool recvFully(void* buffer, std::size_t count, RecvSome&& recvSome)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = recvSome(p, count);
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace zvk::platform
