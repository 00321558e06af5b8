// The key dialog on a real X display: a key the application holds as a system-wide hot key
// (F5, grabbed on the root window) reaches the dialog's window while it records, so it can be
// recorded again, and is taken back once recording ends. Keys go in through XTest.
#include "support/log_capture.h"
#include "support/wait_for.h"

#include "app/config/theme/vesk_theme.h"
#include "app/models/hot_key_settings.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "engine/fake_scheduler.h"
#include "host/plugins/hot_keys_plugin.h"
#include "platform/x11/x11_global_hot_keys.h"

#include <QApplication>
#include <QVBoxLayout>

#include "support/x_keyboard.h" // last: Xlib's macros

using namespace vesk;
using vesk::test::waitFor;

namespace {

TEST(HotKeyDialogX11Test, TheGrabbedKeyIsRecordedAgainAndTakenBackAfterwards) {
    engine::FakeScheduler scheduler;
    platform::X11GlobalHotKeys desktopKeys;
    auto plugin = std::make_shared<host::HotKeysPlugin>(desktopKeys);
    HotKeyController controller(plugin, ModifierKeyService::instance(), scheduler);
    HotKeySettings f5;
    f5.dictationShortcut = QStringLiteral("f5");
    controller.updateHotKeys(f5);
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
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
    controller.dispose();
}

} // namespace
