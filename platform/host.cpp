#include "platform/host.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>
#if defined(__linux__)
#include <netpacket/packet.h>
#endif

#include "platform/fs.h"
#include "platform/system.h"

namespace zvk::platform {

namespace {

std::mutex g_providerMutex;
std::function<HostFacts()> g_provider;

struct AdapterParts {
    std::string ip;
    std::array<std::uint8_t, 8> mac{};
    bool loopback = false;
};

std::vector<NetworkAdapter> adapters()
{
    std::vector<NetworkAdapter> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    // One record per interface, in the order the system first names them.
    std::vector<std::string> order;
    std::map<std::string, AdapterParts> parts;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name)
            continue;
        const std::string name = it->ifa_name;
        auto [slot, inserted] = parts.try_emplace(name);
        if (inserted)
            order.push_back(name);
        AdapterParts& p = slot->second;
        if (it->ifa_flags & IFF_LOOPBACK)
            p.loopback = true;
        if (!it->ifa_addr)
            continue;
        if (it->ifa_addr->sa_family == AF_INET && p.ip.empty()) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                p.ip = text;
        }
#if defined(__linux__)
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            const std::size_t n = ll->sll_halen < p.mac.size() ? ll->sll_halen : p.mac.size();
            std::memcpy(p.mac.data(), ll->sll_addr, n);
        }
#endif
    }
    ::freeifaddrs(list);
    for (const std::string& name : order) {
        const AdapterParts& p = parts[name];
        if (p.loopback)
            continue;
        out.push_back(NetworkAdapter{p.ip, p.mac});
    }
    return out;
}

std::string userName()
{
    // The suggested size is a hint: an entry that does not fit (ERANGE) is
    // read again into a larger buffer, up to a bound.
    constexpr std::size_t kMaxBuffer = 1u << 20;
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kMaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name)
            return {};
        return found->pw_name;
    }
}

std::string programFile()
{
    const std::string path = programPath();
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

HostFacts systemHostFacts()
{
    HostFacts facts;
    facts.adapters = adapters();
    facts.computerName = computerName();
    facts.userName = userName();
    facts.programFile = programFile();
    return facts;
}

HostFacts hostFacts()
{
    std::function<HostFacts()> provider;
    {
        std::lock_guard guard(g_providerMutex);
        provider = g_provider;
    }
    return provider ? provider() : systemHostFacts();
}

void setHostFactsProvider(std::function<HostFacts()> provider)
{
    std::lock_guard guard(g_providerMutex);
    g_provider = std::move(provider);
}

} // namespace zvk::platform
