// A session on the development server, in the wire form of the test's
// parameter, for the end-to-end tests of the data-manipulation client. The
// session is opened with a bare login call of the RPC layer and entered into
// the session table, as the administration client would do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devserver/contract.h"
#include "support/wire_form_session.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace zvk::test {

inline constexpr std::uint8_t kNativeForm = kWireNative;
inline constexpr std::uint8_t kXdrForm = kWireXdr;

class RdmSession : public WireFormSession {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startServer());

        session_ = dd_nextSess(1);
        PL_DATADESC* in = pl_alloc();
        const int16_t proposed = static_cast<int16_t>(session_);
        pl_put(in, PL_STRING, 0, "user", 0);
        pl_put(in, PL_STRING, 0, "password", 0);
        pl_put(in, PL_SHORT, 0, &proposed, 0);
        RPC_DATA_ login{env_->alias().c_str(), proposed, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, RPC_MODULE_SYSTEM, 0};
        int16_t result = -1;
        ASSERT_EQ(rpc_call(&login, in, nullptr, &result), S_OKAY);
        ASSERT_EQ(result, S_OKAY);
        ASSERT_EQ(static_cast<uint16_t>(login.session), session_);
        rpc_->clearRecords();
    }

    void TearDown() override
    {
        if (!rpc_)
            return;
        PL_DATADESC* in = pl_alloc();
        pl_put(in, PL_USHORT, 0, &session_, 0);
        RPC_DATA_ logout{nullptr, static_cast<int16_t>(session_), RPC_FLAG_CLOSE | RPC_FLAG_RELEASE, RPC_MODULE_SYSTEM,
                         1};
        int16_t result = 0;
        rpc_call(&logout, in, nullptr, &result);
        dd_close(session_);
    }

    std::uint16_t session_ = 0;
};

inline std::string formName(const testing::TestParamInfo<std::uint8_t>& info) { return wireFormName(info); }

} // namespace zvk::test
