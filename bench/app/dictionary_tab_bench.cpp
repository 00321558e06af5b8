// The dictionary tab with 2,000 entries: one keystroke in its search field, through the
// controller's filter and the tiles' new order, to the whole window's frame rendered into an
// image (offscreen, a repaint may paint nothing). The "FrameOnly" runs paint the same tab without
// a keystroke, as the reference. The pixel ratio is the process's: VESK_BENCH_RATIO=2 runs at 2.
#include "app/config/theme/vesk_theme.h"
#include "app/database/app_database.h"
#include "app/repositories/dictionary_repository.h"
#include "app/view/dashboard/dictionary_view.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "support/widget_events.h"

#include "await_task.h"
#include "dictionary_entries.h"
#include "widget_bench_main.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace vesk;

constexpr int kEntries = 2000;
const QString kUser = QStringLiteral("bench-user");

using bench::await;

QCoro::Task<void> fill(const DictionaryRepository* repository) {
    for (int i = 0; i < kEntries; ++i) {
        auto added =
            repository->addLocal(bench::dictionaryEntry(i, kUser, DateTime::fromSecondsSinceEpoch(1'600'000'000 + i)));
        (void)co_await added;
    }
}

// The tab in a 1120 x 760 window over a controller that loaded the entries; no backend.
struct Tab {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("dictionary.sqlite"));
    AppDatabase database{{[p = path] { return p; }, {}}};
    DictionaryRepository repository{[]() -> SupabaseClient& { throw std::runtime_error("no backend here"); },
                                    database};
    DictionaryController controller{repository};
    std::unique_ptr<QWidget> window{new QWidget};
    DictionaryView* view = nullptr;

    Tab() {
        await(fill(&repository));
        await(controller.loadEntries(kUser));
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(1120, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new DictionaryView(&controller, nullptr);
        layout->addWidget(view);
        window->show();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    // The frame as the window would paint it next: pending layouts, then the whole window.
    void paint() {
        QCoreApplication::processEvents();
        bench::renderFrame(window.get(), frame);
    }
    QImage frame;
};

std::unique_ptr<Tab> shared;
Tab& tab() {
    if (!shared) shared = std::make_unique<Tab>();
    return *shared;
}

// Types, then erases, a run of characters that narrows and widens the list.
void keystroke(int i) {
    static const QString run = QStringLiteral("term1");
    QLineEdit* field = tab().view->searchField();
    const int step = i % (2 * run.size());
    if (step < run.size()) {
        const QChar c = run[step];
        test::key(field, c.isLetter() ? c.toUpper().unicode() : c.unicode(), Qt::NoModifier, QString(c));
    } else {
        test::key(field, Qt::Key_Backspace);
    }
}

void run(benchmark::State& state, bool typing) {
    tab().view->searchField()->setFocus();
    tab().paint();
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (typing) keystroke(i++);
        tab().paint();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["built"] = double(tab().view->tiles().size());
    state.counters["ratio"] = tab().window->devicePixelRatioF();
}

void BM_KeystrokeToFrame(benchmark::State& state) { run(state, true); }
void BM_FrameOnly(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_KeystrokeToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FrameOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return vesk::bench::runWidgetBenchmarks(argc, argv, QStringLiteral(VESK_SOURCE_DIR "/assets/fonts"),
                                            [] { shared.reset(); });
}
