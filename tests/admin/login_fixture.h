// Logins through the development server in the wire form of the test's
// parameter, with fixed workstation facts in place of the machine's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devserver/contract.h"
#include "platform/host.h"
#include "support/wire_form_session.h"
#include "zkadm32.h"
#include "zkrdm32.h"

namespace zvk::test {

inline constexpr uint8_t kNative = kWireNative;
inline constexpr uint8_t kXdr = kWireXdr;

// True when `number` is free in the session table (it is taken and given
// back to find out).
inline bool isFree(uint16_t number)
{
    const uint16_t got = dd_nextSess(number);
    if (got != 0xFFFF)
        dd_close(got);
    return got == number;
}

class LoginFixture : public WireFormSession {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startServer());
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
        for (const auto& r : requestsOf(0, 0))
            if (auto parsed = dev::LoginRequest::parse(r.inputs))
                out.push_back(*parsed);
        return out;
    }

    int16_t login(uint16_t* session, const char* user = "demo", const char* password = "secret")
    {
        return s_login(env_->alias().c_str(), user, password, "RunOrvik 5.90", session);
    }
};

} // namespace zvk::test
