// The common ground of the end-to-end fixtures that run each case in both
// wire forms: the development server, speaking the form of the test's
// parameter (system type 148, native, or 1, XDR), behind a connect.ini, and
// the RPC contract on it. A derived fixture starts it in its SetUp with
//
//   ASSERT_NO_FATAL_FAILURE(startServer());
//
// and adds its own handlers and session on top.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "support/dev_server_env.h"

namespace zvk::test {

inline constexpr std::uint8_t kWireNative = 148;
inline constexpr std::uint8_t kWireXdr = 1;

// The name of a case's wire form, for INSTANTIATE_TEST_SUITE_P.
inline std::string wireFormName(const testing::TestParamInfo<std::uint8_t>& info)
{
    return info.param == kWireNative ? "Native" : "Xdr";
}

class WireFormSession : public testing::TestWithParam<std::uint8_t> {
protected:
    void startServer()
    {
        DevServerSettings settings;
        settings.server.systemType = GetParam();
        env_ = std::make_unique<DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<dev::RpcServer>(env_->server());
    }

    // The requests of module `module` and function `function` that reached
    // the server since the last clearRecords().
    std::vector<dev::Request> requestsOf(std::int16_t module, std::int16_t function) const
    {
        std::vector<dev::Request> out;
        for (const dev::Request& r : rpc_->requests())
            if (r.module == module && r.function == function)
                out.push_back(r);
        return out;
    }

    std::unique_ptr<DevServerEnv> env_;
    std::unique_ptr<dev::RpcServer> rpc_;
};

} // namespace zvk::test
