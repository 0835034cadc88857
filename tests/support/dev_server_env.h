// The shared environment of end-to-end tests: a development server on a free
// loopback port, and a scratch directory holding a connect.ini whose alias
// leads to it, named by CONNPATH so that the network layer finds it.
//
//   zvk::test::DevServerEnv env;            // alias "devsrv", Encryption=1
//   ASSERT_TRUE(env.ok()) << env.error();
//   n_login(env.alias().c_str(), &conn);    // reaches env.server()
//   env.server().received();                // what the server got
//
// connect.ini holds:
//   [devsrv]
//   host=127.0.0.1
//   port=<server port>
//   Protocol=TCP/IP
//   Encryption=<level>           (left out when encryption < 0)
//   <extra alias lines>
//   <extra sections>
// The network layer locates connect.ini once per process, so each test
// that uses it runs in a process of its own (gtest_discover_tests does that).
// The destructor stops the server, removes the directory and restores CONNPATH
// (and the two variables above).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "devserver/devserver.h"
#include "support/scratch_dir.h"

namespace zvk::test {

// The transport the alias names. For pipes and shared memory the server
// listens there too (pipe and base name taken from the scratch directory),
// the pipe root lies in the scratch directory ($ZVK_PIPE_ROOT) and an empty
// network neighbourhood is named by $ZVK_NETSERVERS.
enum class Transport { Tcp, Pipes, Local };

struct DevServerSettings {
    std::string alias = "devsrv";
    Transport transport = Transport::Tcp;
    int encryption = 1;          // the alias's Encryption value; < 0: no key
    std::string extraAliasLines; // more "key=value" lines for the alias section
    std::string extraSections;   // more sections, written after the alias
    dev::ServerOptions server;   // host stays loopback unless changed here
};

class DevServerEnv {
public:
    DevServerEnv() : DevServerEnv(DevServerSettings{}) {}
    explicit DevServerEnv(DevServerSettings settings);
    ~DevServerEnv();
    DevServerEnv(const DevServerEnv&) = delete;
    DevServerEnv& operator=(const DevServerEnv&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    dev::DevServer& server() { return server_; }
    std::uint16_t port() const { return server_.port(); }
    const std::string& alias() const { return settings_.alias; }
    const std::filesystem::path& directory() const { return dir_; }
    std::filesystem::path connectIni() const { return dir_ / "connect.ini"; }

    // Writes connect.ini again, e.g. after changing the settings' extra lines.
    bool writeConnectIni(const DevServerSettings& settings);

private:
    DevServerSettings settings_;
    dev::DevServer server_;
    std::optional<ScratchDir> scratch_; // removed after the server stops
    std::filesystem::path dir_;
    std::optional<std::string> oldConnPath_;
    std::optional<std::string> oldPipeRoot_;
    std::optional<std::string> oldNetServers_;
    std::string error_;
};

} // namespace zvk::test
