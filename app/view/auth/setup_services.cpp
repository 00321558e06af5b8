#include "app/view/auth/setup_services.h"

#include "app/main.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/voice/voice_guide.h"

namespace vesk {

SetupServices SetupServices::resolved(const QWidget* widget) const {
    SetupServices out = *this;
    MyApp* app = MyApp::of(widget);
    if (app == nullptr) return out;
    if (!out.session) out.session = app->sessionController();
    if (!out.hotKeys) out.hotKeys = app->hotKeyController();
    if (!out.dictation) out.dictation = app->dictationController();
    if (!out.guide) out.guide = app->voiceGuide();
    return out;
}

} // namespace vesk
