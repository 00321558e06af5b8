// The key dialog on a real X display: a key the application holds as a system-wide hot key
// (F5, grabbed on the root window) reaches the dialog's window while it records, so it can be
// recorded again, and is taken back once recording ends. Keys go in through XTest.
#include "support/grabbed_dictation_key.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"

#include <QApplication>
#include <QVBoxLayout>

#include "support/x_keyboard.h" // last: Xlib's macros

using namespace vesk;
using vesk::test::waitFor;

namespace {

TEST(HotKeyDialogX11Test, TheGrabbedKeyIsRecordedAgainAndTakenBackAfterwards) {
    test::GrabbedDictationKey f5(QStringLiteral("f5"));
    engine::FakeScheduler& scheduler = f5.scheduler;
    HotKeyController& controller = f5.controller;
    test::XKeyboard keyboard;

    QWidget window;
    VeskTheme::lightTheme().applyTo(&window);
    auto* column = new QVBoxLayout(&window);
    auto* dialog = new HotKeyBindingDialog(nullptr, &controller);
    column->addWidget(dialog);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; })) << "the window manager's focus";

    // Idle: F5 anywhere is the dictation key.
    keyboard.press(XK_F5);
    ASSERT_TRUE(waitFor([&] { return controller.mode() == RecordingMode::recording; }));
    keyboard.release(XK_F5);
    ASSERT_TRUE(waitFor([&] {
        scheduler.advance(HotKeyController::kTapStopDelay); // a tap stops 300 ms after its release
        return controller.mode() == RecordingMode::idle;
    }));

    dialog->startRecording();
    ASSERT_TRUE(controller.isGrabSuspended());
    LogCapture log;
    keyboard.tap(XK_F5);
    ASSERT_TRUE(waitFor([&] { return !dialog->isRecording(); })) << "F5 reached the window";
    const std::string out = log.take();
    EXPECT_NE(out.find("HotKeyBindingDialog: Recorded key -> f5"), std::string::npos) << out;
    EXPECT_EQ(controller.mode(), RecordingMode::idle) << "the press was the dialog's, not a dictation";
    EXPECT_FALSE(controller.isGrabSuspended());

    keyboard.press(XK_F5);
    EXPECT_TRUE(waitFor([&] { return controller.mode() == RecordingMode::recording; })) << "taken back";
    keyboard.release(XK_F5);
    scheduler.advance(HotKeyController::kTapStopDelay);
    delete dialog;
}

} // namespace
