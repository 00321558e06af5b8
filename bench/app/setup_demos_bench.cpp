// The permissions page's demos: one frame of each demo as it runs, at pixel ratio 1 and 2, on
// the fake clock (each iteration moves 16 ms on and paints the demo's 470 × 350 box), reported
// as the frames' p99 in milliseconds against one 60 Hz frame (16 ms). Then the whole page with
// its demo for one second of frames (each repainting the demo's area, as its updates do): the process's CPU time over that second, in percent of one
// core (budget 15 %), and the ticker's listeners once the page is hidden (must be 0).
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_demos.h"
#include "app/view/auth/setup_permissions_page.h"
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"
#include "engine/ticker.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const kDemos[] = {"mic", "mic-settings", "ax", "done"};

double p99(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
}

void BM_DemoFrame(benchmark::State& state) {
    const char* key = kDemos[state.range(0)];
    const double dpr = double(state.range(1));
    vesk::engine::FakeScheduler clock;
    std::unique_ptr<vesk::SetupDemo> demo(vesk::DemoSwitcher::make(QString::fromLatin1(key), nullptr));
    QImage frame(QSize(vesk::SetupDemo::kWidth, vesk::SetupDemo::kHeight) * dpr, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    std::vector<double> ms;
    for (auto _ : state) {
        clock.advance(16ms);
        const auto start = std::chrono::steady_clock::now();
        frame.fill(Qt::white);
        QPainter p(&frame);
        demo->paintFrame(p);
        p.end();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(key);
    state.counters["p99_ms"] = p99(std::move(ms));
}
BENCHMARK(BM_DemoFrame)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PageWithDemoForOneSecond(benchmark::State& state) {
    vesk::engine::FakeScheduler clock;
    QWidget window;
    vesk::VeskTheme::lightTheme().applyTo(&window);
    window.resize(1120, 760);
    auto* page = new vesk::SetupPermissionsPage(1 / 6.0, nullptr, nullptr, nullptr, &window);
    page->resize(window.size());
    window.show();
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    clock.advance(16ms);
    window.render(&frame);
    // What each frame repaints: the demo's area, with whatever lies beneath it.
    const QRegion demoArea(QRect(page->demos()->mapTo(&window, QPoint(0, 0)), page->demos()->size()));
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        for (int i = 0; i < 60; ++i) {
            clock.advance(16ms);
            QCoreApplication::sendPostedEvents();
            window.render(&frame, demoArea.boundingRect().topLeft(), demoArea);
        }
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_percent_of_core"] = 100 * cpu / (0.96 * double(state.iterations()));
    window.hide();
    state.counters["listeners_hidden"] = vesk::engine::AnimationTicker::instance().listenerCount();
}
BENCHMARK(BM_PageWithDemoForOneSecond)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    (void)vesk::engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
    return vesk::bench::runBenchmarks(argc, argv);
}
