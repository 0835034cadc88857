/*
 * Thin POSIX wrappers for the environment, the host name, sleeping and signals. retrySleep goes
 * through a replaceable function pointer. holdTerminationSignals must run before any thread
 * starts, and only then can waitForTerminationSignal collect the held signals.
 */
#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace zvk::platform {

std::optional<std::string> getEnv(const char* name)
{
    if (!name)
        return std::nullopt;
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::string computerName()
{
    char buf[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when
    // gethostname truncates it.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name(buf);
    if (name.size() > 15)
        name.resize(15);
    return name;
}

void sleepMs(std::uint32_t ms)
{
    // nanosleep writes the time left back into ts, so after EINTR the loop sleeps only the rest;
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {
std::atomic<RetrySleep> gRetrySleep{nullptr};
} // namespace

void setRetrySleep(RetrySleep sleep) { gRetrySleep.store(sleep); }

void retrySleep(std::uint32_t ms)
{
    if (const RetrySleep sleep = gRetrySleep.load())
        sleep(ms);
    else
        sleepMs(ms);
}

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

bool holdTerminationSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = terminationSignals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int waitForTerminationSignal()
{
    const sigset_t set = terminationSignals();
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    return signal;
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace zvk::platform
