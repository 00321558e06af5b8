// One frame of the sign-in marketing panel while the showcase runs (a window sliding in, text
// being typed, the pill's bars, the dock's highlight), at pixel ratio 1 and 2, on the fake
// clock: each iteration moves 16 ms on and paints the panel at its sign-in size. Reports the
// frames' p99 and mean in milliseconds; the budget is one 60 Hz frame (16 ms). Also counts the ticker's
// listeners while the panel is hidden (must be 0: no frames). Then the same for the frames of
// the slides' switches.
#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"
#include "engine/ticker.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

using vesk::AuthMarketingPanel;

// The panel at its sign-in size on the fake clock, painted whole into an image of the pixel ratio.
struct PanelFrames {
    vesk::engine::FakeScheduler clock;
    AuthMarketingPanel panel;
    QImage frame;
    std::vector<double> ms;

    explicit PanelFrames(double dpr) : frame(QSize(648 * int(dpr), 704 * int(dpr)), QImage::Format_ARGB32_Premultiplied) {
        frame.setDevicePixelRatio(dpr);
        panel.resize(648, 704);
        panel.show();
    }
    void paint() {
        const auto start = std::chrono::steady_clock::now();
        frame.fill(Qt::white);
        panel.render(&frame);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame.constBits());
    }
    void report(benchmark::State& state) {
        double total = 0;
        for (const double m : ms) total += m;
        std::sort(ms.begin(), ms.end());
        state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
        state.counters["mean_ms"] = ms.empty() ? 0 : total / double(ms.size());
    }
};

void BM_MarketingFrameMidCarousel(benchmark::State& state) {
    PanelFrames frames(double(state.range(0)));
    frames.clock.advance(8000ms + 600ms); // the showcase, its first window entering
    for (auto _ : state) {
        frames.clock.advance(16ms);
        frames.paint();
    }
    frames.report(state);
    frames.panel.hide();
    state.counters["listeners_hidden"] = vesk::engine::AnimationTicker::instance().listenerCount();
}
BENCHMARK(BM_MarketingFrameMidCarousel)->Arg(1)->Arg(2)->Iterations(600)->Unit(benchmark::kMillisecond);

// The frames of the slides' switches (520 ms each, both ways in turn), where both slides fade.
void BM_MarketingFrameDuringSwitch(benchmark::State& state) {
    PanelFrames frames(double(state.range(0)));
    std::chrono::milliseconds at{0};
    std::chrono::milliseconds switchAt = AuthMarketingPanel::kSpeakSlide;
    bool toShowcase = true;
    for (auto _ : state) {
        auto next = at + 16ms;
        if (next >= switchAt + AuthMarketingPanel::kSwitch) { // on to the next switch
            switchAt += toShowcase ? AuthMarketingPanel::kShowcaseSlide : AuthMarketingPanel::kSpeakSlide;
            toShowcase = !toShowcase;
        }
        if (next < switchAt) next = switchAt + 8ms;
        frames.clock.advance(next - at);
        at = next;
        frames.paint();
    }
    frames.report(state);
}
BENCHMARK(BM_MarketingFrameDuringSwitch)->Arg(1)->Arg(2)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    (void)vesk::engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
    return vesk::bench::runBenchmarks(argc, argv);
}
