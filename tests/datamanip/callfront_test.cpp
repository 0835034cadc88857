// The typed front end of `call`: which argument types each directive takes.
// The checks run at compile time; a failing one would not build.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/callfront.h"

namespace {

using zvk::callfront::check;

enum class Kind16 : int16_t { Record = 2 };

// Each line: formats and argument types that must be accepted.
static_assert(check<int, int, int, int16_t*, void**>("%hd%ld%lz", "%hd%P") == S_OKAY);
static_assert(check<uint16_t>("", nullptr) == S_OKAY); // only the session
static_assert(check<int64_t, uint64_t, double, unsigned>("%Id %Iu %f", nullptr) == S_OKAY);
static_assert(check<unsigned, const DB_ADDR*, unsigned>("%*a", nullptr) == S_OKAY);
static_assert(check<const char*, char*, int>("%s%c", "") == S_OKAY);
static_assert(check<int, const void*, const PL_ITEM*, void*, int>("%*o%r%hz", nullptr) == S_OKAY);
static_assert(check<Kind16, int32_t, const void*, int32_t, uint16_t>("%t", nullptr) == S_OKAY);
static_assert(check<int, unsigned, char*, int32_t*, int16_t*, int64_t*, double*, DB_ADDR*, char*>(
                  "", "%*p%d%hd%Id%f%a%c") == S_OKAY);
static_assert(check<int, std::nullptr_t, std::nullptr_t, std::nullptr_t>("", "%d%P%s") == S_OKAY);

// Mismatches: 64-bit values in 32-bit slots, bare 0 for pointers, wrong
// destination sizes, wrong argument counts.
static_assert(check<long, int>("%ld", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<long long, int>("%d", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<int, int>("%Id", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<int, int>("%s", nullptr) == S_RPCPARMMISMATCH);            // bare 0 for a string
static_assert(check<std::nullptr_t, int>("%s", nullptr) == S_RPCPARMMISMATCH); // literal nullptr input
static_assert(check<int, int>("%f", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<const int*, int>("%a", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<size_t, const void*, int>("%*o", nullptr) == S_RPCPARMMISMATCH);
static_assert(check<int, int32_t*>("", "%hd") == S_RPCPARMMISMATCH);      // 4-byte destination for h
static_assert(check<int, int>("", "%d") == S_RPCPARMMISMATCH);            // bare 0 destination
static_assert(check<int, const int32_t*>("", "%d") == S_RPCPARMMISMATCH); // read-only destination
static_assert(check<int, char*>("", "%P") == S_RPCPARMMISMATCH);
static_assert(check<int, char*>("", "%s") == S_RPCPARMMISMATCH);
static_assert(check<int>("%d", nullptr) == S_RPCPARMMISMATCH);            // session missing
static_assert(check<int, int, int>("%hz", nullptr) == S_RPCPARMMISMATCH); // one too many
static_assert(check<bool, int>("%d", nullptr) == S_RPCPARMMISMATCH);

// Format errors are told apart from mismatches.
static_assert(check<int, int>("%hz%lz", nullptr) == S_RPCINVDATATYPE);
static_assert(check<const char*, int>("%hs", nullptr) == S_RPCINVDATATYPE);
static_assert(check<int>("x", nullptr) == S_RPCINVDATATYPE);
static_assert(check<int>("", "%") == S_RPCINVDATATYPE);

TEST(CallFrontEnd, RuntimeFormatsAreCheckedBeforeAnythingIsSent)
{
    // No server and no session exist: a call that got as far as sending
    // would fail differently.
    const char* in = "%ld";
    EXPECT_EQ(zvk::callDynamic(int16_t(0x7FFF), 1, in, nullptr, 5L, 1), S_RPCPARMMISMATCH);
    EXPECT_EQ(zvk::callDynamic(int16_t(0x7FFF), 1, "%q", nullptr, 1), S_RPCINVDATATYPE);
}

} // namespace
