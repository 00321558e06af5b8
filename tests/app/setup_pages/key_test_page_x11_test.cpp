// The key test page on a real X display, the key F5 grabbed on the root window as the dictation
// key: while the page is shown the grab is let go, so F5 lights the cap while the page's window
// has the keyboard focus and does nothing while it has not; once the page goes, F5 is the
// dictation key again. Keys go in through XTest.
#include "support/grabbed_dictation_key.h"
#include "support/wait_for.h"

#include "app/config/theme/vesk_theme.h"
#include "app/models/user_model.h"
#include "app/view/auth/setup_key_test_page.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/async.h"

#include <QApplication>
#include <QCoroTask>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/x_keyboard.h" // last: Xlib's macros

using namespace vesk;
using vesk::test::waitFor;

namespace {

TEST(KeyTestPageX11Test, F5LightsTheCapOnlyWhileThePagesWindowHasTheFocusAndIsTheDictationKeyAfterwards) {
    test::GrabbedDictationKey f5(QStringLiteral("f5"));
    engine::FakeScheduler& scheduler = f5.scheduler;
    HotKeyController& controller = f5.controller;
    SessionController session;
    UserModel user = session.user();
    user.hotKeySettings = f5.settings;
    engine::fireAndForget(session.updateSessionLocally(user), "test profile"); // set before its first wait
    test::XKeyboard keyboard;

    auto window = std::make_unique<QWidget>();
    VeskTheme::lightTheme().applyTo(window.get());
    window->resize(1120, 760);
    auto* page = new SetupKeyTestPage({2 / 6.0, {.session = &session, .hotKeys = &controller}});
    (new QVBoxLayout(window.get()))->addWidget(page);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); })) << "the window manager's focus";
    EXPECT_TRUE(controller.isGrabSuspended());

    keyboard.press(XK_F5);
    ASSERT_TRUE(waitFor([&] { return page->isPressed(); })) << "F5 reached the focused window";
    keyboard.release(XK_F5);
    ASSERT_TRUE(waitFor([&] { return !page->isPressed(); }));
    EXPECT_EQ(controller.mode(), RecordingMode::idle) << "no dictation from the key test";

    // Without the keyboard focus nothing reaches the page, and nothing else takes the key.
    window->hide();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == nullptr; }));
    keyboard.press(XK_F5);
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(page->isPressed());
    EXPECT_EQ(controller.mode(), RecordingMode::idle);
    keyboard.release(XK_F5);

    // The page gone, the grab is back: F5 anywhere is the dictation key.
    window.reset();
    EXPECT_FALSE(controller.isGrabSuspended());
    keyboard.press(XK_F5);
    EXPECT_TRUE(waitFor([&] { return controller.mode() == RecordingMode::recording; })) << "taken back";
    keyboard.release(XK_F5);
    scheduler.advance(HotKeyController::kTapStopDelay);
}

} // namespace
