// The tray item on a real X server: no system tray, no item; with a system tray (a small
// _NET_SYSTEM_TRAY_S<n> owner run by the test on a connection of its own) the icon docks, a
// click opens the menu, and the menu follows the stored user.
#include "tray_fixture.h"

#include "platform/x11/x11_platform.h"
#include "support/wait_for.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace vesk;
using vesk::test::waitFor;

namespace {

// The tray side of the system tray protocol: owns the selection, announces itself, and embeds
// each icon that asks to dock into its own window.
class FakeSystemTray {
public:
    FakeSystemTray() : _display(XOpenDisplay(nullptr)) {
        const int screen = DefaultScreen(_display);
        const Window root = RootWindow(_display, screen);
        _window = XCreateSimpleWindow(_display, root, 200, 200, 64, 64, 0, 0, 0);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True; // the window manager leaves the tray where it is
        XChangeWindowAttributes(_display, _window, CWOverrideRedirect, &attributes);
        XMapRaised(_display, _window);
        const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        _selection = XInternAtom(_display, selectionName.c_str(), False);
        _opcode = XInternAtom(_display, "_NET_SYSTEM_TRAY_OPCODE", False);
        XSetSelectionOwner(_display, _selection, _window, CurrentTime);
        XClientMessageEvent manager{};
        manager.type = ClientMessage;
        manager.window = root;
        manager.message_type = XInternAtom(_display, "MANAGER", False);
        manager.format = 32;
        manager.data.l[0] = CurrentTime;
        manager.data.l[1] = static_cast<long>(_selection);
        manager.data.l[2] = static_cast<long>(_window);
        XSendEvent(_display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
        XFlush(_display);
    }
    ~FakeSystemTray() {
        XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }

    // Embeds icons that asked to dock since the last call; the icons docked so far.
    const std::vector<Window>& pump() {
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            constexpr long kRequestDock = 0;
            if (event.type != ClientMessage || event.xclient.message_type != _opcode
                || event.xclient.data.l[1] != kRequestDock)
                continue;
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            XReparentWindow(_display, icon, _window, 0, 0);
            XMapRaised(_display, icon);
            XFlush(_display);
            _docked.push_back(icon);
        }
        return _docked;
    }
    // True once `icon` sits mapped inside the tray.
    [[nodiscard]] bool holds(Window icon) const {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(_display, icon, &root, &parent, &children, &count) == 0) return false;
        if (children) XFree(children);
        XWindowAttributes attributes{};
        return parent == _window && XGetWindowAttributes(_display, icon, &attributes) != 0
               && attributes.map_state == IsViewable;
    }
    void click(Window icon) {
        int x = 0, y = 0;
        Window child = 0;
        XWindowAttributes attributes{};
        XGetWindowAttributes(_display, icon, &attributes);
        XTranslateCoordinates(_display, icon, DefaultRootWindow(_display), attributes.width / 2, attributes.height / 2,
                              &x, &y, &child);
        XTestFakeMotionEvent(_display, DefaultScreen(_display), x, y, CurrentTime);
        XTestFakeButtonEvent(_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(_display, 1, False, CurrentTime);
        XFlush(_display);
    }

private:
    Display* _display;
    Window _window = 0;
    Atom _selection = 0;
    Atom _opcode = 0;
    std::vector<Window> _docked;
};

} // namespace

TEST(TrayX11, NoSystemTrayNoItemThenTheIconDocksAndAClickOpensTheMenu) {
    {
        platform::X11Platform platform;
        test::TrayFixture tray(platform);
        EXPECT_EQ(tray.host.menuBarItem(), nullptr) << "openbox alone runs no system tray";
    }

    FakeSystemTray systemTray;
    platform::X11Platform platform;
    test::TrayFixture tray(platform);
    ASSERT_NE(tray.menu(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !systemTray.pump().empty(); })) << "the icon never asked to dock";

    tray.store("user_data",
               R"({"uid":"u1","lifetime":{"totalWords":42,"savedSeconds":90},"preferredLanguage":"auto"})");
    // Qt hands the tray a new icon window when it hears of the tray after its first dock
    // request; the click goes to the latest one once it sits in the tray.
    Window clicked = 0;
    ASSERT_TRUE(waitFor([&] {
        const Window icon = systemTray.pump().back();
        if (icon != clicked && systemTray.holds(icon)) {
            systemTray.click(icon);
            clicked = icon;
        }
        return tray.menu()->isVisible();
    })) << "a click on the icon opens the menu";
    const auto lines = test::describe(tray.menu());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "✦  42 words dictated (off)");
    EXPECT_EQ(lines[3], "✦  1.5m saved (off)");
    tray.menu()->hide();
}
