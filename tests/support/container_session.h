// A peer for framed calls in tests: the development server (in the given
// wire form) with the container test module, and a session logged in on it
// through rpc_call; the session is logged out when the object goes.
//
//   zvk::test::ContainerSession peer(systemType, kSession);
//   ASSERT_TRUE(peer.ok()) << peer.error();
//   CRpcCli cli; ... cli.Call(peer.module(), kContainerEcho, kSession);
//
// Header only: the programs that include it link the RPC layer anyway.
#pragma once

#include <memory>
#include <string>

#include "devserver/container_module.h"
#include "runtime/plformat.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace zvk::test {

class ContainerSession {
public:
    ContainerSession(std::uint8_t systemType, std::int16_t session) : session_(session)
    {
        DevServerSettings settings;
        settings.server.systemType = systemType;
        env_ = std::make_unique<DevServerEnv>(settings);
        if (!env_->ok()) {
            error_ = env_->error();
            return;
        }
        rpc_ = std::make_unique<dev::RpcServer>(env_->server());
        module_ = dev::addContainerModule(*rpc_);

        PL_DATADESC* in = pl_alloc();
        if (zvk::plPrintf(in, "%s%s%hu", "user", "secret", static_cast<unsigned>(session)) != 0) {
            pl_free(in);
            error_ = "login request not built";
            return;
        }
        RPC_DATA_ call{env_->alias().c_str(), session, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
        std::int16_t result = -1;
        const std::int16_t status = rpc_call(&call, in, nullptr, &result);
        if (status != 0 || result != 0) {
            error_ = "login: status " + std::to_string(status) + ", result " + std::to_string(result);
            return;
        }
        loggedIn_ = true;
    }

    ~ContainerSession()
    {
        if (!loggedIn_)
            return;
        PL_DATADESC* in = pl_alloc();
        zvk::plPrintf(in, "%hu", static_cast<unsigned>(session_));
        RPC_DATA_ call{nullptr, session_, RPC_FLAG_CLOSE, 0, 1};
        std::int16_t result = 0;
        rpc_call(&call, in, nullptr, &result);
    }

    ContainerSession(const ContainerSession&) = delete;
    ContainerSession& operator=(const ContainerSession&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    DevServerEnv& env() { return *env_; }
    dev::RpcServer& rpc() { return *rpc_; }
    std::int16_t module() const { return module_; }

private:
    std::int16_t session_;
    std::unique_ptr<DevServerEnv> env_;
    std::unique_ptr<dev::RpcServer> rpc_;
    std::int16_t module_ = 0;
    bool loggedIn_ = false;
    std::string error_;
};

} // namespace zvk::test
