// The settings-window finder and the helper's card on the X server (Xvfb with openbox),
// beside windows of another client with the settings programs' classes and titles.
#include "host/helper/accessibility_helper.h"
#include "host/helper/accessibility_helper_card.h"
#include "host/helper/helper_card_placement.h"
#include "host/pill/window_levels.h"

#include "engine/fake_scheduler.h"
#include "platform/settings_window.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_workspace.h"
#include "support/headless_desktop.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include "x_client.h"

using namespace std::chrono_literals;
using namespace vesk;
using host::AccessibilityHelper;
using host::AccessibilityHelperCard;
using host::HelperKind;
using platform::ScreenWindow;
using test::waitFor;

namespace {

// The headless desktop, except that windows are the X server's.
class WindowsOnX11 final : public test::HeadlessDesktop {
public:
    // Overriding just these two accessors sends window placement and window lists to the real
    // server, while permissions and the rest stay the headless fakes that the tests set by hand.
    [[nodiscard]] platform::WindowSystem& windows() override { return _windows; }
    [[nodiscard]] platform::X11Workspace& workspace() override { return _workspace; }

private:
    platform::X11WindowSystem _windows;
    // Declared before the workspace, which is built on it: members are constructed in this order
    // and destroyed in reverse, so the connection outlasts its user.
    platform::X11Connection _connection;
    platform::X11Workspace _workspace{_connection};
};

class HelperOnX11 : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to make
    // Xlib calls with a null display.
    void SetUp() override { ASSERT_TRUE(other.display()); }

    // The window as the workspace lists it once the window manager shows it.
    std::optional<ScreenWindow> listed(Window w, std::function<bool(const ScreenWindow&)> ready = {}) {
        std::optional<ScreenWindow> found;
        waitFor([&] {
            // Each poll starts from nothing, so a window seen in an earlier list does not count
            // once it has left the list.
            found.reset();
            const QList<ScreenWindow> windows = desktop.workspace().onScreenWindows().value();
            for (const ScreenWindow& s : windows)
                if (s.window == w) found = s;
            return found && (!ready || ready(*found));
        });
        return found;
    }
    // The counterpart of `listed`: true once a whole list has been read without the window.
    // Unmapping is asynchronous, so a single check made right after it could still see the old
    // list.
    bool gone(Window w) {
        return waitFor([&] {
            const QList<ScreenWindow> windows = desktop.workspace().onScreenWindows().value();
            for (const ScreenWindow& s : windows)
                if (s.window == w) return false;
            return true;
        });
    }

    engine::FakeScheduler scheduler;
    WindowsOnX11 desktop;
    test::XClient other;
};

} // namespace

TEST_F(HelperOnX11, TheFinderTakesTheFrontmostSettingsWindowByClassAndTitle) {
    // The other three are mapped after this one and so stand in front of it. `small` differs from
    // it just in place and size, `dialog` is transient for it and `browser` has a settings title
    // with another class; the finder has to pass over all three.
    const Window volume = other.window("pavucontrol", "Pavucontrol", "Volume Control", 100, 100, 640, 480);
    const Window small = other.window("pavucontrol", "Pavucontrol", "Volume Control", 50, 50, 200, 200);
    const Window dialog = other.window("pavucontrol", "Pavucontrol", "Volume Control", 60, 60, 500, 400, volume);
    const Window browser = other.window("firefox", "Firefox", "Settings", 0, 0, 1000, 800);
    const auto v = listed(volume);
    ASSERT_TRUE(v && listed(small) && listed(dialog) && listed(browser));

    EXPECT_EQ(v->instanceName, QStringLiteral("pavucontrol"));
    EXPECT_EQ(v->windowClass, QStringLiteral("Pavucontrol"));
    EXPECT_EQ(v->title, QStringLiteral("Volume Control"));
    EXPECT_TRUE(v->normal);
    EXPECT_FALSE(listed(dialog)->normal) << "a transient window is a dialog";
    EXPECT_EQ(v->bounds.size(), QSize(640, 480));
    EXPECT_TRUE(v->frame.contains(v->bounds)) << "the frame holds the decorations";
    EXPECT_EQ(platform::findSettingsWindow(desktop.workspace().onScreenWindows().value()), v->frame);
    // What the helper reads: only the settings programs' windows, with the same frames.
    const auto settingsOnly = desktop.workspace().onScreenWindows(platform::isSettingsProgram).value();
    // The filter looks at the program, not at whether the window would do: 4 windows less the
    // browser leaves `volume`, `small` and `dialog`, and the finder still has to reject the last
    // two.
    EXPECT_EQ(settingsOnly.size(), 3) << "the browser is left out";
    EXPECT_EQ(platform::findSettingsWindow(settingsOnly), v->frame);

    const Window gnome = other.window("gnome-control-center", "Gnome-control-center", "Settings", 300, 200, 800, 600);
    const auto g = listed(gnome);
    ASSERT_TRUE(g);
    EXPECT_EQ(platform::findSettingsWindow(desktop.workspace().onScreenWindows(platform::isSettingsProgram).value()), g->frame)
        << "the frontmost";
    other.unmap(gnome);
    ASSERT_TRUE(gone(gnome));
    EXPECT_EQ(platform::findSettingsWindow(desktop.workspace().onScreenWindows().value()), v->frame);
}

