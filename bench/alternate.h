// Measuring a figure beside its baseline on a shared machine: the two run
// in alternating batches inside one benchmark, so that both see the same
// load, and the result is the ratio of their mean times per call. The
// process's processor time is compared too (every thread of both sides
// lives in this process): on a loaded machine, where a ping-pong mostly
// waits for the scheduler, that ratio shows the work each side does.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace zvk::bench {

// Each iteration of the benchmark's loop runs `batch` calls of the subject,
// then `batch` calls of the baseline. A call returns false to stop the run
// (the benchmark is then marked as failed). `between` runs after each pair
// of batches, outside both timings. Counters: <subject>_us and
// <baseline>_us (mean time of one call), ratio = subject / baseline,
// cpu_ratio, the same for processor time, and best_ratio, the ratio of the
// fastest batch of each side (the least disturbed by other processes).
template <class Subject, class Baseline, class Between>
void alternate(benchmark::State& state, int batch, const char* subjectName, Subject&& subject, const char* baselineName,
               Baseline&& baseline, Between&& between)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration subjectTime{0}, baselineTime{0};
    std::clock_t subjectCpu = 0, baselineCpu = 0;
    Clock::duration subjectBest = Clock::duration::max(), baselineBest = Clock::duration::max();
    std::int64_t calls = 0;
    for (auto _ : state) {
        const std::clock_t c0 = std::clock();
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            if (!subject()) {
                state.SkipWithError((std::string(subjectName) + " failed").c_str());
                return;
            }
        const auto t1 = Clock::now();
        const std::clock_t c1 = std::clock();
        for (int i = 0; i < batch; ++i)
            if (!baseline()) {
                state.SkipWithError((std::string(baselineName) + " failed").c_str());
                return;
            }
        const auto t2 = Clock::now();
        const std::clock_t c2 = std::clock();
        subjectCpu += c1 - c0;
        baselineCpu += c2 - c1;
        subjectTime += t1 - t0;
        baselineTime += t2 - t1;
        subjectBest = std::min<Clock::duration>(subjectBest, t1 - t0);
        baselineBest = std::min<Clock::duration>(baselineBest, t2 - t1);
        calls += batch;
        between();
    }
    if (calls == 0)
        return;
    const double s = std::chrono::duration<double, std::micro>(subjectTime).count() / static_cast<double>(calls);
    const double b = std::chrono::duration<double, std::micro>(baselineTime).count() / static_cast<double>(calls);
    // Several threads each report their own figures: show their mean.
    auto put = [&](const std::string& name, double v) {
        state.counters[name] = benchmark::Counter(v, benchmark::Counter::kAvgThreads);
    };
    put(std::string(subjectName) + "_us", s);
    put(std::string(baselineName) + "_us", b);
    put("ratio", b > 0 ? s / b : 0);
    put("best_ratio", baselineBest.count() > 0
                          ? static_cast<double>(subjectBest.count()) / static_cast<double>(baselineBest.count())
                          : 0);
    put("cpu_ratio", baselineCpu > 0 ? static_cast<double>(subjectCpu) / static_cast<double>(baselineCpu) : 0);
}

template <class Subject, class Baseline>
void alternate(benchmark::State& state, int batch, const char* subjectName, Subject&& subject, const char* baselineName,
               Baseline&& baseline)
{
    alternate(state, batch, subjectName, subject, baselineName, baseline, [] {});
}

} // namespace zvk::bench
