// Round-trip benchmarks run client and server on one CPU: on two, every
// wake-up across CPUs adds 25-30 µs and the ratios swing widely. Including
// this header pins the process before main, so that every thread it starts
// later (the development server's, the echo peers') shares that CPU. The
// CPU is the last one the process may use, or $ZVK_BENCH_CPU when that is
// one of them; ZVK_BENCH_CPU=none leaves the process unpinned.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

namespace zvk::bench {

// The CPU the calling thread was pinned to, or -1 when it was left alone.
inline int pinToOneCpu()
{
    const char* wanted = std::getenv("ZVK_BENCH_CPU");
    if (wanted && std::strcmp(wanted, "none") == 0)
        return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = -1;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            cpu = i;
    if (wanted) {
        const int w = std::atoi(wanted);
        if (w >= 0 && w < CPU_SETSIZE && CPU_ISSET(w, &allowed))
            cpu = w;
    }
    if (cpu < 0)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        return -1;
    benchmark::AddCustomContext("pinned_cpu", std::to_string(cpu));
    return cpu;
}

inline const int kPinnedCpu = pinToOneCpu();

} // namespace zvk::bench
