#pragma once

#include <benchmark/benchmark.h>

namespace vesk::bench {

// Runs the benchmarks the command line picks, once the caller has made its Qt application;
// 1 when the command line holds what the benchmark library does not know.
inline int runBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vesk::bench
