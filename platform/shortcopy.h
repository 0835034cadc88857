// Copies of short byte runs (names, path parts, small values) in a few
// fixed-size moves inline instead of a call to memcpy, whose set-up costs
// more than the copy for a handful of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zvk::platform {

namespace detail {

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping
// words: the first and the last.
template <class Word>
[[gnu::always_inline]] inline void copyEnds(unsigned char* to, const unsigned char* from, std::size_t n)
{
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

} // namespace detail

// Copies `n` bytes (the runs must not overlap): up to 16 in fixed-size
// moves, more through memcpy.
[[gnu::always_inline]] inline void copyShort(void* to, const void* from, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        detail::copyEnds<std::uint64_t>(d, s, n);
    } else if (n >= 4) {
        detail::copyEnds<std::uint32_t>(d, s, n);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

} // namespace zvk::platform
