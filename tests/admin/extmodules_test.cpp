// Extension modules end to end in both wire forms: load and attach by name
// give the server's module id, an unknown name leaves the caller's id as it
// was, detach and unload reach the server in order, and em_call reaches the
// module's numbered function with the caller's list and hands back the
// reply list and the function's result.
#include <gtest/gtest.h>

#include <string>

#include "support/adm_fixture.h"
#include "runtime/owned.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {

using zvk::dev::Call;
using zvk::dev::ModuleEvent;
using zvk::dev::Reply;

using ExtModules = zvk::test::AdminSession;

TEST_P(ExtModules, LoadAttachDetachUnloadOnTheSession)
{
    const std::int16_t number = rpc_->addModule("x_Calc");
    std::int16_t loaded = 0;
    std::int16_t attached = 0;
    // Loading and attaching by the same name should each report the number the server gave the
    // module on registration.
    ASSERT_EQ(em_load("x_Calc", &loaded, session_), S_OKAY);
    ASSERT_EQ(em_attach("x_Calc", &attached, session_), S_OKAY);
    EXPECT_EQ(loaded, number);
    EXPECT_EQ(attached, number);
    // Detach comes before unload, the same order that unbinding uses.
    ASSERT_EQ(em_detach(attached, session_), S_OKAY);
    ASSERT_EQ(em_unload(attached, session_), S_OKAY);

    const auto events = rpc_->moduleEvents();
    ASSERT_EQ(events.size(), 4u);
    // The function codes the server records: 2 for load, 4 for attach, 5 for detach and 3 for
    // unload, which must appear in the order of the calls above.
    const std::int16_t order[] = {2, 4, 5, 3};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].function, order[i]);
        EXPECT_EQ(events[i].session, session_);
        EXPECT_EQ(events[i].module, number);
        EXPECT_EQ(events[i].result, S_OKAY);
    }
    // The module name is checked only on the load event; the other three events are matched by
    // module number.
    EXPECT_EQ(events[0].name, "x_Calc");
}

TEST_P(ExtModules, UnknownNameLeavesTheIdUntouched)
{
    // em_load and em_attach share one signature, so both go through the same check with a fresh
    // sentinel id.
    for (auto op : {&em_load, &em_attach}) {
        std::int16_t id = 0x7171;
        EXPECT_EQ(op("x_Nowhere", &id, session_), S_NOEM);
        // On S_NOEM the out parameter must not be written, so callers can keep their old id.
        EXPECT_EQ(id, 0x7171);
    }
    const auto events = rpc_->moduleEvents();
    // Both failed lookups still reached the server, giving one event each.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].result, S_NOEM);
    EXPECT_EQ(events[0].name, "x_Nowhere");
}

TEST_P(ExtModules, IdsAreNeverTheReservedNumbers)
{
    // Numbers handed out skip 0 and the two symbolic module ids.
    for (int i = 0; i < 4; ++i)
        rpc_->addModule("x_Fill" + std::to_string(i));
    // Registering modules beforehand makes the server hand out several numbers, so any that landed
    // on a reserved value would show up below.
    std::int16_t id = 0;
    ASSERT_EQ(em_load("_qvrdm", &id, session_), S_OKAY);
    // "_qvrdm" resolves to the server's symbolic id instead of a number handed out from the
    // counter.
    EXPECT_EQ(id, zvk::dev::RpcServer::kQvrdm);
    ASSERT_EQ(em_load("x_Fill3", &id, session_), S_OKAY);
    EXPECT_GT(id, 0);
    EXPECT_NE(id, 0x7FFF);
    EXPECT_NE(id, 0x7FFD);
    // Registering a module under an explicit reserved number is rejected at setup time.
    EXPECT_THROW(rpc_->addModule("x_Bad", 0x7FFF), std::invalid_argument);
}

TEST_P(ExtModules, CallReachesTheModulesFunction)
{
    // Registers a handler for function 12 of x_Calc; the returned module number is what em_call
    // must address on the wire.
    const std::int16_t number = rpc_->on("x_Calc", 12, [](const Call& call, Reply& reply) {
        // A missing or non-integer value counts as zero, so a wrong payload fails the sum check
        // rather than throwing.
        const auto a = call.values.at(0).integer().value_or(0);
        const auto b = call.values.at(1).integer().value_or(0);
        reply.result = 42;
        reply.addLong(static_cast<std::int32_t>(a + b));
        reply.addString("sum");
    });
    std::int16_t id = 0;
    ASSERT_EQ(em_load("x_Calc", &id, session_), S_OKAY);
    ASSERT_EQ(em_attach("x_Calc", &id, session_), S_OKAY);

    PL_DATADESC* in = pl_alloc();
    // 40000 does not fit in 16 bits, so the expected 40002 only comes back if both values travel
    // as 32-bit longs.
    const std::int32_t a = 40000, b = 2;
    ASSERT_EQ(pl_put(in, PL_LONG, 0, &a, 0), S_OKAY);
    ASSERT_EQ(pl_put(in, PL_LONG, 0, &b, 0), S_OKAY);
    PL_DATADESC* out = nullptr;
    std::int16_t result = 0;
    ASSERT_EQ(em_call(id, 12, in, &out, &result, session_), S_OKAY);
    EXPECT_EQ(result, 42);
    ASSERT_NE(out, nullptr);
    // Takes ownership of the reply list so that it is released when the test ends, including after
    // a failed assertion.
    zvk::PlListPtr reply(out);
    const auto values = zvk::dev::valuesOf(out);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].integer(), 40002);
    EXPECT_EQ(values[1].text(), "sum");

    const auto sent = rpc_->requests();
    ASSERT_FALSE(sent.empty());
    // The last request sent is the em_call itself, addressed to the module number rather than the
    // id returned by attach.
    EXPECT_EQ(sent.back().module, number);
    EXPECT_EQ(sent.back().function, 12);

    // No reply list wanted: the result still arrives.
    in = pl_alloc();
    ASSERT_EQ(pl_put(in, PL_LONG, 0, &a, 0), S_OKAY);
    ASSERT_EQ(pl_put(in, PL_LONG, 0, &b, 0), S_OKAY);
    result = 0;
    // With a null reply pointer no list is handed back, but the function's result is still
    // written.
    EXPECT_EQ(em_call(id, 12, in, nullptr, &result, session_), S_OKAY);
    EXPECT_EQ(result, 42);
}

TEST_P(ExtModules, CallOfAnUnknownFunctionOrModuleGivesTheServersAnswer)
{
    std::int16_t result = 0;
    // 0x1234 was never registered, so the server's own status comes back unchanged as the return
    // value.
    EXPECT_EQ(em_call(0x1234, 1, pl_alloc(), nullptr, &result, session_), S_RPCINVFCN);
}

// Each test runs once per wire form; admFormName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Forms, ExtModules, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
