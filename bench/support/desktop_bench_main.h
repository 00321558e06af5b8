#pragma once

// The set-up both desktop benches share: the harness's environment defaulted to this build
// (each may point at another build, to measure it), the services checked, then the run.
// Included by one source per program; its target gives the VESK_BENCH_* paths.
#include "support/bench_main.h"
#include "support/desktop_services.h"

#include <QApplication>

#include <cstdio>
#include <functional>

namespace vesk::bench {

inline int runDesktopBenchmarks(int argc, char** argv, const std::function<void()>& registered = {},
                                const std::function<void()>& finished = {}) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    const auto setDefault = [](const char* name, const char* value) {
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
    };
    setDefault("VESK_E2E_HOST_BINARY", VESK_BENCH_HOST_BINARY);
    setDefault("VESK_E2E_APP_LIBRARY", VESK_BENCH_APP_LIBRARY);
#ifdef VESK_BENCH_PROBE_LIBRARY
    setDefault("VESK_E2E_PROBE_LIBRARY", VESK_BENCH_PROBE_LIBRARY);
#endif
    setDefault("VESK_SOURCE_DIR", VESK_BENCH_SOURCE_DIR);
    setDefault("VESK_BINARY_DIR", VESK_BENCH_BINARY_DIR);
    setDefault("VESK_STORAGE_KEY", "bench-storage-key-0123456789abcd");
    if (!vesk::test::hasXDisplay() || !vesk::test::hasPulseAudio()) {
        std::puts("needs the X display and sound server of scripts/services");
        return 1;
    }
    QApplication app(argc, argv);
    if (registered) registered();
    const int result = runBenchmarks(argc, argv);
    if (finished) finished();
    return result;
}

} // namespace vesk::bench
