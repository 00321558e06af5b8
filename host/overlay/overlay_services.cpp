/*
 * Assembles the dictation overlay's services: the scheduler and permissions are borrowed as raw
 * pointers and must outlive the returned bundle, while recording, pasting and the error sound are
 * created here and handed over with it.
 */
#include "host/overlay/overlay_services.h"

#include "host/overlay/audio_recorder.h"
#include "host/overlay/dictation_paste.h"
#include "host/overlay/error_sound.h"
#include "platform/platform.h"

namespace vesk::host {

DictationOverlayServices makeDictationOverlayServices(platform::Platform& platform, engine::Scheduler& scheduler,
                                                      DictationRecording::CachedUser cachedUser,
                                                      engine::PluginRegistry& plugins) {
    DictationOverlayServices services;
    services.scheduler = &scheduler;
    services.permissions = &platform.permissions();
    services.recording = std::make_unique<DictationRecording>(scheduler, platform.permissions(), std::move(cachedUser),
                                                              std::make_unique<UnavailableAudioRecorder>());
    services.paste = std::make_unique<ClipboardOnlyPaste>(platform.permissions());
    services.errorSound = std::make_unique<ErrorSound>(&plugins);
    // On other backends createPanel is left unset. The panel made here keeps a reference to the
    // controller's model, so it must be destroyed before that model.
    if (platform.kind() == platform::BackendKind::X11) {
        services.createPanel = [](DictationOverlayController& controller) -> std::unique_ptr<PillPanel> {
            return std::make_unique<DebugPillPanel>(controller.hudModel());
        };
    }
    return services;
}

} // namespace vesk::host
