// A launcher session against the development server's x_tRun module, in the
// wire form of the test's parameter: the server (with the classic
// administration functions for the module mapping), the module, a login, a
// bound client, scratch folders for the target and the launcher's own
// folder, and the scripted message boxes and windows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devserver/classic_admin.h"
#include "devserver/contract.h"
#include "devserver/xtrun_module.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "launcher/ui/script_ui.h"
#include "launcher/update_engine.h"
#include "platform/ui.h"
#include "support/wire_form_session.h"

namespace zvk::test {

namespace fs = std::filesystem;

// The two wire forms that the test suites take as their parameter.
inline constexpr std::uint8_t kNative = kWireNative;
inline constexpr std::uint8_t kXdr = kWireXdr;

inline std::string formName(const testing::TestParamInfo<std::uint8_t>& info) { return wireFormName(info); }

// Repeatable test bytes: (i*31 + seed*7 + i/251) & 0xFF, e.g. 7 then 38 for seed 1. The i/251 term
// keeps the sequence from repeating every 256 bytes.
inline std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 1)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return b;
}

// A missing file yields an empty vector.
inline std::vector<std::uint8_t> readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const fs::path& p, const std::string& text)
{
    // Creates the missing parent folders first, so that a nested path can be written in one call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class LauncherSession : public WireFormSession {
protected:
    // Order matters: the server must be running before the admin functions and the module are
    // bound to rpc_, and ASSERT_NO_FATAL_FAILURE stops SetUp if it failed.
    void SetUp() override
    {
        platform::ui_script::use();
        ASSERT_NO_FATAL_FAILURE(startServer());
        admin_ = std::make_unique<dev::ClassicAdmin>(*rpc_);
        module_ = std::make_unique<dev::XtRunModule>(*rpc_, moduleOptions());
        target_ = env_->directory() / "target";
        own_ = env_->directory() / "own";
        fs::create_directories(target_);
        fs::create_directories(own_);
    }

    void TearDown() override
    {
        // Releases the client before the login it was built from, the reverse of connect().
        client_.reset();
        login_.reset();
    }

    // Lets a derived fixture give the module different options; freshModule uses it as well.
    virtual dev::XtRunModule::Options moduleOptions() { return {}; }

    // A new module (its handlers replace the old ones) and an empty target.
    void freshModule()
    {
        module_ = std::make_unique<dev::XtRunModule>(*rpc_, moduleOptions());
        fs::remove_all(target_);
        fs::create_directories(target_);
    }

    void connect()
    {
        login_ = std::make_unique<launcher::CLogin>(env_->alias(), "user", "pw");
        client_ = std::make_unique<launcher::CRpcClient>(*login_);
    }

    // Defaults for a plain mirror of "DEMO" into target_: no self-update and no install script,
    // with folders ending in '/' and the launcher program at own_/RunOrvik.
    launcher::UpdateSettings settings() const
    {
        launcher::UpdateSettings s;
        s.targetFolder = target_.string() + "/";
        s.device = "DEMO";
        s.noSelfUpdate = true;
        s.noInstallScript = true;
        s.ownFolder = own_.string() + "/";
        s.ownProgram = (own_ / "RunOrvik").string();
        s.login = {env_->alias(), "user", "pw"};
        return s;
    }

    launcher::UpdateEngine::Outcome run(const launcher::UpdateSettings& s)
    {
        // Connects once, on the first run; later runs reuse the same client with a new engine each
        // time.
        if (!client_)
            connect();
        launcher::UpdateEngine engine(s, *client_, ui_);
        return engine.RunUpdate();
    }

    // Counts the module calls that used the given function number.
    std::size_t callsOf(std::int16_t function) const
    {
        std::size_t n = 0;
        for (const auto& c : module_->calls())
            n += c.function == function;
        return n;
    }

    // The texts of the boxes shown so far.
    static std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const auto& b : platform::ui_script::shown())
            out.push_back(b.text);
        return out;
    }

    // True when any box shown so far contains part anywhere in its text.
    static bool shown(const std::string& part)
    {
        for (const auto& b : platform::ui_script::shown())
            if (b.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Files of a folder, relative, with '/'.
    static std::vector<std::string> tree(const fs::path& root)
    {
        std::vector<std::string> out;
        // Only regular files are listed, so folders and symlinks are skipped; the list is sorted
        // so that it can be compared with a literal.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                out.push_back(fs::relative(e.path(), root).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Recreated by SetUp and freshModule, and kept for the whole test.
    std::unique_ptr<dev::ClassicAdmin> admin_;
    std::unique_ptr<dev::XtRunModule> module_;
    // Created lazily by connect() and released in TearDown.
    std::unique_ptr<launcher::CLogin> login_;
    std::unique_ptr<launcher::CRpcClient> client_;
    launcher::ScriptUi ui_;
    fs::path target_, own_;
};

} // namespace zvk::test
