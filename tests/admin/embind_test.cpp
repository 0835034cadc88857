// Binding an extension module the way the event-system client and the
// launcher do, end to end in both wire forms: the names are tried in order,
// an "EXTMODULE_USER" entry of the server INI redirects a name, a failed
// attach unloads what was loaded, and unbinding detaches before it unloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/adm_fixture.h"
#include "admin/embind.h"
#include "zkadm32.h"

namespace {

using zvk::dev::ModuleEvent;
using zvk::dev::Reply;

using Binding = zvk::test::AdminSession;

// The module events as "function:name-or-number" for compact comparisons.
std::vector<std::string> trace(const std::vector<ModuleEvent>& events)
{
    std::vector<std::string> out;
    for (const ModuleEvent& e : events)
        out.push_back(std::to_string(e.function) + ":" + (e.name.empty() ? std::to_string(e.module) : e.name));
    return out;
}

TEST_P(Binding, TriesTheNamesInOrder)
{
    const std::int16_t number = rpc_->addModule("x_Sys");
    const auto bound = zvk::adm::bindModule({"x_Sys_17092812", "x_Sys"}, session_);
    EXPECT_EQ(bound.status, S_OKAY);
    EXPECT_EQ(bound.module, number);
    EXPECT_EQ(bound.bound, 1u);
    EXPECT_EQ(bound.tries, (std::vector<std::int16_t>{S_NOEM, S_OKAY}));
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"2:x_Sys_17092812", "2:x_Sys", "4:x_Sys"}));

    // Each try first asked the server INI for the name, with a 128-byte buffer.
    const auto reads = requestsOf(59);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].inputs.at(0).text(), "EXTMODULE_USER");
    EXPECT_EQ(reads[0].inputs.at(1).text(), "x_Sys_17092812");
    EXPECT_EQ(reads[0].inputs.at(2).integer(), 128);
    EXPECT_EQ(reads[0].inputs.at(3).integer(), 0);
    EXPECT_EQ(reads[1].inputs.at(1).text(), "x_Sys");
}

TEST_P(Binding, AnExtModuleUserEntryRedirectsTheName)
{
    const std::int16_t number = rpc_->addModule("x_Mapped");
    rpc_->addModule("x_Sys_1");
    admin_->setIni("EXTMODULE_USER", "x_Sys_1", "x_Mapped");
    const auto bound = zvk::adm::bindModule({"x_Sys_1", "x_Sys"}, session_);
    EXPECT_EQ(bound.status, S_OKAY);
    EXPECT_EQ(bound.module, number);
    EXPECT_EQ(bound.bound, 0u);
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"2:x_Mapped", "4:x_Mapped"}));
}

TEST_P(Binding, WhenNoNameBindsTheFirstTrysStatusIsKept)
{
    rpc_->injectFault(zvk::dev::CallFault::withStatus(-1043).only(0, 59)); // the first INI read fails
    const auto bound = zvk::adm::bindModule({"x_A", "x_B"}, session_);
    EXPECT_EQ(bound.status, -1043);
    EXPECT_EQ(bound.tries, (std::vector<std::int16_t>{-1043, S_NOEM}));
    // The failed read ended the first try before any load.
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"2:x_B"}));
}

TEST_P(Binding, AFailedAttachUnloadsWhatWasLoaded)
{
    const std::int16_t number = rpc_->addModule("x_Half");
    rpc_->on(0, 4, [](const zvk::dev::Call&, Reply& reply) { reply.result = -1027; });
    std::int16_t id = 0x3333;
    EXPECT_EQ(zvk::adm::loadAndAttach("x_Half", &id, session_), -1027);
    EXPECT_EQ(id, 0x3333);
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"2:x_Half", "3:" + std::to_string(number)}));
}

TEST_P(Binding, UnbindingDetachesThenUnloadsWhateverTheDetachSays)
{
    const std::int16_t number = rpc_->addModule("x_Sys");
    std::int16_t id = 0;
    ASSERT_EQ(zvk::adm::loadAndAttach("x_Sys", &id, session_), S_OKAY);
    rpc_->clearRecords();
    auto result = zvk::adm::unbindModule(id, session_);
    EXPECT_EQ(result.detach, S_OKAY);
    EXPECT_EQ(result.unload, S_OKAY);
    const std::string n = std::to_string(number);
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"5:" + n, "3:" + n}));

    rpc_->clearRecords();
    rpc_->injectFault(zvk::dev::CallFault::withStatus(-1026).only(0, 5));
    result = zvk::adm::unbindModule(id, session_);
    EXPECT_EQ(result.detach, -1026);
    EXPECT_EQ(result.unload, S_OKAY);
    EXPECT_EQ(trace(rpc_->moduleEvents()), (std::vector<std::string>{"3:" + n}));
}

INSTANTIATE_TEST_SUITE_P(Forms, Binding, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
