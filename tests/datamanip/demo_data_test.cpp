// The demo database of the development server program, read as the
// read_record example reads it, in both wire forms.
#include <gtest/gtest.h>

#include <cstring>

#include "devserver/demo_data.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::test::RdmSession;

class DemoData : public RdmSession {};

TEST_P(DemoData, OpensReadsTheRecordAndCloses)
{
    zvk::dev::addDemoData(*rpc_);
    uint32_t database = 0;
    ASSERT_EQ(d_open("demo", "s", session_, &database), S_OKAY);
    EXPECT_EQ(database, 1u);
    const auto db = static_cast<int32_t>((static_cast<uint32_t>(session_) << 16) | database);

    struct {
        int32_t number;
        char name[zvk::dev::kDemoRecordNameSize];
        char beyond[8]; // the reply must fill the record and no more
    } record;
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(d_recfrst(10000, db), S_OKAY);
    ASSERT_EQ(d_recread(10000, &record, db), S_OKAY);
    EXPECT_EQ(record.number, zvk::dev::kDemoRecordNumber);
    EXPECT_STREQ(record.name, zvk::dev::kDemoRecordName);
    EXPECT_EQ(record.name[sizeof record.name - 1], '\0');
    for (const char c : record.beyond)
        EXPECT_EQ(c, 0x5A);

    EXPECT_EQ(d_iclose(db), S_OKAY);
    EXPECT_EQ(d_close(session_), S_OKAY);
}

INSTANTIATE_TEST_SUITE_P(Forms, DemoData, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
