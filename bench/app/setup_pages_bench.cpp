// Frames of two setup pages in motion, at pixel ratio 1 and 2 on the fake clock: a practice
// page, shown at rest first, while its start well cross-fades into the composer (250 ms), and the speed page while
// its number counts up and its content fades in (1400 ms). Each iteration moves 16 ms on and
// paints the page at the window's size (1120 × 760); a page whose motion has ended is made anew.
// Reports the frames' p99 in milliseconds; the budget is one 60 Hz frame (16 ms).
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/practice_composer.h"
#include "app/view/auth/setup_speed_page.h"
#include "app/view/auth/setup_try_dictating_page.h"
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"
#include "engine/scheduler.h"
#include "engine/subtree_picture.h"
#include "support/bench_main.h"
#include "support/widget_bench_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr QSize kWindow(1120, 760);

// Paints `window` once per 16 ms step; `fresh` makes the page anew once `ended` holds. A page
// with a `begin` has been on screen before its motion begins, as a page the user acts on has:
// one frame of it at rest is painted first, untimed.
void frames(benchmark::State& state, const std::function<QWidget*(QWidget*)>& fresh,
            const std::function<bool(QWidget*)>& ended, const std::function<void(QWidget*)>& begin = {}) {
    const double dpr = double(state.range(0));
    vesk::engine::FakeScheduler clock;
    auto window = std::make_unique<QWidget>();
    vesk::VeskTheme::lightTheme().applyTo(window.get());
    window->resize(kWindow);
    window->show();
    QWidget* page = nullptr;
    QImage frame(kWindow * int(dpr), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    {
        // The window stands for a screen of this ratio: pictures taken ahead of a frame (a fade's
        // first) are taken at the ratio frames are painted at, as on such a screen.
        vesk::engine::SubtreePicture atRatio(window.get());
        (void)atRatio.image(dpr);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        if (!page || ended(page)) {
            state.PauseTiming();
            delete page;
            page = fresh(window.get());
            page->resize(kWindow);
            page->show();
            clock.runUntilIdle();
            if (begin) {
                vesk::bench::renderFrame(window.get(), frame, dpr);
                clock.runUntilIdle();
                begin(page);
                clock.runUntilIdle();
            }
            state.ResumeTiming();
        }
        clock.advance(16ms);
        const auto start = std::chrono::steady_clock::now();
        vesk::bench::renderFrame(window.get(), frame, dpr);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame.constBits());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
}

void BM_PracticeStartCrossFade(benchmark::State& state) {
    int shown = 0;
    frames(
        state,
        [&shown](QWidget* window) {
            shown = 0;
            return new vesk::SetupTryDictatingPage({vesk::PracticeApp::messages, 0.5, nullptr, {}}, window);
        },
        [&shown](QWidget*) { return ++shown > int(vesk::SetupTryDictatingPage::kStartFade / 16ms); },
        [](QWidget* page) { static_cast<vesk::SetupTryDictatingPage*>(page)->start(); });
}
BENCHMARK(BM_PracticeStartCrossFade)->Arg(1)->Arg(2)->Iterations(320)->Unit(benchmark::kMillisecond);

void BM_SpeedCountUp(benchmark::State& state) {
    auto stats = std::make_shared<vesk::SetupStats>(vesk::SetupStats{90, std::chrono::minutes(1)});
    frames(
        state,
        [stats](QWidget* window) { return new vesk::SetupSpeedPage({5 / 6.0, stats, {}}, window); },
        [](QWidget* page) { return static_cast<vesk::SetupSpeedPage*>(page)->reveal() >= 1; });
}
BENCHMARK(BM_SpeedCountUp)->Arg(1)->Arg(2)->Iterations(360)->Unit(benchmark::kMillisecond);

// The reference: the speed page at rest, its count-up over, every frame the same.
void BM_SpeedAtRest(benchmark::State& state) {
    auto stats = std::make_shared<vesk::SetupStats>(vesk::SetupStats{90, std::chrono::minutes(1)});
    frames(
        state,
        [stats](QWidget* window) {
            auto* page = new vesk::SetupSpeedPage({5 / 6.0, stats, {}}, window);
            vesk::engine::FakeScheduler& clock = static_cast<vesk::engine::FakeScheduler&>(vesk::engine::Scheduler::instance());
            clock.advance(vesk::SetupSpeedPage::kReveal + 100ms);
            return page;
        },
        [](QWidget*) { return false; });
}
BENCHMARK(BM_SpeedAtRest)->Arg(1)->Arg(2)->Iterations(120)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    (void)vesk::engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
    return vesk::bench::runBenchmarks(argc, argv);
}
