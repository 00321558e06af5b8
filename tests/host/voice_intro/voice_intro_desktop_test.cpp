// A forced intro on a real X server with a window manager (Xvfb and openbox of
// scripts/services): the window over the whole screen with the focus and the pill above it,
// the main window kept back by the 6 s fallback, and the hand-over of a skip. The host's own
// timing runs on the fake clock; the window manager's answers take real time.
#include "voice_intro_test_support.h"

#include "host/pill/window_levels.h"
#include "platform/x11/x11_platform.h"
#include "support/env_guard.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QScreen>

// Xlib's macros clash with Qt names: it comes last.
#include "support/x_window_properties.h"

using namespace std::chrono_literals;
using namespace vesk;
using host::WindowLevel;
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

class VoiceIntroDesktopTest : public test::VoiceIntroFixtureOn<platform::X11Platform> {
protected:
    QWidget* pillWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("PillPanel")) return w;
        return nullptr;
    }

    // Set before the fixture starts the host: the set-up starts a forced intro.
    test::EnvGuard force{"VESK_FORCE_INTRO", "1"};
};

} // namespace

TEST_F(VoiceIntroDesktopTest, ASkippedIntroHandsTheFocusToTheMainWindowAndThePillBackToRest) {
    QWidget* cover = intro().window();
    ASSERT_NE(cover, nullptr) << "forced: the set-up starts it";
    ASSERT_TRUE(waitFor([&] { return mapped(cover); }));
    const QScreen* screen = cover->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(cover->geometry(), screen->geometry()) << "the whole screen";
    EXPECT_TRUE(waitFor([&] { return test::activeWindow() == xid(cover); })) << "the intro has the focus";
    EXPECT_TRUE(test::hasWindowState(xid(cover), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(test::hasWindowState(xid(cover), "_NET_WM_STATE_SKIP_PAGER"));
    QWidget* pill = pillWindow();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(waitFor([&] { return stackIndex(cover) >= 0 && stackIndex(pill) > stackIndex(cover); }))
        << "the pill above the intro";
    EXPECT_FALSE(mapped(&mainWindow()));

    advance(6s);
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(mapped(&mainWindow())) << "the 6 s fallback never reveals under an intro";
    EXPECT_EQ(mainWindow().alpha(), 0.0);

    intro().actions().skip();
    advance(50ms);
    EXPECT_TRUE(waitFor([&] { return mapped(&mainWindow()); })) << "revealed 0.05 s after the skip";
    EXPECT_TRUE(waitFor([&] { return stackIndex(&mainWindow()) > stackIndex(cover); })) << "above the intro";
    advance(550ms);
    EXPECT_EQ(intro().window(), nullptr);
    EXPECT_EQ(host->windowLevels().levelOf(&mainWindow()), WindowLevel::normal);
    EXPECT_TRUE(waitFor([&] { return mapped(&mainWindow()) && test::activeWindow() == xid(&mainWindow()); }))
        << "the main window keeps the focus after its level returned";
    EXPECT_FALSE(host->overlay()->introActive());
    EXPECT_EQ(host->windowLevels().levelOf(pill), WindowLevel::resting) << "the pill at rest";
    advance(1s);
    EXPECT_DOUBLE_EQ(mainWindow().alpha(), 1.0);
}

