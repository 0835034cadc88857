#include "support/dev_server_env.h"

#include <fstream>
#include <random>
#include <stdlib.h>

namespace zvk::test {

namespace {

std::filesystem::path makeScratchDirectory(std::string& error)
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no temporary directory: " + ec.message();
        return {};
    }
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path dir = base / ("zvk-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(dir, ec) && !ec) {
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
            return dir;
        }
    }
    error = "cannot create a scratch directory under " + base.string();
    return {};
}

} // namespace

DevServerEnv::DevServerEnv(DevServerSettings settings) : settings_(std::move(settings)), server_(settings_.server)
{
    if (const char* old = ::getenv("CONNPATH"))
        oldConnPath_ = old;
    dir_ = makeScratchDirectory(error_);
    if (!error_.empty())
        return;
    if (!server_.start(&error_)) {
        if (error_.empty())
            error_ = "the development server did not start";
        return;
    }
    if (!writeConnectIni(settings_))
        return;
    ::setenv("CONNPATH", dir_.c_str(), 1);
}

DevServerEnv::~DevServerEnv()
{
    server_.stop();
    if (oldConnPath_)
        ::setenv("CONNPATH", oldConnPath_->c_str(), 1);
    else
        ::unsetenv("CONNPATH");
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool DevServerEnv::writeConnectIni(const DevServerSettings& settings)
{
    settings_.alias = settings.alias;
    settings_.encryption = settings.encryption;
    settings_.extraAliasLines = settings.extraAliasLines;
    settings_.extraSections = settings.extraSections;
    const std::filesystem::path tmp = dir_ / "connect.ini.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "[" << settings_.alias << "]\n"
            << "host=127.0.0.1\n"
            << "port=" << server_.port() << "\n"
            << "Protocol=TCP/IP\n";
        if (settings_.encryption >= 0)
            out << "Encryption=" << settings_.encryption << "\n";
        if (!settings_.extraAliasLines.empty()) {
            out << settings_.extraAliasLines;
            if (settings_.extraAliasLines.back() != '\n')
                out << "\n";
        }
        if (!settings_.extraSections.empty())
            out << "\n" << settings_.extraSections << "\n";
        if (!out.flush()) {
            error_ = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, connectIni(), ec);
    if (ec) {
        error_ = "cannot write " + connectIni().string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace zvk::test
