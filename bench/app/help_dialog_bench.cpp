// The help dialog with ten screenshot thumbnails: a frame of the whole open dialog and a frame
// while typing, at pixel ratio 1 and 2 (the goal: p99 under 16 ms), and its first frame from
// nothing (under 150 ms; the thumbnails, 1920 x 1080 PNG files, are read off the UI thread).
// The reference fills the same page with one rounded rectangle.
#include "app/config/components/help_dialog.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/remote/supabase_client.h"
#include "app/view_model/controllers/help/help_controller.h"

#include "engine/async.h"
#include "engine/fake_scheduler.h"
#include "engine/navigator.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/ticker.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

using namespace vesk;

constexpr QSize kPage{640, 780};

struct TenShots : engine::FileDialogs {
    QStringList paths;
    QStringList openFiles(const QString&, const QStringList&) override { return paths; }
    std::optional<QString> saveFile(const QString&, const QString&, const QStringList&) override { return std::nullopt; }
};

const QStringList& screenshots() {
    static QTemporaryDir dir;
    static const QStringList paths = [] {
        QStringList out;
        for (int i = 0; i < 10; ++i) {
            QImage shot(1920, 1080, QImage::Format_RGB32);
            QPainter p(&shot);
            QLinearGradient g(0, 0, 1920, 1080);
            g.setColorAt(0, QColor::fromHsv(i * 36, 160, 230));
            g.setColorAt(1, QColor::fromHsv(i * 36 + 20, 90, 120));
            p.fillRect(shot.rect(), g);
            for (int y = 80; y < 1000; y += 60) p.fillRect(QRect(120, y, 900 + (y * 7) % 600, 24), Qt::white);
            p.end();
            out << dir.filePath(QStringLiteral("shot_%1.png").arg(i));
            shot.save(out.back());
        }
        return out;
    }();
    return paths;
}

// The page with the dialog open over it, entered.
struct Scene {
    engine::FakeScheduler clock;
    std::shared_ptr<TenShots> shots = std::make_shared<TenShots>();
    std::unique_ptr<HelpController> controller;
    std::unique_ptr<QWidget> page{new QWidget};

    Scene() {
        shots->paths = screenshots();
        HelpController::Services s;
        s.client = []() -> SupabaseClient& { throw std::runtime_error("no backend in this benchmark"); };
        s.fileDialogs = shots;
        s.cachedEmail = [] { return QStringLiteral("ada@example.org"); };
        controller = std::make_unique<HelpController>(std::move(s));
        engine::fireAndForget(controller->pickImages(), "bench pick");
        controller->setMessage(QStringLiteral("The pill stays on screen after pasting into a terminal."));
        VeskTheme::lightTheme().applyTo(page.get());
        page->setFixedSize(kPage);
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new engine::Navigator([](const engine::RouteSettings& r) {
            return new engine::Route(r, new QWidget, engine::RouteTransition::Instant);
        });
        layout->addWidget(navigator);
        page->show();
        navigator->pushNamed(QStringLiteral("dashboard_view"));
        engine::fireAndForget(HelpDialog::show(navigator, *controller), "bench dialog");
        clock.advance(VeskDialog::kEnter + engine::AnimationTicker::kFrameInterval);
    }
    ~Scene() { page.reset(); }
    // A real dialog shows its thumbnails once read: the frames measured are those, not ten
    // loading placeholders (the reads deliver on the event loop, which the bench otherwise never runs).
    void waitForThumbnails() {
        QElapsedTimer waited;
        waited.start();
        const auto loading = [this] {
            const auto thumbnails = page->findChildren<AttachmentThumbnail*>();
            return thumbnails.isEmpty()
                   || std::any_of(thumbnails.begin(), thumbnails.end(), [](auto* t) { return t->isLoading(); });
        };
        while (loading()) {
            if (waited.elapsed() > 30000) throw std::runtime_error("the thumbnails were not read");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    void frame(QImage& image) {
        image.fill(Qt::white);
        page->render(&image);
    }
};

QImage canvas(double dpr) {
    QImage image(kPage * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    return image;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_ReferenceRoundedFill(benchmark::State& state) {
    QImage image = canvas(double(state.range(0)));
    QPainterPath card;
    card.addRoundedRect(QRectF(50, 40, 540, 700), 28, 28);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(card, QColor(250, 250, 248));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ReferenceRoundedFill)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A frame of the open dialog, as while the user types.
void BM_HelpDialogFrame(benchmark::State& state) {
    Scene scene;
    scene.waitForThumbnails();
    QImage image = canvas(double(state.range(0)));
    // The picture cache keeps a picture painted a second time: two frames warm it.
    scene.frame(image);
    scene.frame(image);
    std::vector<double> ms;
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        scene.frame(image);
        ms.push_back(t.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(image.constBits());
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_HelpDialogFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A frame while the user types: one more character, and what Qt repaints for it (the field).
void BM_HelpDialogTypingFrame(benchmark::State& state) {
    Scene scene;
    scene.waitForThumbnails();
    QImage image = canvas(double(state.range(0)));
    scene.frame(image);
    scene.frame(image);
    auto* dialog = scene.page->findChild<HelpDialog*>();
    QWidget* field = dialog->messageField();
    const QRegion dirty(QRect(field->mapTo(scene.page.get(), QPoint(-16, -16)), field->size() + QSize(32, 32)));
    std::vector<double> ms;
    QElapsedTimer t;
    QString text = scene.controller->message();
    for (auto _ : state) {
        t.start();
        text += QLatin1Char(text.size() % 7 ? 'a' : ' ');
        scene.controller->setMessage(text);
        scene.page->render(&image, QPoint(), dirty);
        ms.push_back(t.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(image.constBits());
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_HelpDialogTypingFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// From nothing to the first frame: the controller's pick, the dialog, ten thumbnails read, one render.
void BM_HelpDialogFirstFrame(benchmark::State& state) {
    std::vector<double> ms;
    QElapsedTimer t;
    (void)screenshots();
    for (auto _ : state) {
        t.start();
        Scene scene;
        QImage image = canvas(1);
        scene.frame(image);
        ms.push_back(t.nsecsElapsed() / 1e6);

        benchmark::DoNotOptimize(image.constBits());
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_HelpDialogFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