TEST_F(HelperOnX11, TheCardStandsBesideTheSettingsWindowFollowsItAndNeverTakesTheFocus) {
    desktop.permissions().setMicrophoneAuthorization(platform::MicrophoneAuthorization::Denied);
    const Window settings = other.window("pavucontrol", "Pavucontrol", "Volume Control", 200, 150, 900, 700);
    ASSERT_TRUE(listed(settings));
    other.activate(settings);
    // The focus has to be on the settings window before the card appears, or the later check that
    // it is still there would prove nothing.
    ASSERT_TRUE(waitFor([&] { return other.activeWindow() == settings; }));

    host::WindowLevels levels;
    AccessibilityHelper helper(desktop, scheduler, levels);
    helper.show(HelperKind::Microphone);
    scheduler.runUntilIdle();
    QPointer<AccessibilityHelperCard> card = helper.panel();
    ASSERT_TRUE(card);
    // Kept apart from the card, because the X window is still looked up after the card object has
    // been destroyed.
    const Window cardWindow = card->winId();
    ASSERT_TRUE(listed(cardWindow));
    // The expected place comes from the host's own placement function, so the test checks that the
    // card follows its answer and not the numbers themselves. It gets a frame or a screen area,
    // the other being empty.
    const auto expectedBeside = [&](const QRect& frame) {
        return *host::helperCardOrigin(card->size(), frame, std::nullopt);
    };
    const auto onScreenAt = [&](QPoint origin) {
        return waitFor([&] { return other.rootPosition(cardWindow) == std::pair{origin.x(), origin.y()}; });
    };
    QRect frame = listed(settings)->frame;
    EXPECT_TRUE(onScreenAt(expectedBeside(frame)));
    EXPECT_TRUE(other.refusesInput(cardWindow)) << "no input hint";

    // Moved: the window manager has handled everything asked before, the card's map included.
    other.move(settings, 400, 250);
    const auto moved = listed(settings, [&](const ScreenWindow& s) { return s.frame != frame; });
    ASSERT_TRUE(moved);
    EXPECT_EQ(other.activeWindow(), settings) << "the card did not take the focus";
    // The clock is fake: the card follows the settings window once time is moved on by one
    // tracking interval.
    scheduler.advance(AccessibilityHelper::kTrackInterval);
    EXPECT_TRUE(onScreenAt(expectedBeside(moved->frame)));

    // Closed: the bottom centre of the screen.
    other.unmap(settings);
    ASSERT_TRUE(gone(settings));
    scheduler.advance(AccessibilityHelper::kTrackInterval);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(onScreenAt(*host::helperCardOrigin(card->size(), std::nullopt, area)));

    helper.hide();
    scheduler.runUntilIdle();
    // QPointer turns null when its object is deleted, so this shows that hiding destroys the card
    // instead of merely unmapping it.
    EXPECT_FALSE(card);
    EXPECT_TRUE(gone(cardWindow));
}
