// The names read into a buffer that takes no size (s_getUserName,
// s_GetConnectUser), end to end in both wire forms: the buffer holds
// ADM_NAME_SIZE bytes, so a longer name is refused with -5006 and leaves the
// buffer as it was, and a name of exactly that size is copied. A block or
// char array carries no terminator: bytes that fill the buffer without a NUL
// are refused, and shorter ones are ended with one. The buffer is
// a heap block of exactly ADM_NAME_SIZE bytes, so a copy past it shows under
// AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    enum class Form { String, Block, Chars };
    struct Answer {
        Form form;
        std::size_t characters; // non-zero bytes; a string's terminator follows
        bool nulAtEnd;          // a block or char array ends in a NUL byte of its own
        std::int16_t status;
    };
    const Answer answers[] = {
        {Form::String, 4095, false, S_RPCPARMMISMATCH},
        {Form::String, ADM_NAME_SIZE, false, S_RPCPARMMISMATCH}, // the terminator would not fit
        {Form::String, ADM_NAME_SIZE - 1, false, S_OKAY},
        {Form::String, 6, false, S_OKAY},
        // Blocks and char arrays carry no terminator of their own: bytes that
        // fill the buffer without a NUL are refused, shorter ones are ended.
        {Form::Block, ADM_NAME_SIZE, false, S_RPCPARMMISMATCH},
        {Form::Chars, ADM_NAME_SIZE, false, S_RPCPARMMISMATCH},
        {Form::Block, ADM_NAME_SIZE - 1, true, S_OKAY},
        {Form::Block, ADM_NAME_SIZE - 1, false, S_OKAY},
        {Form::Chars, 6, false, S_OKAY},
        {Form::Block, 6, false, S_OKAY},
        {Form::Block, 6, true, S_OKAY},
    };
    auto buffer = std::make_unique<char[]>(ADM_NAME_SIZE);
    for (const NameRead& read : reads) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(testing::Message()
                         << read.name << ", form " << static_cast<int>(answer.form) << ", " << answer.characters
                         << " characters" << (answer.nulAtEnd ? " and a NUL" : ""));
            std::string name(answer.characters, 'n');
            name.front() = 'A';
            std::vector<std::uint8_t> bytes(name.begin(), name.end());
            if (answer.nulAtEnd)
                bytes.push_back(0);
            rpc_->on(0, read.function, [&](const zvk::dev::Call&, Reply& reply) {
                switch (answer.form) {
                case Form::String:
                    reply.addString(name);
                    break;
                case Form::Block:
                    reply.addBlock(bytes);
                    break;
                case Form::Chars:
                    pl_put(reply.outputs, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size()));
                    break;
                }
            });
            std::fill_n(buffer.get(), ADM_NAME_SIZE, kUntouched);
            EXPECT_EQ(read.invoke(session_, buffer.get()), answer.status);
            if (answer.status == S_OKAY) {
                ASSERT_NE(std::memchr(buffer.get(), 0, ADM_NAME_SIZE), nullptr) << "the name is not terminated";
                EXPECT_EQ(std::string(buffer.get()), name);
                EXPECT_TRUE(std::all_of(buffer.get() + name.size() + 1, buffer.get() + ADM_NAME_SIZE,
                                        [](char c) { return c == kUntouched; }));
            } else {
                EXPECT_TRUE(
                    std::all_of(buffer.get(), buffer.get() + ADM_NAME_SIZE, [](char c) { return c == kUntouched; }));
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
