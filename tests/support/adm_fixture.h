// A logged-in session on the development server, in the wire form of the
// test's parameter, for the end-to-end tests of the administration
// operations. The server answers module 0 with the contract's built-in
// functions, the classic administration functions (server INI, log,
// version, users, connections, backups, tasks) and file transfer into the
// directory files() inside the scratch directory; a test may register its
// own handlers over them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/file_transfer.h"
#include "support/wire_form_session.h"
#include "zkadm32.h"

namespace zvk::test {

inline constexpr std::uint8_t kAdmNative = kWireNative;
inline constexpr std::uint8_t kAdmXdr = kWireXdr;

class AdminSession : public WireFormSession {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startServer());
        admin_ = std::make_unique<dev::ClassicAdmin>(*rpc_);
        rpc_->setLoginHook(admin_->trackLogins());
        std::filesystem::create_directory(files());
        transfer_ = std::make_unique<dev::FileTransfer>(*rpc_, files());
        admin_->setFileDirectory(files().string());
        ASSERT_EQ(s_login(env_->alias().c_str(), "admin", "secret", "tests", &session_), S_OKAY);
        rpc_->clearRecords();
    }

    void TearDown() override
    {
        if (session_ != 0)
            s_logout(session_);
    }

    std::filesystem::path files() const { return env_->directory() / "files"; }

    // The requests of module 0 function `function` since the last clearRecords().
    using WireFormSession::requestsOf;
    std::vector<dev::Request> requestsOf(std::int16_t function) const { return requestsOf(0, function); }

    std::unique_ptr<dev::ClassicAdmin> admin_;
    std::unique_ptr<dev::FileTransfer> transfer_;
    std::uint16_t session_ = 0;
};

inline std::string admFormName(const testing::TestParamInfo<std::uint8_t>& info) { return wireFormName(info); }

} // namespace zvk::test
