// A peer for the event-system client: the development server in the wire
// form of the test's parameter, with the classic administration functions
// (server INI for the module name map, log, version) and the "x_EvSys"
// model, a session logged in through the administration client, and a
// scratch directory that serves as the program's and the current directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/evsys_model.h"
#include "evlink9/jupclient.h"
#include "evlink9/translation.h"
#include "file_support.h"
#include "support/dev_server_env.h"
#include "zkadm32.h"
#include "zvkevents/client/places.h"

namespace evtest {

inline constexpr std::uint8_t kNative = 148;
inline constexpr std::uint8_t kXdr = 1;

class EvSysPeer {
public:
    EvSysPeer(std::uint8_t systemType, zvk::dev::EvSysNames names = zvk::dev::EvSysNames::Both)
    {
        zvk::test::DevServerSettings settings;
        settings.server.systemType = systemType;
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        if (!env_->ok()) {
            error_ = env_->error();
            return;
        }
        rpc_ = std::make_unique<zvk::dev::RpcServer>(env_->server());
        admin_ = std::make_unique<zvk::dev::ClassicAdmin>(*rpc_);
        model_ = std::make_unique<zvk::dev::EvSysModel>(*rpc_, names);
        const std::int16_t st = s_login(env_->alias().c_str(), "user", "secret", "tests", &session_);
        if (st != 0)
            error_ = "login: " + std::to_string(st);
    }
    ~EvSysPeer()
    {
        if (session_ != 0)
            s_logout(session_);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    zvk::dev::RpcServer& rpc() { return *rpc_; }
    zvk::dev::ClassicAdmin& admin() { return *admin_; }
    zvk::dev::EvSysModel& model() { return *model_; }
    std::uint16_t session() const { return session_; }
    const std::string& alias() const { return env_->alias(); }

    // Releases (3 and 5) that module 0 answered.
    int moduleEvents(std::int16_t function) const
    {
        int n = 0;
        for (const auto& e : rpc_->moduleEvents())
            if (e.function == function)
                ++n;
        return n;
    }

private:
    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<zvk::dev::RpcServer> rpc_;
    std::unique_ptr<zvk::dev::ClassicAdmin> admin_;
    std::unique_ptr<zvk::dev::EvSysModel> model_;
    std::uint16_t session_ = 0;
    std::string error_;
};

// Each test in a scratch directory that stands for the program's folder and
// the current one (TLang.xml, Message/BufferMesage.xml).
class EvSysTest : public testing::TestWithParam<std::uint8_t> {
protected:
    void SetUp() override
    {
        // English texts, whatever the machine's locale.
        setenv("LC_ALL", "C", 1);
        evlink::SetProgramDirectory(scratch_.path());
        evlink::SetCurrentDirectory(scratch_.path());
    }

    // The peer (one per process: connect.ini is located once), made on
    // first use with the names given then.
    EvSysPeer& peer(zvk::dev::EvSysNames names = zvk::dev::EvSysNames::Both)
    {
        if (!peer_) {
            peer_ = std::make_unique<EvSysPeer>(GetParam(), names);
            EXPECT_TRUE(peer_->ok()) << peer_->error();
        }
        return *peer_;
    }
    void TearDown() override
    {
        peer_.reset();
        evlink::SetProgramDirectory({});
        evlink::SetCurrentDirectory({});
    }

    // A client on the peer's session, connected.
    std::unique_ptr<JUPClient> connected(int show = 1)
    {
        auto c = std::make_unique<JUPClient>(show);
        c->SetSession(peer().session());
        EXPECT_EQ(c->Connect(), 0);
        return c;
    }

    std::string bufferFile() const { return scratch_.path() + "/Message/BufferMesage.xml"; }

    ScratchDir scratch_;
    std::unique_ptr<EvSysPeer> peer_;
};

inline std::string formName(const testing::TestParamInfo<std::uint8_t>& info)
{
    return info.param == kNative ? "Native" : "Xdr";
}

} // namespace evtest
