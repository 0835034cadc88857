// The workstation facts a login reports: read from the system once, and the
// adapter list read again whenever an interface or address has changed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/host.h"

namespace pf = zvk::platform;

// Counted stand-ins for the system's readers: this executable's definitions
// come first for every library it loads, and each passes the call on.
namespace {
std::atomic<int> g_adapterReads{0};
std::atomic<int> g_userReads{0};
} // namespace

extern "C" int getifaddrs(ifaddrs** list)
{
    static auto* real = reinterpret_cast<int (*)(ifaddrs**)>(::dlsym(RTLD_NEXT, "getifaddrs"));
    ++g_adapterReads;
    return real(list);
}

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** found)
{
    static auto* real =
        reinterpret_cast<int (*)(uid_t, passwd*, char*, size_t, passwd**)>(::dlsym(RTLD_NEXT, "getpwuid_r"));
    ++g_userReads;
    return real(uid, entry, buffer, size, found);
}

namespace {

bool sameAdapters(const std::vector<pf::NetworkAdapter>& a, const std::vector<pf::NetworkAdapter>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].ip != b[i].ip || a[i].mac != b[i].mac)
            return false;
    return true;
}

TEST(HostFacts, RepeatedReadsAskTheSystemOnceAndGiveTheSameFacts)
{
    const pf::HostFacts first = pf::systemHostFacts();
    const int adapterReads = g_adapterReads.load(), userReads = g_userReads.load();
    for (int i = 0; i < 5; ++i) {
        const pf::HostFacts again = pf::systemHostFacts();
        EXPECT_TRUE(sameAdapters(first.adapters, again.adapters));
        EXPECT_EQ(again.userName, first.userName);
        EXPECT_EQ(again.programFile, first.programFile);
        EXPECT_EQ(again.computerName, first.computerName);
    }
    // Nothing changed meanwhile: neither the adapters nor the password
    // database were read again (the watch may see unrelated news from the
    // machine at most once or twice).
    EXPECT_LE(g_adapterReads.load() - adapterReads, 2);
    EXPECT_EQ(g_userReads.load(), userReads);
    EXPECT_EQ(first.programFile, "test_platform");
}

// Child side of the next test: exit codes say what went wrong.
int adaptersFollowChanges()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return 77; // no network namespace here
    // Only the loopback interface, which a login leaves out.
    if (!pf::systemHostFacts().adapters.empty())
        return 10;
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return 77;
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strcpy(request.ifr_name, "zvktap0");
    if (::ioctl(tun, TUNSETIFF, &request) != 0)
        return 77;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq hw{};
    std::strcpy(hw.ifr_name, "zvktap0");
    if (s < 0 || ::ioctl(s, SIOCGIFHWADDR, &hw) != 0)
        return 11;
    // A new interface is listed with its hardware address at once.
    std::vector<pf::NetworkAdapter> seen = pf::systemHostFacts().adapters;
    if (seen.size() != 1 || std::memcmp(seen[0].mac.data(), hw.ifr_hwaddr.sa_data, 6) != 0 || !seen[0].ip.empty())
        return 12;
    // So is an address given to it.
    ifreq address{};
    std::strcpy(address.ifr_name, "zvktap0");
    auto* in = reinterpret_cast<sockaddr_in*>(&address.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.77.0.5", &in->sin_addr);
    if (::ioctl(s, SIOCSIFADDR, &address) != 0)
        return 13;
    seen = pf::systemHostFacts().adapters;
    if (seen.size() != 1 || seen[0].ip != "10.77.0.5")
        return 14;
    // And a gone interface is gone from the list.
    ::close(tun);
    seen = pf::systemHostFacts().adapters;
    if (!seen.empty())
        return 15;
    ::close(s);
    return 0;
}

TEST(HostFacts, TheAdapterListFollowsInterfacesAndAddressesThatComeAndGo)
{
    // Read once in this process first, so the child starts with a list the
    // cache holds (and a watch it must not share with the parent).
    (void)pf::systemHostFacts();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(adaptersFollowChanges());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace or TAP device here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed: " << WEXITSTATUS(status);
}

} // namespace
