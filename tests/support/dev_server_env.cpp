/*
 * Builds and tears down the end-to-end test environment. The constructor saves CONNPATH, creates
 * the scratch directory and, for pipes or shared memory, points ZVK_PIPE_ROOT and ZVK_NETSERVERS
 * into it. It then starts the server, writes connect.ini and only then sets CONNPATH. Any failure
 * stops the constructor early with a message in error_, so later steps are skipped and ok() is
 * false. The destructor stops the server and restores each variable the constructor changed.
 */
#include "support/dev_server_env.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvk::test {

namespace {

const char* protocolName(Transport t)
{
    return t == Transport::Pipes ? "Named Pipes" : t == Transport::Local ? "Local" : "TCP/IP";
}

// An unset variable gives nullopt rather than an empty string, so restoreEnv can tell unsetting
// apart from setting an empty value.
std::optional<std::string> envValue(const char* name)
{
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The server's options, with a pipe or shared-memory name of its own for
// the environment (tests run side by side in processes of their own).
dev::ServerOptions serverOptions(const DevServerSettings& settings)
{
    // The process id plus a per-process counter keeps names apart: in process 1234 the first
    // environment gets "zvkt1234-1" and the second "zvkt1234-2".
    static int counter = 0;
    dev::ServerOptions options = settings.server;
    const std::string name = "zvkt" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    if (settings.transport == Transport::Pipes)
        options.pipeName = name;
    else if (settings.transport == Transport::Local)
        options.shmName = name;
    return options;
}

} // namespace

DevServerEnv::DevServerEnv(DevServerSettings settings)
    : settings_(std::move(settings)), server_(serverOptions(settings_))
{
    // CONNPATH is saved before anything can fail, so the destructor can always restore it.
    if (const char* old = ::getenv("CONNPATH"))
        oldConnPath_ = old;
    // Creating the scratch directory may throw; the exception becomes error_ instead of escaping
    // the constructor.
    try {
        scratch_.emplace();
    } catch (const std::exception& e) {
        error_ = e.what();
        return;
    }
    dir_ = scratch_->path();
    if (settings_.transport != Transport::Tcp) {
        oldPipeRoot_ = envValue("ZVK_PIPE_ROOT");
        oldNetServers_ = envValue("ZVK_NETSERVERS");
        const std::filesystem::path root = dir_ / "pipes";
        std::filesystem::create_directory(root);
        // Creates an empty netservers file.
        std::ofstream(dir_ / "netservers").flush();
        ::setenv("ZVK_PIPE_ROOT", root.c_str(), 1);
        ::setenv("ZVK_NETSERVERS", (dir_ / "netservers").c_str(), 1);
    }
    if (!server_.start(&error_)) {
        if (error_.empty())
            error_ = "the development server did not start";
        return;
    }
    // CONNPATH is set only after connect.ini is in place, so a failed environment never points the
    // network layer at this directory.
    if (!writeConnectIni(settings_))
        return;
    ::setenv("CONNPATH", dir_.c_str(), 1);
}

DevServerEnv::~DevServerEnv()
{
    // The server stops here, in the body; scratch_ is a member, so the directory is removed only
    // after the body ends.
    server_.stop();
    restoreEnv("CONNPATH", oldConnPath_);
    if (settings_.transport != Transport::Tcp) {
        restoreEnv("ZVK_PIPE_ROOT", oldPipeRoot_);
        restoreEnv("ZVK_NETSERVERS", oldNetServers_);
    }
}

// Only the alias, the encryption and the two extra blocks are taken from the argument; the
// transport and the server options stay as the constructor set them.
bool DevServerEnv::writeConnectIni(const DevServerSettings& settings)
{
    settings_.alias = settings.alias;
    settings_.encryption = settings.encryption;
    settings_.extraAliasLines = settings.extraAliasLines;
    settings_.extraSections = settings.extraSections;
    // The file is written under a temporary name and renamed over connect.ini, so a reader sees
    // either the old file or the complete new one.
    const std::filesystem::path tmp = dir_ / "connect.ini.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "[" << settings_.alias << "]\n"
            << "host=127.0.0.1\n"
            << "port=" << server_.port() << "\n"
            << "Protocol=" << protocolName(settings_.transport) << "\n";
        if (settings_.transport != Transport::Tcp)
            out << "Name="
                << (settings_.transport == Transport::Pipes ? server_.options().pipeName : server_.options().shmName)
                << "\n";
        if (settings_.encryption >= 0)
            out << "Encryption=" << settings_.encryption << "\n";
        if (!settings_.extraAliasLines.empty()) {
            out << settings_.extraAliasLines;
            // Adds a newline if the extra lines lack one, so the extra sections never run onto the
            // last alias line.
            if (settings_.extraAliasLines.back() != '\n')
                out << "\n";
        }
        // A blank line separates the extra sections from the alias section.
        if (!settings_.extraSections.empty())
            out << "\n" << settings_.extraSections << "\n";
        if (!out.flush()) {
            error_ = "cannot write " + tmp.string();
            return false;
        }
    }
    // Whatever the umask: a connect.ini that group or others may write is
    // passed over by the network layer.
    std::error_code ec;
    std::filesystem::permissions(tmp,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 ec);
    // The rename replaces any earlier connect.ini, and its error becomes error_.
    std::filesystem::rename(tmp, connectIni(), ec);
    if (ec) {
        error_ = "cannot write " + connectIni().string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace zvk::test
