// A forced intro on a real X server with a window manager (Xvfb and openbox of
// scripts/services): the window over the whole screen with the focus and the pill above it,
// the main window kept back by the 6 s fallback, and the hand-over of a skip. The host's own
// timing runs on the fake clock; the window manager's answers take real time.
#include "engine/fake_scheduler.h"
#include "host/host_application.h"
#include "host/overlay/dictation_overlay_controller.h"
#include "host/overlay/window_levels.h"
#include "platform/single_instance.h"
#include "platform/x11/x11_platform.h"
#include "support/env_guard.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>

#include <optional>

// Xlib's macros clash with Qt names: it comes last.
#include "support/x_window_properties.h"

using namespace std::chrono_literals;
using namespace vesk;
using host::WindowLevel;
using host::WindowLevels;
using test::waitFor;

namespace {

Window xid(const QWidget* w) { return static_cast<Window>(w->winId()); }

bool mapped(const QWidget* w) {
    XWindowAttributes attributes{};
    XSync(test::qtDisplay(), False);
    // The window manager's frame holds ours; ours is viewable once mapped inside it.
    return XGetWindowAttributes(test::qtDisplay(), xid(w), &attributes) != 0 && attributes.map_state == IsViewable;
}

// Our window or the frame around it, as _NET_CLIENT_LIST_STACKING names clients (bottom first).
qsizetype stackIndex(const QWidget* w) {
    return test::windowProperty(DefaultRootWindow(test::qtDisplay()), "_NET_CLIENT_LIST_STACKING").indexOf(xid(w));
}

class VoiceIntroDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(folder.path()).mkpath("assets/voice"));
        host = std::make_unique<host::HostApplication>(platform, scheduler, folder.filePath("assets"),
                                                       folder.filePath("store.json"));
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        pump();
    }
    void pump() {
        scheduler.runUntilIdle();
        QCoreApplication::processEvents();
        scheduler.runUntilIdle();
    }
    void advance(std::chrono::milliseconds by) {
        scheduler.advance(by);
        pump();
    }
    QWidget* pillWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("PillPanel")) return w;
        return nullptr;
    }

    test::EnvGuard force{"VESK_FORCE_INTRO", "1"};
    QTemporaryDir folder;
    engine::FakeScheduler scheduler;
    platform::X11Platform platform;
    std::unique_ptr<host::HostApplication> host;
};

} // namespace

TEST_F(VoiceIntroDesktopTest, ASkippedIntroHandsTheFocusToTheMainWindowAndThePillBackToRest) {
    QWidget* intro = host->intro().window();
    ASSERT_NE(intro, nullptr) << "forced: the set-up starts it";
    ASSERT_TRUE(waitFor([&] { return mapped(intro); }));
    const QScreen* screen = intro->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(intro->geometry(), screen->geometry()) << "the whole screen";
    EXPECT_TRUE(waitFor([&] { return test::activeWindow() == xid(intro); })) << "the intro has the focus";
    EXPECT_TRUE(test::hasWindowState(xid(intro), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(test::hasWindowState(xid(intro), "_NET_WM_STATE_SKIP_PAGER"));
    QWidget* pill = pillWindow();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(waitFor([&] { return stackIndex(intro) >= 0 && stackIndex(pill) > stackIndex(intro); }))
        << "the pill above the intro";
    EXPECT_FALSE(mapped(&host->window()));

    advance(6s);
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(mapped(&host->window())) << "the 6 s fallback never reveals under an intro";
    EXPECT_EQ(host->window().alpha(), 0.0);

    host->intro().actions().skip();
    advance(50ms);
    EXPECT_TRUE(waitFor([&] { return mapped(&host->window()); })) << "revealed 0.05 s after the skip";
    EXPECT_TRUE(waitFor([&] { return stackIndex(&host->window()) > stackIndex(intro); })) << "above the intro";
    advance(550ms);
    EXPECT_EQ(host->intro().window(), nullptr);
    EXPECT_EQ(WindowLevels::levelOf(&host->window()), WindowLevel::normal);
    EXPECT_TRUE(waitFor([&] { return mapped(&host->window()) && test::activeWindow() == xid(&host->window()); }))
        << "the main window keeps the focus after its level returned";
    EXPECT_FALSE(host::DictationOverlayController::shared()->introActive());
    EXPECT_EQ(WindowLevels::levelOf(pill), WindowLevel::resting) << "the pill at rest";
    advance(1s);
    EXPECT_DOUBLE_EQ(host->window().alpha(), 1.0);
}

