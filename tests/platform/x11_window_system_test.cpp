// The X11 backend against a real server and window manager (Xvfb with openbox).
#include "platform/x11/x11_platform.h"

#include "support/wait_for.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// Xlib comes last: its macros clash with Qt's names.
#include "support/x_window_properties.h"

namespace {

using vesk::test::activeWindow;
using vesk::test::waitFor;

bool hasState(QWidget& w, const char* name) { return vesk::test::hasWindowState(w.winId(), name); }

} // namespace

TEST(X11WindowSystem, TaskbarStateAndActivationReachTheWindowManager) {
    vesk::platform::X11WindowSystem windows;
    QWidget main, other;
    main.resize(300, 200);
    other.resize(300, 200);

    windows.setSkipTaskbar(&main, true);
    main.show();
    ASSERT_TRUE(waitFor([&] { return main.isVisible() && hasState(main, "_NET_WM_STATE_SKIP_TASKBAR"); }))
        << "the state set before mapping survives the map";
    windows.setSkipTaskbar(&main, false);
    EXPECT_TRUE(waitFor([&] { return !hasState(main, "_NET_WM_STATE_SKIP_TASKBAR"); }));

    other.show();
    // Qt defers its own activation of a window until it is exposed; a deferred one landing
    // after the next request would take the focus back.
    ASSERT_TRUE(waitFor([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
    windows.raiseAndFocus(&other);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == other.winId(); }));
    windows.raiseAndFocus(&main);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == main.winId(); }));
    EXPECT_FALSE(windows.hasCompositor()) << "plain openbox composites nothing";
}

// A compositor that starts or stops later, seen through the owner of _NET_WM_CM_S<screen>.
TEST(X11WindowSystem, ACompositorStartingOrStoppingLaterIsReported) {
    vesk::platform::X11WindowSystem windows;
    ASSERT_FALSE(windows.hasCompositor()) << "the test display runs none";
    int changes = 0;
    windows.onCompositorChanged([&] { ++changes; });
    Display* compositor = XOpenDisplay(nullptr);
    ASSERT_NE(compositor, nullptr);
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(compositor));
    const Window owner = XCreateSimpleWindow(compositor, DefaultRootWindow(compositor), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(compositor, XInternAtom(compositor, name.c_str(), False), owner, CurrentTime);
    XSync(compositor, False);
    EXPECT_TRUE(waitFor([&] { return changes == 1; }));
    EXPECT_TRUE(windows.hasCompositor());
    XCloseDisplay(compositor); // its owner window goes with it
    EXPECT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_FALSE(windows.hasCompositor());
}
