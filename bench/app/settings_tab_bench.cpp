// The Settings tab in a 1120 x 760 window: switching General <-> Account to its first painted
// frame (the goal: under 150 ms), and a frame of each page as it stands (p99 under 16 ms), each
// painted at pixel ratio 1 and 2 (the last argument; VESK_BENCH_RATIO=2 makes the window's own
// ratio 2). A profile in the session, no backend.
#include "app/config/theme/vesk_theme.h"
#include "app/database/app_database.h"
#include "app/view/dashboard/tabs/settings/settings_view.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/update_service.h"
#include "app/view_model/services/native_service.h"
#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "support/host_store_double.h"
#include "await_task.h"
#include "widget_bench_main.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace vesk;

using bench::await;

struct Tab {
    engine::FakeScheduler clock;
    // The host's store, which the profile is kept in.
    engine::BinaryMessenger host{clock}, library{clock};
    engine::MethodChannel storage{host, QStringLiteral("native_storage")};
    test::HostStoreDouble store;
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("settings.sqlite"));
    AppDatabase database{{[p = path] { return p; }, {}}};
    SessionController session{&database};
    TranscriptionController history{[] { return QStringLiteral("bench-user"); }, &database};
    UpdateService updates;
    std::unique_ptr<QWidget> window{new QWidget};
    SettingsView* view = nullptr;

    Tab() {
        host.pairWith(library);
        NativeService::setMessenger(&library);
        store.serve(storage);
        UserModel user;
        user.uid = QStringLiteral("6f1c2a9e-4b7d-4e0a-9c35-2d8e1f7a5b60");
        user.email = QStringLiteral("ada.lovelace@example.test");
        user.name = QStringLiteral("Ada Lovelace");
        user.preferredLanguage = QStringLiteral("de");
        await(session.updateSessionLocally(user));
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(1120, 760);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SettingsServices services;
        services.session = &session;
        services.transcriptions = &history;
        services.updates = &updates;
        view = new SettingsView(services);
        layout->addWidget(view);
        window->show();
        paint();
    }
    ~Tab() {
        window.reset();
        NativeService::setMessenger(nullptr);
    }

    // The frame as the window would paint it next: pending layouts, then the whole window.
    void paint(double ratio = 0) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        bench::renderFrame(window.get(), frame, ratio);
    }
    QImage frame;
};

std::unique_ptr<Tab> shared;
Tab& tab() {
    if (!shared) shared = std::make_unique<Tab>();
    return *shared;
}

// The pixel ratio a benchmark paints at: its last argument times the window's own.
double ratioOf(const benchmark::State& state, int argument) {
    return double(state.range(argument)) * tab().window->devicePixelRatioF();
}

void report(benchmark::State& state, std::vector<double>& ms, double ratio) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["ratio"] = ratio;
}

// A click on the other entry to the first frame of its page.
void BM_SwitchPageToFirstFrame(benchmark::State& state) {
    const double ratio = ratioOf(state, 0);
    // One round first: the process's first text in each style loads its fonts.
    for (int i = 0; i < 2; ++i) {
        tab().view->select(1 - tab().view->selectedIndex());
        tab().paint(ratio);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        tab().view->select(1 - tab().view->selectedIndex());
        tab().paint(ratio);
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    report(state, ms, ratio);
}

// A frame of the page (0 General, 1 Account) with nothing changed.
void BM_PageFrame(benchmark::State& state) {
    const double ratio = ratioOf(state, 1);
    tab().view->select(int(state.range(0)));
    tab().paint(ratio);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        tab().paint(ratio);
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
    }
    report(state, ms, ratio);
}

BENCHMARK(BM_SwitchPageToFirstFrame)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_PageFrame)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return vesk::bench::runWidgetBenchmarks(argc, argv, QStringLiteral(VESK_SOURCE_DIR "/assets/fonts"),
                                            [] { shared.reset(); });
}
