// The dashboard in the root view of a 1120 x 760 window, signed in to the real service, with a
// history of 1,000 rows and a dictionary of 500 entries: frames of the tab cross-fade between
// Home and Dictionary (the goal: p99 under 16 ms), pushing "dashboard_view" to its first frame
// and a tab switch to its first frame (under 150 ms), and, with the window hidden, what a
// cross-fade paints (nothing) and how many listen to the ticker meanwhile. A cross-fade frame is
// what the window paints into its backing store after the pending events; VESK_BENCH_RATIO=2
// runs at pixel ratio 2.
#include "app/auth/auth_test_harness.h"

#include "app/config/components/vesk_motion.h"
#include "app/config/routes/routes.h"
#include "app/database/app_database.h"
#include "app/database/transcriptions_table.h"
#include "app/main.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/dictionary_repository.h"
#include "app/view/dashboard/dashboard_view.h"
#include "app/view/dashboard/home_view.h"
#include "app/view/dashboard/vocabulary_tab.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/navigator.h"
#include "engine/ticker.h"
#include "support/standard_folders.h"
#include "dictionary_entries.h"
#include "widget_bench_main.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace vesk;
using namespace std::chrono_literals;

constexpr int kHistoryRows = 1000;
constexpr int kDictionaryEntries = 500;

QCoro::Task<void> finished(QFuture<void> job) { co_await job; }

// Counts the paint events any widget of the process receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Notes when the window's next update request has been handled, that is when its frame was
// painted and flushed.
class FrameClock : public QObject {
public:
    explicit FrameClock(QWidget* window) : _window(window) { window->installEventFilter(this); }
    [[nodiscard]] bool painted() const { return _painted; }
    [[nodiscard]] std::chrono::steady_clock::time_point paintedAt() const { return _paintedAt; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _window || event->type() != QEvent::UpdateRequest || _painted) return false;
        _window->removeEventFilter(this);
        QCoreApplication::sendEvent(_window, event);
        _paintedAt = std::chrono::steady_clock::now();
        _painted = true;
        return true;
    }

private:
    QWidget* _window;
    bool _painted = false;
    std::chrono::steady_clock::time_point _paintedAt;
};

// The library as the tests start it (host store and backend client over the real service).
struct Dashboard : test::LibraryFixture {
    using test::LibraryFixture::scheduler;
    std::unique_ptr<MyApp> root;
    QString uid;
    QImage frame;

    Dashboard() {
        // The service as the tests start it; it stays up for the process's life.
        vesk::testing::BackendOptions options;
        options.args = {"--autoconfirm", "--rate-limit", "100000", "--site-url", test::kSiteUrl};
        (void)vesk::testing::BackendEnvironment::shared(options);
        startLibrary();
        const AuthResponse r = test::finish(SupabaseService::instance().authService().createAccountWithEmail(
            QStringLiteral("Bench"), test::uniqueEmail("bench"), QStringLiteral("correct horse 1")));
        if (!r.session || !r.user) throw std::runtime_error("no account from the service");
        uid = r.user->id();
        seedHistory();
        seedDictionary();
        root = std::make_unique<MyApp>(nullptr);
        root->resize(1120, 760);
        root->show();
        if (!test::settleUntil([&] { return root->sessionController()->isLoaded(); }))
            throw std::runtime_error("the session did not load");
        push();
        if (!settle([&] { return dashboard() && dashboard()->isDictationConnected(); }))
            throw std::runtime_error("the dashboard did not mount");
        // The dictionary is loaded from the first visit of its tab on; the tab builds only the
        // tiles in view.
        select(DashboardView::dictionary);
        if (!settle([&] {
                auto* list = qobject_cast<VocabularyTab*>(dashboard()->tab(DashboardView::dictionary));
                const auto& entries = root->dictionaryController()->entries();
                return entries.status == Status::completed && entries.data
                       && entries.data->size() == std::size_t(kDictionaryEntries) && list && !list->tiles().empty();
            }))
            throw std::runtime_error("the dictionary did not load");
        select(DashboardView::home);
    }
    ~Dashboard() override { root.reset(); }
    void TestBody() override {}

