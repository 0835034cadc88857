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
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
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

std::vector<NetworkAdapter> readAdapters()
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

std::string readUserName(uid_t uid)
{
    // The suggested size is a hint: an entry that does not fit (ERANGE) is
    // read again into a larger buffer, up to a bound.
    constexpr std::size_t kMaxBuffer = 1u << 20;
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < kMaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name)
            return {};
        return found->pw_name;
    }
}

std::string readProgramFile()
{
    const std::string path = programPath();
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The adapter list as last read, and a routing socket that hears of every
// interface and IPv4 address that comes, goes or changes: the list is read
// again (getifaddrs, a dozen system calls over netlink) only when the
// socket has news, so a login reports the current adapters at the price of
// one recv. Without the socket (netlink refused) every call reads the list.
// A child after fork opens a socket of its own: the one it inherited is
// shared with the parent, which may take the news meant for the child.
class AdapterWatch {
public:
    std::vector<NetworkAdapter> current()
    {
        std::lock_guard guard(mutex_);
        const pid_t pid = ::getpid();
        if (pid != owner_) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = openWatch();
            owner_ = pid;
            known_ = false;
        }
        // The socket is drained before the list is read: news that comes
        // in between only costs one more reading next time.
        if (fd_ < 0 || drained())
            known_ = false;
        if (!known_) {
            list_ = readAdapters();
            known_ = fd_ >= 0;
        }
        return list_;
    }

private:
    static int openWatch()
    {
#if defined(__linux__)
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0)
            return -1;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
#else
        return -1;
#endif
    }

    // Reads every pending notice; true when there was any, or when notices
    // were lost (a full socket) or the socket failed (then it is dropped
    // and the list is read every time).
    bool drained()
    {
        bool news = false;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                news = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return news;
            if (n < 0 && errno == ENOBUFS)
                return true; // notices were dropped: the socket goes on
            ::close(fd_);
            fd_ = -1;
            return true;
        }
    }

    std::mutex mutex_;
    int fd_ = -1;
    pid_t owner_ = 0;
    bool known_ = false;
    std::vector<NetworkAdapter> list_;
};

// The user name of the effective user, read once per user id: the
// password database is not read again for every login.
class UserNameCache {
public:
    std::string current()
    {
        const uid_t uid = ::geteuid();
        std::lock_guard guard(mutex_);
        if (!known_ || uid != uid_) {
            name_ = readUserName(uid);
            uid_ = uid;
            known_ = !name_.empty(); // a failed look-up is tried again
        }
        return name_;
    }

private:
    std::mutex mutex_;
    uid_t uid_ = 0;
    bool known_ = false;
    std::string name_;
};

// The running program's file name does not change while it runs.
std::string programFile()
{
    static const std::string file = readProgramFile();
    return file.empty() ? readProgramFile() : file;
}

// Never destroyed: a login on another thread may run while the process ends.
AdapterWatch& adapterWatch()
{
    static AdapterWatch* w = new AdapterWatch;
    return *w;
}

UserNameCache& userNameCache()
{
    static UserNameCache* c = new UserNameCache;
    return *c;
}

} // namespace

HostFacts systemHostFacts()
{
    HostFacts facts;
    facts.adapters = adapterWatch().current();
    facts.computerName = computerName();
    facts.userName = userNameCache().current();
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
