// A program built against the public header and the shared library alone:
// it instantiates RpcLink9's templates with element types of its own and
// calls a module's function through RPC_Call.
#include <gtest/gtest.h>

#include <cstring>

#include "devserver/script_module.h"
#include "rpclink9.h"
#include "support/adm_fixture.h"

namespace {

struct Point {
    std::int16_t x;
    std::int32_t y;
};

// A parameter type of the program's own, derived from the exported base.
class Counter : public RPC_ParamAbstract {
public:
    uint32_t Sizeof() const override { return 0; }
    void SetBuffer(const void*, uint32_t length) override { received += length; }
    uint32_t SizeofElem() override { return 1; }
    uint32_t received = 0;
};

using Linkage = zvk::test::AdminSession;

TEST_P(Linkage, ProgramTemplatesCallThroughTheLibrary)
{
    zvk::dev::ScriptModule module(*rpc_, "x_Link");
    module.echo(1, zvk::dev::OutputForm::Packed);
    std::int16_t id = 0;
    ASSERT_EQ(em_attach("x_Link", &id, session_), S_OKAY);

    RPC_Param<Point> points(2);
    points[0] = {1, 100000};
    points[1] = {-2, -200000};
    RPC_Param<double> value(1);
    value[0] = 0.5;
    RPC_Param<Point> pointsBack(2);
    RPC_ArrayParam<std::uint16_t> array;
    Counter counter;

    RPC_Call call(session_, 1, id, 3);
    call << points << value;
    call >> pointsBack >> &counter;
    EXPECT_EQ(call.Call(), 0);
    EXPECT_EQ(pointsBack[1].x, -2);
    EXPECT_EQ(pointsBack[1].y, -200000);
    EXPECT_EQ(counter.received, sizeof(double));
    EXPECT_EQ(IsFatalError(), 0);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.CanReAlloc(), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, Linkage, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