    void seedHistory() {
        const QString user = uid;
        const qint64 now = scheduler.wallClockMs() / 1000;
        // Ten minutes apart: a week of day groups.
        test::finish(finished(AppDatabase::instance().transaction<void>([user, now](DatabaseConnection& c) {
            for (int i = 0; i < kHistoryRows; ++i)
                c.insert(TranscriptionsCompanion::insert(
                    QStringLiteral("bench-row-%1").arg(i), 4 + i % 30,
                    QStringLiteral("Dictated note number %1, about the quarterly plan and the next steps").arg(i),
                    user, DateTime::fromSecondsSinceEpoch(now - 600 * i), std::optional<QString>()));
        })));
    }
    void seedDictionary() {
        const DictionaryRepository repository(SupabaseService::clientAccessor(), AppDatabase::instance());
        for (int i = 0; i < kDictionaryEntries; ++i) {
            DictionaryModel entry =
                bench::dictionaryEntry(i, uid, DateTime::fromSecondsSinceEpoch(scheduler.wallClockMs() / 1000 - i));
            entry.docId = test::finish(repository.addLocal(entry));
            test::finish(repository.saveToCloud(entry));
        }
    }

    template <class F>
    bool settle(F done) {
        return test::settleUntil([&] {
            scheduler.runUntilIdle();
            return done();
        });
    }

    // The bench runs outside any event loop, where a page's deferred deletion would wait for
    // good (and every replaced dashboard would stay, listening to the controllers); the
    // program's loop deletes a replaced page on its next turn.
    static void deleteReplacedPages() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The milliseconds from `work` to the end of the window's next frame, the events before it
    // handled as the program's loop would: what is due on the scheduler, posted events, then the
    // window's update request, which paints and flushes it.
    template <class F>
    double toFirstFrame(F work) {
        FrameClock clock(root.get());
        const auto started = std::chrono::steady_clock::now();
        work();
        while (!clock.painted() && std::chrono::steady_clock::now() - started < 10s) {
            scheduler.runUntilIdle();
            QCoreApplication::processEvents();
            deleteReplacedPages();
        }
        return std::chrono::duration<double, std::milli>(clock.paintedAt() - started).count();
    }

    [[nodiscard]] DashboardView* dashboard() const {
        const engine::Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<DashboardView*>(route->page()) : nullptr;
    }
    void push() {
        root->navigator()->pushReplacement(
            Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::dashboardView), {}}));
    }
    // A tab chosen, its cross-fade run to the end.
    void select(int index) {
        dashboard()->select(index);
        scheduler.advance(FadeIndexedStack::kDuration + engine::AnimationTicker::kFrameInterval);
        paint();
    }

    // The frame as the window would paint it next: what is due now, pending layouts, then the
    // whole window.
    void paint() {
        scheduler.runUntilIdle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        deleteReplacedPages();
        renderWhole();
    }
    // The window's next frame as the program's loop paints it: what is due now, posted events,
    // then its update request, which paints what changed into the backing store and flushes it.
    void windowFrame() {
        FrameClock clock(root.get());
        for (int i = 0; i < 3 && !clock.painted(); ++i) {
            scheduler.runUntilIdle();
            QCoreApplication::processEvents();
        }
        deleteReplacedPages();
    }
    // The whole window rendered into an image.
    void renderWhole() {
        const double ratio = root->devicePixelRatioF();
        if (frame.size() != root->size() * ratio) {
            frame = QImage(root->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(ratio);
        }
        frame.fill(QColor(236, 236, 241));
        root->render(&frame, {}, {}, QWidget::DrawChildren);
    }
};

std::unique_ptr<Dashboard> shared;
Dashboard& dash() {
    if (!shared) shared = std::make_unique<Dashboard>();
    return *shared;
}

int other(int index) { return index == DashboardView::home ? DashboardView::dictionary : DashboardView::home; }

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["ratio"] = dash().root->devicePixelRatioF();
}

