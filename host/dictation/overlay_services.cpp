/*
 * Assembles the dictation controller's services from one platform backend. The scheduler and the
 * permissions are handed over as plain pointers and have to outlive the result, while recording,
 * paste and error sound are created here and owned by it. The panel is only prepared as a factory,
 * since it needs the controller, and only on X11.
 */
#include "host/dictation/overlay_services.h"

#include "host/dictation/dictation_paste.h"
#include "host/dictation/error_sound.h"
#include "host/pill/pill_window.h"
#include "platform/media/audio_recorder.h"
#include "platform/platform.h"

namespace vesk::host {

DictationOverlayServices makeDictationOverlayServices(platform::Platform& platform, engine::Scheduler& scheduler,
                                                      DictationRecording::CachedUser cachedUser,
                                                      engine::PluginRegistry& plugins, const QString& assetDir,
                                                      WindowLevels& levels) {
    DictationOverlayServices services;
    services.scheduler = &scheduler;
    services.permissions = &platform.permissions();
    // Copied here before the recording takes the callback by move; in the reverse order this copy
    // would be made from a moved-from function.
    services.cachedUser = cachedUser;
    services.recording =
        std::make_unique<DictationRecording>(scheduler, platform.permissions(), std::move(cachedUser),
                                             platform::media::createAudioRecorder(platform.kind(), scheduler));
    services.paste = std::make_unique<DictationPaste>(scheduler, platform.permissions(), platform.workspace(),
                                                      platform.pasteboard(), platform.pasteKeystroke());
    services.errorSound = std::make_unique<ErrorSound>(&plugins);
    if (platform.kind() == platform::BackendKind::X11) {
        // The factory runs later, so platform, scheduler and levels, held by reference, must still
        // exist then. The icon folder is kept by value and does not depend on assetDir's lifetime.
        services.createPanel = [&platform, &scheduler, &levels, symbols = assetDir + QStringLiteral("/icons")](
                                   DictationOverlayController& controller) -> std::unique_ptr<PillPanel> {
            return std::make_unique<PillWindow>(
                controller,
                PillWindow::Desktop{platform.windows(), platform.appearance(), symbols, scheduler, levels});
        };
    }
    return services;
}

} // namespace vesk::host
