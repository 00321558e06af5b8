// The pill's window on a real X server with a window manager (Xvfb and openbox): it never
// takes the focus from the window that had it, stays above, sits at the bottom centre, and
// takes clicks on the drawn pill and its card only; every other click reaches the window
// below. Clicks are real pointer events (XTest); the pill's timers run on the fake clock.
#include "host/dictation/overlay_test_support.h"

#include "host/pill/pill_hud_view.h"
#include "host/pill/pill_window.h"
#include "platform/x11/x11_platform.h"
#include "support/drain_events.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

// Xlib comes last: its macros clash with Qt's names.
#include "support/x_pointer.h"
#include "support/x_window_properties.h"

#include <X11/Xutil.h>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;

namespace {

using test::waitFor;

using test::activeWindow;
using test::qtDisplay;
using test::windowProperty;
using test::xAtom;

QPoint rootPosition(Window window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(qtDisplay(), window, DefaultRootWindow(qtDisplay()), 0, 0, &x, &y, &child);
    return {x, y};
}

// A window under the pill that counts the clicks that reach it.
class Backdrop final : public QWidget {
public:
    Backdrop() {
        setWindowTitle(QStringLiteral("Backdrop"));
        setGeometry(0, 500, 1920, 580);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PillX11Test : public ::testing::Test {
protected:
    PillX11Test() {
        host.pairWith(library);
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        host::DictationOverlayServices services;
        services.scheduler = &clock;
        services.permissions = &permissions;
        const auto user = [] { return std::optional(nlohmann::ordered_json{{"provider", "google"}}); };
        services.cachedUser = user;
        services.recording = std::make_unique<host::DictationRecording>(
            clock, permissions, user, std::make_unique<platform::media::FileFedRecorder>(clock),
            dir.filePath(QStringLiteral("veskvoice_recording.m4a")));
        services.paste = std::make_unique<host::DictationPaste>(clock, permissions, desktop.workspace(),
                                                                desktop.pasteboard(), desktop.pasteKeystroke());
        services.errorSound = std::make_unique<host::ErrorSound>(nullptr, [] {});
        services.createPanel = [this](host::DictationOverlayController& c) -> std::unique_ptr<host::PillPanel> {
            auto created = std::make_unique<host::PillWindow>(
                c, host::PillWindow::Desktop{windows, desktop.appearance(),
                                             test::sourceAssetDir() + QStringLiteral("/icons"), clock, levels,
                                             &ticker});
            pill = created.get();
            return created;
        };
        controller = std::make_unique<host::DictationOverlayController>(std::move(services));
        QObject::connect(controller.get(), &host::DictationOverlayController::openLink, [](const QString&) {});
    }

    // The pill installed and on screen, above a focused window that had the focus first.
    void start(QWidget& focused) {
        pointer.moveTo(QPoint(5, 5)); // away from where the pill will be
        focused.show();
        ASSERT_TRUE(waitFor([&] { return focused.windowHandle() && focused.windowHandle()->isExposed(); }));
        windows.raiseAndFocus(&focused);
        ASSERT_TRUE(waitFor([&] { return activeWindow() == focused.winId() && QApplication::focusWindow(); }));
        controller->initialize(host);
        peer.flush();
        ASSERT_NE(pill, nullptr);
        ASSERT_TRUE(waitFor([&] { return pill->windowHandle() && pill->windowHandle()->isExposed(); }));
        settle();
    }
    // The fake clock on, with the X server's events delivered in between.
    void settle(std::chrono::milliseconds by = 1s) {
        for (auto t = 0ms; t < by; t += 50ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(50ms);
            peer.flush();
        }
        XSync(qtDisplay(), False);
        test::drainEvents();
    }
    QPoint onScreen(QPointF inView) { return pill->mapToGlobal(inView.toPoint()); }
    QPoint pillCentre() { return onScreen(pill->view().surfaceRect().center()); }
    host::StatusHUDModel& model() { return controller->hudModel(); }

    engine::FakeScheduler clock;
    engine::AnimationTicker ticker{&clock};
    host::WindowLevels levels;
    QTemporaryDir dir;
    engine::BinaryMessenger host{clock};
    engine::BinaryMessenger library{clock};
    test::LibraryPeer peer{library, [this] { test::drainEvents(&clock); }};
    // The headless desktop but for the windows: the pill's own are real.
    platform::HeadlessPlatform desktop;
    platform::HeadlessPermissions& permissions = desktop.permissions();
    platform::X11WindowSystem windows;
    host::PillWindow* pill = nullptr;
    std::unique_ptr<host::DictationOverlayController> controller;
    test::XPointer pointer;
};

} // namespace

TEST_F(PillX11Test, NeverTakesTheFocusFromTheWindowThatHadIt) {
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("Editor"));
    editor.setGeometry(100, 100, 400, 300);
    start(editor);
    const Window had = editor.winId();