template <class F>
double timed(F work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

// One frame of a Home <-> Dictionary cross-fade: the ticker's step and the window's frame as it
// paints it. A new fade starts, untimed, whenever the last one has ended. with_render_p99_ms: each
// frame with the whole window rendered into an image as well, as earlier versions measured it.
void BM_CrossFadeFrame(benchmark::State& state) {
    Dashboard& d = dash();
    FadeIndexedStack* stack = d.dashboard()->tabStack();
    std::vector<double> ms, withRender;
    for (auto _ : state) {
        if (stack->progress() >= 1) {
            d.dashboard()->select(other(d.dashboard()->selectedIndex()));
            d.paint();
        }
        const double elapsed = timed([&] {
            d.scheduler.advance(engine::AnimationTicker::kFrameInterval);
            d.windowFrame();
        });
        withRender.push_back(elapsed + timed([&] { d.renderWhole(); }));
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    report(state, ms);
    std::sort(withRender.begin(), withRender.end());
    state.counters["with_render_p99_ms"] = withRender[std::min(withRender.size() - 1, withRender.size() * 99 / 100)];
    d.select(DashboardView::home);
}

// A tap on the other tab to the first frame of its fade.
void BM_SwitchTabToFirstFrame(benchmark::State& state) {
    Dashboard& d = dash();
    std::vector<double> ms;
    for (auto _ : state) {
        const int next = other(d.dashboard()->selectedIndex());
        const double elapsed = d.toFirstFrame([&] { d.dashboard()->select(next); });
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
        d.select(next);
    }
    report(state, ms);
    d.select(DashboardView::home);
}

// "dashboard_view" pushed in place of the one shown, to its first frame (the tabs are built at
// its first show). Then, also from the push: until it mounted and Home shows the history's first
// page (history_ms), the work its first frame sets off.
void BM_PushDashboardToFirstFrame(benchmark::State& state) {
    Dashboard& d = dash();
    std::vector<double> ms, history;
    for (auto _ : state) {
        const auto pushed = std::chrono::steady_clock::now();
        const double elapsed = d.toFirstFrame([&] { d.push(); });
        if (d.dashboard() == nullptr || d.dashboard()->tabStack() == nullptr) {
            state.SkipWithError("the pushed dashboard was not built by its first frame");
            break;
        }
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
        auto* home = qobject_cast<HomeView*>(d.dashboard()->tab(DashboardView::home));
        (void)d.settle([&] {
            return d.dashboard()->isDictationConnected() && home && !home->showsSkeleton() && !home->days().empty();
        });
        history.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushed).count());
        d.paint();
    }
    if (ms.empty()) return;
    report(state, ms);
    std::sort(history.begin(), history.end());
    state.counters["history_ms_p50"] = history[history.size() / 2];
}

// With the window hidden, a whole cross-fade and a second after it: the paint events any widget
// received, and the ticker's listeners mid-fade and after.
void BM_HiddenWindowCrossFade(benchmark::State& state) {
    Dashboard& d = dash();
    d.root->hide();
    QCoreApplication::processEvents();
    int paints = 0, listenersMidFade = 0, listenersAfter = 0;
    for (auto _ : state) {
        PaintCounter counter;
        d.dashboard()->select(other(d.dashboard()->selectedIndex()));
        d.scheduler.advance(FadeIndexedStack::kDuration / 2);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        listenersMidFade = engine::AnimationTicker::instance().listenerCount();
        d.scheduler.advance(1s);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        listenersAfter = engine::AnimationTicker::instance().listenerCount();
        paints = counter.paints;
    }
    state.counters["paints"] = paints;
    state.counters["ticker_listeners_mid_fade"] = listenersMidFade;
    state.counters["ticker_listeners_after"] = listenersAfter;
    d.root->show();
    d.select(DashboardView::home);
}

BENCHMARK(BM_CrossFadeFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SwitchTabToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PushDashboardToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HiddenWindowCrossFade)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The service's binary and schema, and what the library reads at start, as the tests have them.
    if (qEnvironmentVariableIsEmpty("VESK_SOURCE_DIR")) qputenv("VESK_SOURCE_DIR", VESK_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("VESK_BINARY_DIR")) qputenv("VESK_BINARY_DIR", VESK_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("VESK_STORAGE_KEY")) qputenv("VESK_STORAGE_KEY", "0123456789abcdefghijklmnopqrstuv");
    qputenv("VESK_REDUCE_MOTION", "0");
    QTemporaryDir folders;
    if (!folders.isValid()) return 1;
    vesk::test::useStandardFoldersIn(folders.path());
    QCoreApplication::setApplicationName(QStringLiteral("veskvoice"));
    return vesk::bench::runWidgetBenchmarks(argc, argv, QStringLiteral(VESK_SOURCE_DIR "/assets/fonts"), [] {
        shared.reset();
    });
}
