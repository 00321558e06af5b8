// The Home tab over a history of 10,000 rows (eight a day), no backend: scrolling in 100 px steps
// from the top, each step through the column's new rows to the frame painted into the window's
// backing store, with the pages loading as the end comes near; the time a page's arrival takes
// the tab (new groups and the column laid out again); and the idle tab (the empty history's
// pressing key and the rotating tips) as a share of one core. VESK_BENCH_RATIO=2 runs at ratio 2.
#include "app/config/theme/vesk_theme.h"
#include "app/database/app_database.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/view/dashboard/home_view.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"

#include "await_task.h"
#include "widget_bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTask>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace vesk;

constexpr int kRows = 10000;
const QString kUser = QStringLiteral("bench-user");

using bench::await;

QCoro::Task<void> fill(const LocalTranscriptionRepository* repository, int rows) {
    const DateTime newest = DateTime::now();
    for (int i = 0; i < rows; ++i) {
        TranscriptionModel m;
        m.userId = kUser;
        m.timestamp = newest.addMicroseconds(-std::int64_t(i) * 3 * 3600 * 1'000'000);
        m.durationSeconds = 5 + i % 40;
        m.transcribedText = i % 3 == 0 ? QStringLiteral("A longer dictation number %1 that needs a second line at the "
                                                        "tab's width and sometimes a third one, so that its See more "
                                                        "link shows as it would for a real paragraph of speech.")
                                             .arg(i)
                                       : QStringLiteral("Short note %1.").arg(i);
        auto added = repository->add(m);
        (void)co_await added;
    }
}

double percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

// The tab in a 1120 x 760 window over a controller of the database's rows.
struct Tab {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("history.sqlite"));
    AppDatabase database{{[p = path] { return p; }, {}}};
    LocalTranscriptionRepository repository{database};
    TranscriptionController controller{[] { return kUser; }, &database};
    std::unique_ptr<QWidget> window{new QWidget};
    HomeView* view = nullptr;
    std::vector<double> pageMs;
    std::vector<int> pageRows; // history rows built by a page
    QElapsedTimer pageClock;
    int rowsBefore = 0;

    // The history's rows that have widgets now.
    [[nodiscard]] int builtRows() const {
        int n = 0;
        for (HistoryDayGroup* group : view->builtGroups()) n += int(group->rows().size());
        return n;
    }

    explicit Tab(int rows) {
        await(fill(&repository, rows));
        // Around the tab's own handler of each change: the time a page costs the tab.
        QObject::connect(&controller, &engine::ChangeNotifier::changed, [this] {
            pageClock.start();
            rowsBefore = view ? builtRows() : 0;
        });
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(1120, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HomeView(HomeView::Deps{nullptr, &controller, nullptr, nullptr,
                                           LearningLinks{QStringLiteral("https://vesk.test"), QString()}});
        layout->addWidget(view);
        QObject::connect(&controller, &engine::ChangeNotifier::changed, view, [this] {
            if (controller.transcriptions().status != Status::completed) return;
            view->column()->layoutNow();
            pageMs.push_back(double(pageClock.nsecsElapsed()) / 1e6);
            pageRows.push_back(builtRows() - rowsBefore);
        });
        window->show();
        while (controller.transcriptions().status != Status::completed) paint();
    }
    void paint() {
        QCoreApplication::processEvents();
        window->repaint();
    }
};

void BM_ScrollStep(benchmark::State& state) {
    Tab tab(kRows);
    PinnedScrollColumn* column = tab.view->column();
    std::vector<double> ms;
    std::size_t built = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (column->offset() >= column->maxOffset() && !tab.controller.hasMore()) column->setOffset(0);
        else column->setOffset(column->offset() + 100);
        tab.paint();
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        built = std::max(built, column->builtRows().size());
        rows = std::max(rows, tab.builtRows());
        state.SetIterationTime(elapsed / 1000);
    }
    state.counters["p50_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
    state.counters["max_built"] = double(built);
    state.counters["max_rows"] = double(rows);
    state.counters["page_rows_max"] =
        tab.pageRows.empty() ? 0 : double(*std::max_element(tab.pageRows.begin(), tab.pageRows.end()));
    state.counters["rows_loaded"] = double(tab.controller.transcriptions().data->size());
    state.counters["page_p99_ms"] = percentile(tab.pageMs, 99);
    state.counters["page_max_ms"] = tab.pageMs.empty() ? 0 : *std::max_element(tab.pageMs.begin(), tab.pageMs.end());
    state.counters["ratio"] = tab.window->devicePixelRatioF();
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The empty tab shown and left alone: its key presses itself and the tips turn, on the real clock.
void BM_IdleTab(benchmark::State& state) {
    Tab tab(0);
    for (auto _ : state) {
        const double cpu = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100 * (cpuSeconds() - cpu) / seconds;
    }
}

BENCHMARK(BM_ScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3000);
BENCHMARK(BM_IdleTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return vesk::bench::runWidgetBenchmarks(argc, argv, QStringLiteral(VESK_SOURCE_DIR "/assets/fonts"), [] {});
}
