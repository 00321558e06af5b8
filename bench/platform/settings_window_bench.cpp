// One look of the permission helper's tracking (five a second while its card is shown): the
// on-screen windows of the settings programs through EWMH and the settings window among them,
// on the X server with 40 client windows of another connection, the settings window lowest.
// The reference is one round trip to the server per window, what a look that reads anything
// of every window costs at least. Goal: a look under 5 ms (2.5 % of the UI thread at five a
// second).
#include "platform/settings_window.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Xlib's macros clash with Qt's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWindows = 40;

struct OtherClient {
    Display* display = XOpenDisplay(nullptr);
    std::vector<Window> windows;

    OtherClient() {
        if (!display) return;
        for (int i = 0; i < kWindows; ++i) {
            const bool settings = i == 0;
            const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + i * 5, 10 + i * 5,
                                                 settings ? 800 : 400, settings ? 600 : 300, 0, 0, 0xffffff);
            std::string instance = settings ? "pavucontrol" : "client" + std::to_string(i);
            XClassHint hint{instance.data(), instance.data()};
            XSetClassHint(display, w, &hint);
            XStoreName(display, w, settings ? "Volume Control" : "Document");
            XMapWindow(display, w);
            windows.push_back(w);
        }
        XSync(display, False);
    }
    ~OtherClient() {
        if (display) XCloseDisplay(display);
    }
};

OtherClient& client() {
    static OtherClient c;
    return c;
}

vesk::platform::X11Connection& connection() {
    static vesk::platform::X11Connection c(false);
    return c;
}

double referenceMs() {
    Display* dpy = connection().display();
    QElapsedTimer t;
    t.start();
    for (const Window w : client().windows) {
        XWindowAttributes attributes;
        XGetWindowAttributes(dpy, w, &attributes);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

void SettingsWindowLook(benchmark::State& state) {
    if (!client().display || !connection().display()) {
        state.SkipWithError("no X display");
        return;
    }
    vesk::platform::X11Workspace workspace(connection());
    // Until the window manager has them all.
    QElapsedTimer wait;
    wait.start();
    while (workspace.onScreenWindows().value_or(QList<vesk::platform::ScreenWindow>()).size() < kWindows && wait.elapsed() < 10000) QCoreApplication::processEvents();
    double reference = 0;
    int found = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        found += vesk::platform::findSettingsWindow(workspace.onScreenWindows(vesk::platform::isSettingsProgram).value_or(QList<vesk::platform::ScreenWindow>()))
                     .has_value();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        reference += referenceMs();
        QCoreApplication::processEvents();
    }
    state.counters["found"] = double(found) / double(state.iterations());
    state.counters["reference_ms"] = reference / double(state.iterations());
    state.counters["goal_ms"] = 5;
}

BENCHMARK(SettingsWindowLook)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
