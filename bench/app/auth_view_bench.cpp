// The sign-in screen in the whole library over the real service (the test backend), on the fake
// clock, at 1120 × 760: "auth_view" pushed onto the navigator to its first painted frame (goal
// under 150 ms), and the frames of the setup slide from page 0 to page 1 and back (420 ms each)
// at pixel ratio 1 and 2, each iteration 16 ms on (goal: p99 under one 60 Hz frame, 16 ms).
// Reports the figures as counters in milliseconds. Then the sign-in screen shown for 30 s of
// frames as the window paints them (each 16 ms on, its pending repaints painted): the process's
// CPU time over them in percent of one core (goal under 15 %), the paint events a second, and
// the ticker's listeners and the paints once the window is hidden (both must be 0).
#include "app/sign_in/sign_in_fixture.h"

#include "app/config/routes/routes.h"
#include "support/bench_main.h"

#include "engine/ticker.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr QSize kWindow(1120, 760);

// The sign-in fixture as a plain object: the library started, the root view in its window.
struct Screen : vesk::test::SignInFixture {
    void TestBody() override {}
    using SignInFixture::authView;
    using SignInFixture::confirmedSignedInUser;
    using SignInFixture::navigator;
    using SignInFixture::openApp;
    using SignInFixture::scheduler;
    using SignInFixture::settle;
    using SignInFixture::waitForStep;
    using SignInFixture::window;
    Screen() { SetUp(); }
    ~Screen() override { TearDown(); }
};

double p99(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_AuthViewPushedToFirstFrame(benchmark::State& state) {
    Screen screen;
    screen.openApp(kWindow);
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)screen.navigator()->pushReplacementNamed(QString::fromLatin1(vesk::Routes::authView));
        QCoreApplication::processEvents();
        frame.fill(Qt::white);
        screen.window->render(&frame);
        ms.push_back(msSince(start));
        benchmark::DoNotOptimize(frame.constBits());
        state.PauseTiming();
        screen.scheduler.advance(1s); // the transition ends, the page beneath goes
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["p99_ms"] = p99(ms);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_AuthViewPushedToFirstFrame)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_AuthViewSetupSlideFrame(benchmark::State& state) {
    const double dpr = double(state.range(0));
    Screen screen;
    (void)screen.confirmedSignedInUser("slide");
    screen.openApp(kWindow);
    if (!screen.waitForStep(vesk::AuthStep::permissions)) {
        state.SkipWithError("the setup did not open");
        return;
    }
    vesk::AuthView* view = screen.authView();
    QImage frame(kWindow * int(dpr), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    // A window at this ratio showed the page at rest before anyone could tap.
    frame.fill(Qt::white);
    screen.window->render(&frame);
    std::vector<double> ms;
    for (auto _ : state) {
        if (!view->isSliding()) {
            state.PauseTiming();
            view->goToPage(view->currentPage() == 0 ? 1 : 0);
            state.ResumeTiming();
        }
        screen.scheduler.advance(16ms);
        const auto start = std::chrono::steady_clock::now();
        frame.fill(Qt::white);
        screen.window->render(&frame);
        ms.push_back(msSince(start));
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["p99_ms"] = p99(ms);
}
BENCHMARK(BM_AuthViewSetupSlideFrame)->Arg(1)->Arg(2)->Iterations(260)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the paint events the widgets of the application get.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_SignInScreenForThirtySeconds(benchmark::State& state) {
    Screen screen;
    screen.openApp(kWindow);
    if (!screen.waitForStep(vesk::AuthStep::signIn)) {
        state.SkipWithError("the sign-in screen did not open");
        return;
    }
    screen.settle([] { return false; }, 200);
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    constexpr int kFrames = 30 * 1000 / 16;
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        for (int i = 0; i < kFrames; ++i) {
            screen.scheduler.advance(16ms);
            // The repaints the frame asked for, painted as the window's backing store paints them.
            QCoreApplication::sendPostedEvents();
        }
        cpu += cpuSeconds() - before;
    }
    const double shown = 0.016 * kFrames * double(state.iterations());
    state.counters["cpu_percent_of_core"] = 100 * cpu / shown;
    state.counters["paints_per_second"] = double(counter.paints) / shown;
    screen.window->hide();
    QCoreApplication::sendPostedEvents();
    counter.paints = 0;
    for (int i = 0; i < 60; ++i) {
        screen.scheduler.advance(16ms);
        QCoreApplication::sendPostedEvents();
    }
    state.counters["listeners_hidden"] = vesk::engine::AnimationTicker::instance().listenerCount();
    state.counters["paints_hidden"] = counter.paints;
    qApp->removeEventFilter(&counter);
}
BENCHMARK(BM_SignInScreenForThirtySeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qEnvironmentVariableIsEmpty("VESK_STORAGE_KEY")) qputenv("VESK_STORAGE_KEY", "0123456789abcdefghijklmnopqrstuv");
    if (qEnvironmentVariableIsEmpty("VESK_SOURCE_DIR")) qputenv("VESK_SOURCE_DIR", VESK_SOURCE_DIR);
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    vesk::test::useStandardFoldersIn(root.path());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    vesk::testing::BackendOptions options;
    options.args = {"--site-url", vesk::test::kSiteUrl, "--rate-limit", "100000"};
    (void)vesk::testing::BackendEnvironment::shared(options);
    return vesk::bench::runBenchmarks(argc, argv);
}
