// Logins through the development server in the wire form of the test's
// parameter, with fixed workstation facts in place of the machine's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devserver/contract.h"
#include "platform/host.h"
#include "support/dev_server_env.h"
#include "zkadm32.h"
#include "zkrdm32.h"

namespace zvk::test {

inline constexpr uint8_t kNative = 148;
inline constexpr uint8_t kXdr = 1;

// True when `number` is free in the session table (it is taken and given
// back to find out).
inline bool isFree(uint16_t number)
{
    const uint16_t got = dd_nextSess(number);
    if (got != 0xFFFF)
        dd_close(got);
    return got == number;
}

class LoginFixture : public testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override
    {
        DevServerSettings settings;
        settings.server.systemType = GetParam();
        env_ = std::make_unique<DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<dev::RpcServer>(env_->server());
        platform::setHostFactsProvider([] {
            platform::HostFacts f;
            f.adapters.push_back({"192.168.10.20", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0}});
            f.adapters.push_back({"", {0x02, 0, 0, 0, 0, 0x01, 0, 0}});
            f.computerName = "WORKSTATION-7";
            f.userName = "ivanov";
            f.programFile = "client.exe";
            return f;
        });
    }
    void TearDown() override { platform::setHostFactsProvider({}); }

    std::vector<dev::LoginRequest> logins() const
    {
        std::vector<dev::LoginRequest> out;
        for (const auto& r : rpc_->requests())
            if (r.module == 0 && r.function == 0)
                if (auto parsed = dev::LoginRequest::parse(r.inputs))
                    out.push_back(*parsed);
        return out;
    }

    int16_t login(uint16_t* session, const char* user = "demo", const char* password = "secret")
    {
        return s_login(env_->alias().c_str(), user, password, "RunOrvik 5.90", session);
    }

    std::unique_ptr<DevServerEnv> env_;
    std::unique_ptr<dev::RpcServer> rpc_;
};

} // namespace zvk::test
