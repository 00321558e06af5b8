/*
 * Completes a page's set of controllers from the app root above a widget, and shows the
 * key-binding dialog as a coroutine that ends when the dialog does.
 */
#include "app/view/auth/setup_services.h"

#include "app/config/components/glass_dialog.h"
#include "app/main.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/voice/voice_guide.h"

#include <QCoroTask>

#include <cmath>

namespace vesk {

SetupServices SetupServices::resolved(const QWidget* widget) const {
    SetupServices out = *this;
    MyApp* app = MyApp::of(widget);
    // With no root the copy goes back as it was, so its gaps stay null and callers must check.
    if (app == nullptr) return out;
    // A pointer already set wins, so one controller can be supplied and the others taken from the
    // root.
    if (!out.session) out.session = app->sessionController();
    if (!out.hotKeys) out.hotKeys = app->hotKeyController();
    if (!out.dictation) out.dictation = app->dictationController();
    if (!out.guide) out.guide = app->voiceGuide();
    return out;
}

QCoro::Task<void> showSetupKeyDialog(QWidget* context, SetupServices services) {
    // Guarded copies are captured by value, so a controller destroyed before the builder runs
    // arrives as null, not dangling.
    QPointer<SessionController> session = services.session;
    QPointer<HotKeyController> hotKeys = services.hotKeys;
    auto shown = showVeskDialog(
        context, [session, hotKeys](QWidget*) -> QWidget* { return new HotKeyBindingDialog(session, hotKeys); },
        QColor(0, 0, 0, int(std::round(0.35 * 255))));
    (void)co_await shown;
}

} // namespace vesk
