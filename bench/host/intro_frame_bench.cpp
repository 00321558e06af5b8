// What the intro's frames cost at pixel ratio 1 and 2: the opening's mark speaking, the flight
// into the pill, the language list scrolling, and the window's first frame (the backdrop's
// picture blurred). Each frame is the whole view rendered into a picture of the window's size;
// "p99_ms" is the 99th percentile of the frames timed (a fixed count, so that it is one).
// Then the window as it runs on the real clock, shown on the offscreen platform and painted
// through its backing store: its process's CPU time while Get Started waits (the cursor
// blinking), in percent of one core, and after the window closed (with the ticker's listeners
// left, which must be none). VESK_BENCH_RATIO=2 shows it at pixel ratio 2.
#include "engine/fake_scheduler.h"
#include "engine/fonts.h"
#include "engine/ticker.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "host/voice_intro/voice_intro_model.h"
#include "host/voice_intro/voice_intro_view.h"
#include "host/voice_intro/voice_intro_window.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesk::host::VoiceIntroModel;

QImage desktop() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 1080);
    sky.setColorAt(0, QColor(40, 90, 180));
    sky.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(image.rect(), sky);
    return image;
}

struct Intro {
    vesk::engine::FakeScheduler clock;
    VoiceIntroModel model;
    std::unique_ptr<vesk::host::VoiceIntroView> view;
    QImage frame;

    Intro(double ratio, const std::function<void(VoiceIntroModel&)>& set) {
        model.setWallpaper(desktop());
        model.setBackdropVisible(true);
        set(model);
        view = std::make_unique<vesk::host::VoiceIntroView>(
            model, vesk::host::VoiceIntroActions{}, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"));
        view->resize(1120, 760);
        view->show();
        frame = QImage((QSizeF(1120, 760) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        settle();
    }
    void settle() {
        clock.advance(2s);
        QCoreApplication::processEvents();
    }
    void paint() {
        frame.fill(Qt::black);
        view->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    }
};

// One timed frame, apart so that a profiler can be told to count only these
// (valgrind --toggle-collect='*timedFrame*').
[[gnu::noinline]] double timedFrame(Intro& intro) {
    QElapsedTimer timer;
    timer.start();
    intro.paint();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Times each frame after `step` moved the state on.
void frames(benchmark::State& state, const std::function<void(VoiceIntroModel&)>& set,
            const std::function<void(Intro&, int)>& step) {
    Intro intro(double(state.range(0)), set);
    intro.paint(); // the backdrop's picture is made once per run
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        step(intro, i++);
        ms.push_back(timedFrame(intro));
        benchmark::DoNotOptimize(intro.frame.constBits());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) state.counters["p99_ms"] = ms[std::min(ms.size() - 1, size_t(std::ceil(0.99 * double(ms.size()))) - 1)];
}

void opening(VoiceIntroModel& m) {
    vesk::host::MarkState mark;
    mark.visible = true;
    mark.draw = 1;
    m.setMark(mark);
}

void BM_OpeningFrame(benchmark::State& state) {
    frames(state, opening, [](Intro& intro, int i) {
        vesk::host::MarkState mark = intro.model.mark();
        const double t = i * 0.016;
        mark.levels = {0.5 + 0.5 * std::sin(9 * t), 0.5 + 0.5 * std::sin(7 * t + 1), 0.5 + 0.5 * std::sin(8 * t + 2)};
        intro.model.setMark(mark);
    });
}
BENCHMARK(BM_OpeningFrame)->Arg(1)->Arg(2)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_FlightFrame(benchmark::State& state) {
    frames(state, opening, [](Intro& intro, int i) {
        vesk::host::MarkState mark = intro.model.mark();
        mark.flight = double(i % 60) / 60.0;
        intro.model.setMark(mark);
    });
}
BENCHMARK(BM_FlightFrame)->Arg(1)->Arg(2)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_CardScrollFrame(benchmark::State& state) {
    frames(
        state,
        [](VoiceIntroModel& m) {
            QList<vesk::host::IntroLanguage> languages;
            for (int i = 0; i < 100; ++i)
                languages.append({QStringLiteral("l%1").arg(i), QStringLiteral("Language %1").arg(i),
                                  QStringLiteral("Native %1").arg(i), QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA")});
            m.setLanguages(languages);
            m.setSelectedLanguage(QStringLiteral("auto"));
            m.setInput(VoiceIntroModel::Input::Language);
        },
        [](Intro& intro, int i) {
            // A step down every few frames, the list gliding between.
            if (i % 12 == 0) intro.model.setSelectedLanguage(QStringLiteral("l%1").arg((i / 12) % 100));
            intro.clock.advance(16ms);
        });
}
BENCHMARK(BM_CardScrollFrame)->Arg(1)->Arg(2)->Iterations(300)->Unit(benchmark::kMillisecond);

// The window's first frame: the view made and painted, its backdrop's picture blurred.
void BM_FirstFrame(benchmark::State& state) {
    const double ratio = double(state.range(0));
    for (auto _ : state) {
        vesk::engine::FakeScheduler clock;
        VoiceIntroModel model;
        model.setWallpaper(desktop());
        model.setBackdropVisible(true);
        vesk::host::VoiceIntroView view(model, {}, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"));
        view.resize(1120, 760);
        QImage frame((QSizeF(1120, 760) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        view.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_FirstFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The event loop on the real clock for `seconds`: the process's CPU time over it, in percent of
// one core.
double cpuPercentOver(double seconds) {
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return 100 * (cpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
}

// The window over a 1920 × 1080 screen once Get Started is offered: the wordmark typed, its
// cursor blinking, the tagline and the button shown; then finishing and closed as the
// controller closes it.
void BM_WaitingForGetStartedAndClosed(benchmark::State& state) {
    VoiceIntroModel model;
    model.setWallpaper(desktop());
    model.setBackdropVisible(true);
    model.setWordCursor(true);
    model.setTypedWord(4);
    model.setShowTagline(true);
    model.setShowGetStarted(true);
    auto window = std::make_unique<vesk::host::VoiceIntroWindow>(
        model, vesk::host::VoiceIntroActions{}, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/icons"),
        QRect(0, 0, 1920, 1080), QPixmap());
    window->show();
    (void)cpuPercentOver(1.5); // the first frame painted
    for (auto _ : state) state.counters["cpu_percent_waiting"] = cpuPercentOver(6);
    model.setFinishing(true);
    (void)cpuPercentOver(1.2);
    window.reset();
    (void)cpuPercentOver(0.2);
    state.counters["cpu_percent_closed"] = cpuPercentOver(4);
    state.counters["listeners_closed"] = vesk::engine::AnimationTicker::instance().listenerCount();
    state.counters["ratio"] = qApp->devicePixelRatio();
}
BENCHMARK(BM_WaitingForGetStartedAndClosed)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariable("VESK_BENCH_RATIO") == QLatin1String("2")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    (void)vesk::engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
    return vesk::bench::runBenchmarks(argc, argv);
}
