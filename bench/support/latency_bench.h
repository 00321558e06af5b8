#pragma once

#include "support/wait_for.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace vesk::bench {

// Runs the event loop in short slices until `done` holds or the bound has passed, so a
// latency measured across it is not rounded up to a long slice.
template <class Pred>
bool spin(Pred done, qint64 limitMs = 5000) {
    return test::waitFor(done, limitMs, 1);
}

inline void spinFor(qint64 ms) {
    QElapsedTimer t;
    t.start();
    spin([&] { return t.elapsed() >= ms; }, ms + 10);
}

// One timed run per repetition, 20 repetitions, reported in milliseconds as aggregates.
inline void latencyRuns(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);
}

} // namespace vesk::bench