    // What the window manager is told: no input, no focus offer, on top, everywhere.
    XWMHints* hints = XGetWMHints(qtDisplay(), pill->winId());
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);
    EXPECT_FALSE(windowProperty(pill->winId(), "WM_PROTOCOLS").contains(xAtom("WM_TAKE_FOCUS")));
    for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_TRUE(test::hasWindowState(pill->winId(), wanted)) << wanted;
    EXPECT_EQ(windowProperty(pill->winId(), "_NET_WM_DESKTOP"), QList<unsigned long>{0xFFFFFFFFul})
        << "on every desktop";
    EXPECT_EQ(activeWindow(), had) << "showing the pill";

    // At the bottom centre of the screen: the surface's bottom 8 points above the screen's.
    EXPECT_EQ(rootPosition(pill->winId()), QPoint(960 - 240, 1080 - 8 + 16 - 300));

    // Clicked, turned into a notice and clicked again: the editor keeps the focus.
    pointer.click(pillCentre());
    ASSERT_TRUE(waitFor([&] { return model().isHovering(); })) << "the click reached the pill";
    settle();
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r1"}});
    settle();
    ASSERT_EQ(pill->view().content().kind, host::PillContentKind::NoticeCard);
    pointer.click(onScreen(pill->view().surfaceRect().topLeft() + QPointF(60, 20))); // on the title
    settle();
    EXPECT_EQ(model().state(), host::StatusHUDState::Notice);
    pointer.moveTo(QPoint(50, 50));
    settle();
    EXPECT_EQ(activeWindow(), had);
    EXPECT_EQ(QApplication::focusWindow(), editor.windowHandle());
    EXPECT_FALSE(pill->isActiveWindow());
}

TEST_F(PillX11Test, ClicksReachThePillAndItsCardOnlyAndPassEverywhereElse) {
    Backdrop below;
    start(below);
    const auto reachesBelow = [&](QPoint at) {
        const int before = below.presses;
        pointer.click(at);
        return waitFor([&] { return below.presses > before; }, 2000);
    };

    const QPoint panelCorner = onScreen(QPointF(30, 30));
    EXPECT_TRUE(reachesBelow(panelCorner)) << "the panel's empty room lets clicks through";

    pointer.click(pillCentre());
    ASSERT_TRUE(waitFor([&] { return model().isHovering(); })) << "inside the pill";
    settle();
    const QRectF card = pill->view().surfaceRect();
    ASSERT_EQ(card.width(), 272);
    const int before = below.presses;
    pointer.click(onScreen(card.topLeft() + QPointF(30, 12)));
    settle();
    EXPECT_EQ(below.presses, before) << "inside the card";
    EXPECT_TRUE(model().isHovering());
    EXPECT_TRUE(reachesBelow(onScreen(card.topLeft() - QPointF(20, 20)))) << "outside the card";

    (void)peer.call("showRecording");
    settle();
    EXPECT_TRUE(reachesBelow(pillCentre())) << "a recording pill lets clicks through";
}
