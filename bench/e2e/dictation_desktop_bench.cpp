// The real veskvoice on the desktop, signed in, with a provider double that answers at once:
//   ColdStart          process start to the main window mapped, for a user whose history holds
//                      1,000 dictations (goal 300 ms)
//   KeyReleaseToPaste  the dictation key's release (XTest) to the paste keystroke posted, over
//                      30 dictations, split by the program's own log lines, each stamped when it
//                      arrives here:
//                        hops      key_hop (release → the host stops the recording), file_hop
//                                  (the file's hand-over to the library), text_hop (the text's
//                                  hand-over back to the host)
//                        recorder  the recorder's stop (the file's trailer written)
//                        library   keep (the user's vocabulary and the kept copy) and provider
//                                  (transcription and formatting)
//                        paste     the text on the clipboard and the keystroke
//                        settle    of the paste, the fixed wait after the target is found in
//                                  front (50 ms); without_settle is the whole road less it
//                                  (goal: median 8 ms, p95 12 ms); settle_over is how much longer
//                                  than 50 ms it took (the event loop busy elsewhere meanwhile,
//                                  which holds the paste back too)
//   ResidentMemory     the program's resident memory after start and after 10, 20 and 30
//                      dictations (goal: at most 80 MB)
// The dictations start from an empty history; VESK_BENCH_ROAD_SEED=1000 gives them a long one,
// whose Home tab updates after each dictation while the paste waits.
//   Soak               more dictations up to 300 ($VESK_BENCH_SOAK), and the slope of resident
//                      memory per dictation after the first 20 (goal: at most 0.02 MB)
// VESK_BENCH_SMAPS=DIR keeps the program's /proc/<pid>/smaps at each of those samples
// (smaps-<dictations>.txt), to see which mappings hold what.
// Needs the services of scripts/services; a program, not a test.
#include "e2e/desktop_fixture.h"

#include "platform/x11/x11_platform.h"
#include "support/desktop_bench_main.h"
#include "support/latency_bench.h"
#include "support/paste_helper_client.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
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

// The resident size now, with the mappings behind it kept as $VESK_BENCH_SMAPS asks.
qint64 sampleResident(qint64 pid, int dictations) {
    const QString dir = qEnvironmentVariable("VESK_BENCH_SMAPS");
    if (!dir.isEmpty()) {
        QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
        QFile copy(QStringLiteral("%1/smaps-%2.txt").arg(dir).arg(dictations));
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            copy.write(smaps.readAll());
    }
    return residentKiB(pid);
}

constexpr int kHistoryRows = 1000;

// Each start is a new process in the same home, whose database got the history after a first run.
struct SeededHome {
    SeededHome() : account(signUpAndConfirm("Cold")), app(account) {
        ready = waitForDashboard(app.process());
        (void)app.process().quit();
        ready = ready && app.seedHistory(account.uid, kHistoryRows);
    }
    Account account;
    App app;
    bool ready = false;
};

void ColdStart(benchmark::State& state) {
    static SeededHome home;
    App& app = home.app;
    Display* display = XOpenDisplay(nullptr);
    if (!home.ready) {
        state.SkipWithError("the program did not come up, or its history could not be seeded");
        XCloseDisplay(display);
        return;
    }
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        app.restart();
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
    state.counters["history_rows"] = kHistoryRows;
    state.counters["goal_ms"] = 300;
}

// The one signed-in program that the dictation figures come from; with $VESK_BENCH_ROAD_SEED
// rows of history (started once, seeded, started again), else with none.
struct Dictations {
    Dictations() : account(signUpAndConfirm("Bench")), app(account) {
        auto& ai = Services::shared().ai();
        ai.setDefault(kFirstStt, Endpoint::Transcriptions,
                      Answer::transcript("one dictation of the benchmark run here"));
        ai.setDefault(kFormatter, Endpoint::ChatCompletions,
                      Answer::completion("One dictation of the benchmark run here."));
        ready = waitForDashboard(app.process());
        if (ready && seededRows > 0) {
            (void)app.process().quit();
            ready = app.seedHistory(account.uid, seededRows);
            app.restart();
            ready = ready && waitForDashboard(app.process());
        }
        if (ready) target = targetInFront(desktop.workspace(), false);
        ready = ready && target != nullptr;
        if (ready) residentKiBAfter[0] = sampleResident(app.process().pid(), 0);
    }

