// One development server with the x_tRun module and one unenciphered
// launcher session for a mirror benchmark's process (the network layer reads
// connect.ini once); each data set registers its files with the module.
#pragma once

#include <filesystem>
#include <memory>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/xtrun_module.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "launcher/ui/script_ui.h"
#include "launcher/update_engine.h"
#include "platform/ui.h"
#include "support/dev_server_env.h"

namespace zvk::bench {

struct MirrorSession {
    std::unique_ptr<zvk::test::DevServerEnv> env;
    std::unique_ptr<zvk::dev::RpcServer> rpc;
    std::unique_ptr<zvk::dev::ClassicAdmin> admin;
    std::unique_ptr<zvk::dev::XtRunModule> module;
    std::unique_ptr<zvk::launcher::CLogin> login;
    std::unique_ptr<zvk::launcher::CRpcClient> client;

    static MirrorSession& get()
    {
        if (!current)
            current = new MirrorSession;
        return *current;
    }
    // Ends the session before the process ends, while the libraries' state
    // still stands: unbind, log out, stop the server.
    static void end()
    {
        delete current;
        current = nullptr;
    }
    ~MirrorSession()
    {
        client.reset();
        login.reset();
        module.reset();
        admin.reset();
        rpc.reset();
        env.reset();
    }

    // Mirrors the device "DEV" into `target` (emptied first) as the launcher
    // does, without self-update or install script; true when it completed.
    bool mirror(const std::filesystem::path& target, zvk::launcher::ScriptUi& ui)
    {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        zvk::launcher::UpdateSettings s;
        s.targetFolder = target.string() + "/";
        s.device = "DEV";
        s.subFolders = true;
        s.noSelfUpdate = true;
        s.noInstallScript = true;
        zvk::launcher::UpdateEngine engine(s, *client, ui);
        ui.calls.clear();
        return engine.RunUpdate() == zvk::launcher::UpdateEngine::Outcome::Done;
    }

private:
    static inline MirrorSession* current = nullptr;
    MirrorSession()
    {
        zvk::platform::ui_script::use();
        zvk::test::DevServerSettings settings;
        settings.encryption = 0; // no key: the session is not enciphered
        env = std::make_unique<zvk::test::DevServerEnv>(settings);
        rpc = std::make_unique<zvk::dev::RpcServer>(env->server());
        admin = std::make_unique<zvk::dev::ClassicAdmin>(*rpc);
        module = std::make_unique<zvk::dev::XtRunModule>(*rpc);
        login = std::make_unique<zvk::launcher::CLogin>(env->alias(), "bench", "bench");
        client = std::make_unique<zvk::launcher::CRpcClient>(*login);
    }
};

} // namespace zvk::bench
