// The real veskvoice on the desktop, signed in, with a provider double that answers at once:
//   ColdStart          process start to the main window mapped (goal 0.5 s)
//   KeyReleaseToPaste  the dictation key's release (XTest) to the paste keystroke posted, over
//                      30 dictations (goal: median under 50 ms), split by the program's own log
//                      lines, each stamped when it arrives here:
//                        hops      release → the host stops the recording, the file's hand-over
//                                  to the library, the text's hand-over back to the host
//                        recorder  the recorder's stop (the file's trailer written)
//                        library   keeping a copy, transcription and formatting
//                        paste     the text on the clipboard and the keystroke
//                        settle    of the paste, the fixed wait after the target is found in
//                                  front (50 ms); without_settle is the whole road less it
//   ResidentMemory     the program's resident memory after start and after 10, 20 and 30
//                      dictations (goal: under 80 MB and not growing)
// Needs the services of scripts/services; a program, not a test.
#include "e2e/desktop_fixture.h"

#include "platform/x11/x11_platform.h"
#include "support/bench_main.h"
#include "support/desktop_services.h"
#include "support/latency_bench.h"
#include "support/paste_helper_client.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"

#include <X11/Xatom.h>

namespace {

using namespace vesk::e2e;
using vesk::bench::spinFor;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Whether the window manager manages a window of the process (the main window is unmapped
// while it is transparent, so it is listed once it is shown).
bool managesWindowOf(Display* display, qint64 pid) {
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data)
            != Success
        || data == nullptr)
        return false;
    bool found = false;
    const auto* windows = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
        unsigned char* p = nullptr;
        unsigned long n = 0;
        if (XGetWindowProperty(display, windows[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &p)
                == Success
            && p != nullptr) {
            found = n == 1 && qint64(*reinterpret_cast<const unsigned long*>(p)) == pid;
            XFree(p);
        }
    }
    XFree(data);
    return found;
}

void ColdStart(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        const Account account = signUpAndConfirm("Cold");
        state.ResumeTiming();
        const Clock::time_point started = Clock::now();
        App app(account);
        QElapsedTimer bound;
        bound.start();
        while (!managesWindowOf(display, app.process().pid())) {
            if (bound.elapsed() > 20000 || !app.process().isRunning()) {
                state.SkipWithError("the main window was not shown");
                XCloseDisplay(display);
                return;
            }
            (void)app.process().lineCount();
        }
        state.SetIterationTime(msBetween(started, Clock::now()) / 1000.0);
        state.PauseTiming();
        (void)app.process().quit();
        state.ResumeTiming();
    }
    XCloseDisplay(display);
    state.counters["goal_ms"] = 500;
}

// The one signed-in program that the dictation figures come from.
struct Dictations {
    Dictations() : account(signUpAndConfirm("Bench")), app(account) {
        auto& ai = Services::shared().ai();
        ai.setDefault(kFirstStt, Endpoint::Transcriptions,
                      Answer::transcript("one dictation of the benchmark run here"));
        ai.setDefault(kFormatter, Endpoint::ChatCompletions,
                      Answer::completion("One dictation of the benchmark run here."));
        ready = waitForDashboard(app.process());
        if (ready) target = targetInFront(desktop.workspace(), false);
        ready = ready && target != nullptr;
        if (ready) residentKiBAfter[0] = residentKiB(app.process().pid());
    }

    Account account;
    App app;
    vesk::platform::X11Platform desktop;
    std::unique_ptr<vesk::test::PasteHelperClient> target;
    vesk::test::XKeyboard keyboard;
    bool ready = false;
    int done = 0;
    std::map<int, qint64> residentKiBAfter;
};

Dictations& dictations() {
    static Dictations d;
    return d;
}

void KeyReleaseToPaste(benchmark::State& state) {
    Dictations& d = dictations();
    if (!d.ready) {
        state.SkipWithError("the program or its target did not come up");
        return;
    }
    Process& p = d.app.process();
    for (auto _ : state) {
        state.PauseTiming();
        const int from = p.lineCount();
        if (!pressDictationKey(p, d.keyboard)) {
            state.SkipWithError("no recording started");
            return;
        }
        spinFor(700);
        state.ResumeTiming();
        const Clock::time_point released = Clock::now();
        releaseDictationKey(d.keyboard);
        const int sent = p.waitForLine(QStringLiteral("V sent"), from);
        if (sent < 0) {
            state.SkipWithError("no paste keystroke");
            return;
        }
        state.SetIterationTime(msBetween(released, p.lineTime(sent)) / 1000.0);
        state.PauseTiming();
        const auto at = [&](const char* text) { return p.lineTime(p.waitForLine(QString::fromUtf8(text), from)); };
        const auto stopping = at("[DictationOverlay] Recording duration:");
        const auto stopped = at("🔇 Native: Stopped recording");
        const auto received = at("[DictationOverlay] Processing dictation...");
        const auto formatted = at("Formatting: fmt_main finished.");
        const auto handedBack = at("[DictationOverlay] Received transcription");
        state.counters["hops_ms"] =
            msBetween(released, stopping) + msBetween(stopped, received) + msBetween(formatted, handedBack);
        state.counters["recorder_ms"] = msBetween(stopping, stopped);
        state.counters["library_ms"] = msBetween(received, formatted);
        state.counters["paste_ms"] = msBetween(handedBack, p.lineTime(sent));
        // Of the paste, the fixed wait after the target is found in front, and the road without it.
        const double settle = msBetween(handedBack, at("Target app already active"));
        state.counters["settle_ms"] = settle;
        state.counters["without_settle_ms"] = msBetween(released, p.lineTime(sent)) - settle;
        // The next one starts once this one is saved and counted.
        (void)p.waitForLine(QStringLiteral("Dictation finished and synced"), from);
        ++d.done;
        if (d.done % 10 == 0) d.residentKiBAfter[d.done] = residentKiB(p.pid());
        state.ResumeTiming();
    }
}

void ResidentMemory(benchmark::State& state) {
    Dictations& d = dictations();
    for (auto _ : state) benchmark::DoNotOptimize(d.done);
    for (const auto& [after, kib] : d.residentKiBAfter)
        state.counters["rss_mb_after_" + std::to_string(after)] = double(kib) / 1024.0;
    state.counters["dictations"] = d.done;
    // VESK_BENCH_LOG=1: the program's whole log, to see why a dictation went missing.
    if (qEnvironmentVariableIsSet("VESK_BENCH_LOG")) std::fputs(d.app.process().output().toUtf8().constData(), stderr);
    state.counters["goal_mb"] = 80;
}

double percentile95(const std::vector<double>& values) {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.95))];
}

BENCHMARK(ColdStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(KeyReleaseToPaste)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly(true);
BENCHMARK(ResidentMemory)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    // What the test's environment gives the harness.
    const auto setDefault = [](const char* name, const char* value) {
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
    };
    setDefault("VESK_E2E_HOST_BINARY", VESK_BENCH_HOST_BINARY);
    setDefault("VESK_E2E_APP_LIBRARY", VESK_BENCH_APP_LIBRARY);
    setDefault("VESK_SOURCE_DIR", VESK_BENCH_SOURCE_DIR);
    setDefault("VESK_BINARY_DIR", VESK_BENCH_BINARY_DIR);
    setDefault("VESK_STORAGE_KEY", "bench-storage-key-0123456789abcd");
    if (!vesk::test::hasXDisplay() || !vesk::test::hasPulseAudio()) {
        std::puts("needs the X display and sound server of scripts/services");
        return 1;
    }
    QApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
