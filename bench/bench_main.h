// The start of a benchmark program's main() for those that must tidy up
// after the run (a server or session kept for the whole process).
#pragma once

#include <benchmark/benchmark.h>

namespace zvk::bench {

// Reads the command line and runs the benchmarks it names; false (after
// reporting them) when it holds arguments the library does not know. The
// caller ends with benchmark::Shutdown().
inline bool runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    return true;
}

} // namespace zvk::bench