    const int seededRows = qEnvironmentVariableIntValue("VESK_BENCH_ROAD_SEED");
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

// When the lines of one dictation came in.
struct Road {
    Clock::time_point released, stopping, stopped, received, keeping, formatted, handedBack, settled, sent;
};

// One dictation of about 0.7 s; nothing when a step did not come.
std::optional<Road> dictate(Dictations& d, const char*& failure) {
    Process& p = d.app.process();
    const int from = p.lineCount();
    if (!pressDictationKey(p, d.keyboard)) {
        failure = "no recording started";
        return std::nullopt;
    }
    spinFor(700);
    Road road;
    road.released = Clock::now();
    releaseDictationKey(d.keyboard);
    const int sent = p.waitForLine(QStringLiteral("V sent"), from);
    if (sent < 0) {
        failure = "no paste keystroke";
        return std::nullopt;
    }
    road.sent = p.lineTime(sent);
    const auto at = [&](const char* text) { return p.lineTime(p.waitForLine(QString::fromUtf8(text), from)); };
    road.stopping = at("[DictationOverlay] Recording duration:");
    road.stopped = at("🔇 Native: Stopped recording");
    road.received = at("[DictationOverlay] Processing dictation...");
    road.keeping = at("[DictationOverlay] Transcribing & Formatting...");
    road.formatted = at("Formatting: fmt_main finished.");
    road.handedBack = at("[DictationOverlay] Received transcription");
    road.settled = at("Target app already active");
    // The next one starts once this one is saved and counted.
    (void)p.waitForLine(QStringLiteral("Dictation finished and synced"), from);
    ++d.done;
    if (d.done % 10 == 0) d.residentKiBAfter[d.done] = sampleResident(p.pid(), d.done);
    return road;
}

// The paste's specified wait once the target is in front.
constexpr double kSettleMs = 50;

void KeyReleaseToPaste(benchmark::State& state) {
    Dictations& d = dictations();
    if (!d.ready) {
        state.SkipWithError("the program or its target did not come up");
        return;
    }
    for (auto _ : state) {
        const char* failure = nullptr;
        const std::optional<Road> r = dictate(d, failure);
        if (!r) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(msBetween(r->released, r->sent) / 1000.0);
        state.counters["key_hop_ms"] = msBetween(r->released, r->stopping);
        state.counters["file_hop_ms"] = msBetween(r->stopped, r->received);
        state.counters["text_hop_ms"] = msBetween(r->formatted, r->handedBack);
        state.counters["hops_ms"] =
            state.counters["key_hop_ms"] + state.counters["file_hop_ms"] + state.counters["text_hop_ms"];
        state.counters["recorder_ms"] = msBetween(r->stopping, r->stopped);
        state.counters["keep_ms"] = msBetween(r->received, r->keeping);
        state.counters["provider_ms"] = msBetween(r->keeping, r->formatted);
        state.counters["library_ms"] = msBetween(r->received, r->formatted);
        state.counters["paste_ms"] = msBetween(r->handedBack, r->sent);
        // Of the paste, the fixed wait after the target is found in front, and the road without it.
        const double settle = msBetween(r->handedBack, r->settled);
        state.counters["settle_ms"] = settle;
        state.counters["settle_over_ms"] = settle - kSettleMs;
        state.counters["without_settle_ms"] = msBetween(r->released, r->sent) - settle;
        state.counters["history_rows"] = d.seededRows;
    }
}

void ResidentMemory(benchmark::State& state) {
    Dictations& d = dictations();
    for (auto _ : state) benchmark::DoNotOptimize(d.done);
    state.counters["history_rows"] = d.seededRows;
    for (const auto& [after, kib] : d.residentKiBAfter)
        state.counters["rss_mb_after_" + std::to_string(after)] = double(kib) / 1024.0;
    state.counters["dictations"] = d.done;
    state.counters["goal_mb"] = 80;
}

// Least squares over the samples after the first 20 dictations, in MB per dictation.
double slopeAfterWarmUp(const std::map<int, qint64>& samples) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [after, kib] : samples) {
        if (after < 20) continue;
        const double x = after, y = double(kib) / 1024.0;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    return n < 2 || denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

void Soak(benchmark::State& state) {
    Dictations& d = dictations();
    const int total =
        qEnvironmentVariableIsSet("VESK_BENCH_SOAK") ? qEnvironmentVariableIntValue("VESK_BENCH_SOAK") : 300;
    if (!d.ready) {
        state.SkipWithError("the program or its target did not come up");
        return;
    }
    for (auto _ : state) {
        while (d.done < total) {
            const char* failure = nullptr;
            if (!dictate(d, failure)) {
                state.SkipWithError(failure);
                return;
            }
        }
    }
    const auto last = d.residentKiBAfter.rbegin();
    state.counters["dictations"] = d.done;
    state.counters["rss_mb_last"] = double(last->second) / 1024.0;
    state.counters["slope_mb_per_dictation"] = slopeAfterWarmUp(d.residentKiBAfter);
    state.counters["goal_slope"] = 0.02;
    // VESK_BENCH_LOG=1: the program's whole log, to see why a dictation went missing.
    if (qEnvironmentVariableIsSet("VESK_BENCH_LOG")) std::fputs(d.app.process().output().toUtf8().constData(), stderr);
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
BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) { return vesk::bench::runDesktopBenchmarks(argc, argv); }
