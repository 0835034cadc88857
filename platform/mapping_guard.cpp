#include "platform/mapping_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zvk::platform {

namespace {

// Enough for a few hundred shared-memory channels in one process (each is
// four mappings); beyond that mappings go unguarded.
constexpr int kSlots = 4096;
// A slot being filled in: the handler passes it over.
constexpr std::uintptr_t kFilling = 1;

struct Slot {
    std::atomic<std::uintptr_t> begin{0}; // 0 when free
    std::atomic<std::size_t> length{0};
    std::atomic<std::uint32_t> faulted{0};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

Slot g_slots[kSlots];
// Slots at and above this index have never been used: the handler stops there.
std::atomic<int> g_used{0};
struct sigaction g_previous;
std::once_flag g_installOnce;

// Replaces the mapping with private zeroed pages, through the system call
// itself: the C library's and sanitizers' wrappers are not for signal
// handlers.
bool replaceWithZeros(std::uintptr_t begin, std::size_t length)
{
    const long rc =
        ::syscall(SYS_mmap, begin, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0L);
    return rc == static_cast<long>(begin);
}

void setDefault()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
}

// Hands the signal to the handler that was there before ours, as the
// kernel would have: its one-shot reset, its mask and its own blocking.
void passOn(int sig, siginfo_t* info, void* context)
{
    const struct sigaction& p = g_previous;
    const bool sent = !info || info->si_code <= 0;
    if (p.sa_handler == SIG_IGN && sent)
        return; // a signal somebody sent, ignored as before
    if (p.sa_handler == SIG_DFL || p.sa_handler == SIG_IGN) {
        // The default action (a fault is never ignored: the touch would
        // fault for ever). A fault raises itself again when the touch is
        // retried; a sent signal is raised again, to be taken once this
        // handler returns.
        setDefault();
        if (sent)
            ::raise(SIGBUS);
        return;
    }
    if (p.sa_flags & SA_RESETHAND)
        setDefault();
    sigset_t mask = p.sa_mask;
    if (!(p.sa_flags & SA_NODEFER))
        sigaddset(&mask, SIGBUS);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &mask, &before);
    if (p.sa_flags & SA_NODEFER) {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    }
    if (p.sa_flags & SA_SIGINFO)
        p.sa_sigaction(sig, info, context);
    else
        p.sa_handler(sig);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A guarded mapping as one registration had it.
struct Hit {
    Slot* slot = nullptr;
    std::uintptr_t begin = 0;
    std::size_t length = 0;
};

// The guarded mapping that holds `address`. A slot may be given up and
// taken again meanwhile: its start is read again after its length, so the
// two belong to one registration.
Hit mappingHolding(std::uintptr_t address)
{
    const int used = g_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        Slot& s = g_slots[i];
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        if (begin <= kFilling || address < begin)
            continue;
        const std::size_t length = s.length.load(std::memory_order_acquire);
        if (s.begin.load(std::memory_order_acquire) != begin || address - begin >= length)
            continue;
        return {&s, begin, length};
    }
    return {};
}

void onBusError(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (info && info->si_code > 0) {
        const Hit hit = mappingHolding(reinterpret_cast<std::uintptr_t>(info->si_addr));
        if (hit.slot) {
            // Marked first: a thread that reads the zeros sees the mark.
            hit.slot->faulted.store(1, std::memory_order_release);
            if (replaceWithZeros(hit.begin, hit.length)) {
                errno = savedErrno;
                return;
            }
        }
    }
    errno = savedErrno;
    passOn(sig, info, context);
}

// The handler's code must outlive every fault: the library holding it is
// kept loaded once the handler is installed (a dlclose would leave the
// signal pointing at unmapped code).
void keepLoaded()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&onBusError), &info) && info.dli_fname)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void install()
{
    keepLoaded();
    // The earlier handler is read before ours replaces it: a fault in
    // between finds it already in place.
    ::sigaction(SIGBUS, nullptr, &g_previous);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

} // namespace

MappingGuard::MappingGuard(void* begin, std::size_t length)
{
    if (!begin || length == 0)
        return;
    std::call_once(g_installOnce, install);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        std::uintptr_t expected = 0;
        if (!s.begin.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel))
            continue;
        s.length.store(length, std::memory_order_relaxed);
        s.faulted.store(0, std::memory_order_relaxed);
        int used = g_used.load(std::memory_order_relaxed);
        while (used < i + 1 && !g_used.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel)) {
        }
        s.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
        slot_ = i;
        return;
    }
}

void MappingGuard::stop()
{
    if (slot_ >= 0)
        g_slots[slot_].begin.store(0, std::memory_order_release);
    slot_ = -1;
}

bool MappingGuard::faulted() const { return slot_ >= 0 && g_slots[slot_].faulted.load(std::memory_order_acquire) != 0; }

} // namespace zvk::platform
