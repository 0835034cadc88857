// Event records in framed calls over a real socket: the client puts them,
// the development server's container module sends the values back, and the
// client reads the same records, in the native and the XDR wire form.
#include <gtest/gtest.h>

#include <memory>

#include "evlink9/records.h"
#include "rpcem/orvikrpc.h"
#include "support/container_session.h"

namespace {

using namespace zvk::dev;

constexpr std::int16_t kSession = 9;

class RecordsWire : public ::testing::TestWithParam<std::uint8_t> {
protected:
    void SetUp() override
    {
        RegisterEventRecordSerialisers();
        peer_ = std::make_unique<zvk::test::ContainerSession>(GetParam(), kSession);
        ASSERT_TRUE(peer_->ok()) << peer_->error();
        module_ = peer_->module();
    }

    std::unique_ptr<zvk::test::ContainerSession> peer_;
    std::int16_t module_ = 0;
};

TEST_P(RecordsWire, RecordsComeBackAsSent)
{
    thWords w;
    w.Orig = "Сохранить";
    w.ProgID = 0xFFFFFFFFFFFFFFF0ull;
    w.Elems.resize(2);
    w.Elems[0].Word = "Save";
    w.Elems[0].LangID = 1033;
    ucsRetMess r;
    r.Type = 4;
    r.Flags = 0x1002;
    r.Text = "text";
    r.Buttons = 2;
    r.Code = -1004;
    ucVector<thPattern> patterns(2);
    patterns[1].Code = 31769;
    patterns[1].Description = std::string(3000, 'd'); // a frame large enough to be compressed
    ucVector<ucSimple<UserList>> users(1);
    users[0].value.bytes[47] = 0xAB;

    CRpcCli cli;
    cli.In().Put(w).Put(r).Put(patterns).Put(users);
    ASSERT_EQ(cli.Call(module_, kContainerEcho, kSession), 0);

    thWords w2;
    ucsRetMess r2;
    ucVector<thPattern> patterns2;
    ucVector<ucSimple<UserList>> users2;
    cli.Out().Get(w2).Get(r2).Get(patterns2).Get(users2);
    EXPECT_TRUE(cli.Out().empty());
    EXPECT_EQ(w2.Orig, w.Orig);
    EXPECT_EQ(w2.ProgID, w.ProgID);
    ASSERT_EQ(w2.Elems.size(), 2u);
    EXPECT_EQ(w2.Elems[0].LangID, 1033);
    EXPECT_EQ(w2.Elems[1].LangID, -1);
    EXPECT_EQ(r2.Flags, 0x1002);
    EXPECT_EQ(r2.Buttons, 2);
    EXPECT_EQ(r2.Code, -1004);
    ASSERT_EQ(patterns2.size(), 2u);
    EXPECT_EQ(patterns2[1].Code, 31769);
    EXPECT_EQ(patterns2[1].Description, patterns[1].Description);
    ASSERT_EQ(users2.size(), 1u);
    EXPECT_EQ(users2[0].value.bytes[47], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(Forms, RecordsWire, ::testing::Values(std::uint8_t{148}, std::uint8_t{1}),
                         [](const auto& info) { return info.param == 148 ? "Native" : "Xdr"; });

} // namespace
