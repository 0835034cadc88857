#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zvk::platform::utf8Prefix;
using zvk::platform::utf8PrefixLength;

// "aЖ€b": 'a', a two-byte and a three-byte sequence, 'b' (7 bytes).
const std::string kMixed = "a\xD0\x96\xE2\x82\xAC"
                           "b";

TEST(Utf8Cut, PrefixEndsOnACharacterBoundary)
{
    const struct {
        std::size_t limit;
        std::size_t length; // of the prefix kept
    } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, // inside "Ж": it goes whole
        {3, 3}, {4, 3}, {5, 3}, // inside "€"
        {6, 6}, {7, 7}, {100, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(utf8PrefixLength(kMixed, c.limit), c.length);
        EXPECT_EQ(utf8Prefix(kMixed, c.limit), kMixed.substr(0, c.length));
    }
    static_assert(utf8PrefixLength("\xD0\x96", 1) == 0);
}

TEST(Utf8Cut, StrayContinuationBytesAreNeverKeptPastTheLimit)
{
    // Nothing but continuation bytes: nothing is a boundary, so nothing stays.
    EXPECT_EQ(utf8PrefixLength("\x80\x80\x80", 2), 0u);
    EXPECT_EQ(utf8PrefixLength("\x80\x80\x80", 3), 3u) << "a text that fits is kept as it is";
}

} // namespace
