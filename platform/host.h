// Facts about the workstation that a login reports: its network adapters,
// the computer name, the logged-on user and the running program's file
// name. A test can put a provider of its own in place of the system's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvk::platform {

struct NetworkAdapter {
    std::string ip;                  // first IPv4 address, dotted text
    std::array<std::uint8_t, 8> mac; // hardware address, zero-padded
};

struct HostFacts {
    std::vector<NetworkAdapter> adapters; // loopback interfaces left out
    std::string computerName;
    std::string userName;
    std::string programFile; // file name with extension, no directory
};

// The facts of this machine and process (getifaddrs, gethostname,
// getpwuid_r, /proc/self/exe). What cannot be learnt stays empty. What does
// not change while the process runs is read once: the program's file, and
// the user name per effective user id; the adapter list is read again only
// after the system announced a change of interfaces or addresses.
HostFacts systemHostFacts();

// The facts through the current provider: the system's unless a test has
// set another. An empty function restores the system's.
HostFacts hostFacts();
void setHostFactsProvider(std::function<HostFacts()> provider);

} // namespace zvk::platform
