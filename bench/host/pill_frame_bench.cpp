// What one frame of the pill costs: the recording pill while its level bars move (the glass
// drawn from its cache), the same frame when nothing is cached yet (the first frame of a
// size), and a hover card. The reference fills the same window with one rounded rectangle,
// so the ratios say how many plain fills a frame is worth.
#include "engine/blur.h"
#include "engine/fake_scheduler.h"
#include "engine/picture_cache.h"
#include "engine/ticker.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/pill/mic_level_model.h"
#include "host/pill/pill_hud_view.h"
#include "host/pill/status_hud_model.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

namespace {

using namespace std::chrono_literals;

// Time is a fake clock that moves only when advanced, so a frame's content does not depend on how
// fast the benchmark runs. The view is given the models, clock and ticker declared above it, and
// being declared after them it is destroyed first.
struct Pill {
    vesk::engine::FakeScheduler clock;
    vesk::engine::AnimationTicker ticker{&clock};
    vesk::host::StatusHUDModel model;
    vesk::host::MicLevelModel mic;
    std::unique_ptr<vesk::host::PillHUDView> view;
    QImage frame{vesk::host::DictationOverlayController::panelSize, QImage::Format_ARGB32_Premultiplied};

    // The state is set before the view exists, so the view is built on it. Idle work and one
    // second of fake time then pass before the first measured frame.
    explicit Pill(const std::function<void(vesk::host::StatusHUDModel&)>& set) {
        set(model);
        view = std::make_unique<vesk::host::PillHUDView>(
            model, mic, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"), clock, &ticker);
        view->resize(vesk::host::DictationOverlayController::panelSize);
        clock.runUntilIdle();
        clock.advance(1s);
    }
    void paint() {
        // Painting blends over what is there, so without this translucent pixels would build up
        // from frame to frame. The reference clears its image too, which keeps the ratio fair.
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        view->paintView(p);
    }
};

void recording(vesk::host::StatusHUDModel& m) { m.setState(vesk::host::StatusHUDState::Recording); }

void hover(vesk::host::StatusHUDModel& m) {
    m.setIsSignedIn(true);
    m.setHotkeyLabel(QStringLiteral("Ctrl Right"));
    m.setTotalWords(12345);
    m.setCanPasteLast(true);
    m.setIsHovering(true);
}

void BM_ReferenceRoundedFill(benchmark::State& state) {
    QImage frame(vesk::host::DictationOverlayController::panelSize, QImage::Format_ARGB32_Premultiplied);
    QPainterPath capsule;
    // The radius is half the height of 28, so the ends are half circles. The path is built once,
    // leaving only the clear, the painter and the fill in the loop.
    capsule.addRoundedRect(QRectF(194, 256, 92, 28), 14, 14);
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(capsule, QColor(240, 244, 248, 220));
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ReferenceRoundedFill);

void BM_RecordingFrame(benchmark::State& state) {
    Pill pill(recording);
    double level = 0;
    for (auto _ : state) {
        // The level runs 0.2, 0.4, 0.6, 0.8, 1.0 and then drops to 0.1, because 1.0 is above 0.9.
        // No two frames in a row get the same level.
        pill.mic.push(level = level > 0.9 ? 0.1 : level + 0.2);
        pill.clock.advance(16ms);
        pill.paint();
        benchmark::DoNotOptimize(pill.frame.constBits());
    }
}
BENCHMARK(BM_RecordingFrame);

void BM_RecordingFrameUncached(benchmark::State& state) {
    Pill pill(recording);
    for (auto _ : state) {
        // Both caches are emptied inside the timed loop, so the cost of clearing them is part of
        // the result. The clock and the level stand still here.
        vesk::engine::PictureCache::clear();
        vesk::engine::ShadowPainter::clearCache();
        pill.paint();
        benchmark::DoNotOptimize(pill.frame.constBits());
    }
}
BENCHMARK(BM_RecordingFrameUncached);

// Nothing changes between iterations, so this is the cost of repainting an unchanged card.
void BM_HoverCardFrame(benchmark::State& state) {
    Pill pill(hover);
    for (auto _ : state) {
        pill.paint();
        benchmark::DoNotOptimize(pill.frame.constBits());
    }
}
BENCHMARK(BM_HoverCardFrame);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
