// A legitimate reply above 64 MiB, end to end in both wire forms: a blob read
// of 65 MiB arrives whole and the session goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/rdmscript.h"
#include "support/rdm_fixture.h"

namespace {

namespace Out = zvk::dev::Out;

using LargeBody = zvk::test::RdmSession;

TEST_P(LargeBody, ABlobReadOfSixtyFiveMebibytesArrivesAndTheSessionGoesOn)
{
    constexpr int32_t kLength = 65 << 20;
    std::vector<uint8_t> blob(kLength, 0x11);
    blob.front() = 0x5A;
    blob.back() = 0xA5;
    zvk::dev::RdmScript script(*rpc_);
    script.set(117, {0, {Out::block(std::move(blob)), Out::longValue(kLength)}});
    script.set(120, {0, {Out::longValue(kLength)}});
    const int32_t db = zvk::rdm::makeDbHandle(session_, 1);

    auto buffer = std::make_unique<uint8_t[]>(kLength);
    int32_t count = 0;
    ASSERT_EQ(d_blobread(7, buffer.get(), kLength, &count, db), S_OKAY);
    EXPECT_EQ(count, kLength);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[kLength / 2], 0x11);
    EXPECT_EQ(buffer[kLength - 1], 0xA5);

    int32_t size = 0;
    EXPECT_EQ(d_blobsize(7, &size, db), S_OKAY); // the session is still there
    EXPECT_EQ(size, kLength);
}

INSTANTIATE_TEST_SUITE_P(Forms, LargeBody, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
