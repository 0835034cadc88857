// The names read into a buffer that takes no size (s_getUserName,
// s_GetConnectUser), end to end in both wire forms: the buffer holds
// ADM_NAME_SIZE bytes, so a longer name is refused with -5006 and leaves the
// buffer as it was, and a name of exactly that size is copied. The buffer is
// a heap block of exactly ADM_NAME_SIZE bytes, so a copy past it shows under
// AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/adm_fixture.h"
#include "zkadm32.h"

namespace {

using zvk::dev::Reply;

constexpr std::uint64_t kConnection = 0x1122334455667788ull;
constexpr char kUntouched = 'U';

struct NameRead {
    const char* name;
    std::int16_t function;
    std::function<std::int16_t(std::uint16_t session, char* buffer)> invoke;
};

using NameBound = zvk::test::AdminSession;

TEST_P(NameBound, ALongerNameIsRefusedAndOneThatFitsIsCopied)
{
    const NameRead reads[] = {
        {"s_getUserName", 75, [](std::uint16_t s, char* b) { return s_getUserName(s, b, nullptr); }},
        {"s_GetConnectUser", 90, [](std::uint16_t s, char* b) { return s_GetConnectUser(kConnection, b, nullptr, s); }},
    };
    struct Answer {
        std::size_t characters; // sent as a string: its terminator follows
        std::int16_t status;
    };
    const Answer answers[] = {
        {4095, S_RPCPARMMISMATCH},
        {ADM_NAME_SIZE, S_RPCPARMMISMATCH}, // the terminator would not fit
        {ADM_NAME_SIZE - 1, S_OKAY},
        {6, S_OKAY},
    };
    auto buffer = std::make_unique<char[]>(ADM_NAME_SIZE);
    for (const NameRead& read : reads) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(testing::Message() << read.name << ", " << answer.characters << " characters");
            std::string name(answer.characters, 'n');
            name.front() = 'A';
            rpc_->on(0, read.function, [&](const zvk::dev::Call&, Reply& reply) { reply.addString(name); });
            std::fill_n(buffer.get(), ADM_NAME_SIZE, kUntouched);
            EXPECT_EQ(read.invoke(session_, buffer.get()), answer.status);
            if (answer.status == S_OKAY) {
                EXPECT_EQ(std::string(buffer.get()), name);
                EXPECT_TRUE(std::all_of(buffer.get() + name.size() + 1, buffer.get() + ADM_NAME_SIZE,
                                        [](char c) { return c == kUntouched; }));
            } else {
                EXPECT_TRUE(std::all_of(buffer.get(), buffer.get() + ADM_NAME_SIZE,
                                        [](char c) { return c == kUntouched; }));
            }
            EXPECT_EQ(requestsOf(read.function).size(), 1u);
            rpc_->clearRecords();
        }
        rpc_->on(0, read.function, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, NameBound, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
