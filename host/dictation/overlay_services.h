#pragma once

#include "host/dictation/dictation_overlay_controller.h"
#include "host/dictation/dictation_recording.h"

namespace vesk::engine {
class PluginRegistry;
}
namespace vesk::platform {
class Platform;
}

namespace vesk::host {

class WindowLevels;

// The controller's services on this platform: the checks over its permissions and the
// cached user, the backend's recorder, the paste over its workspace, clipboard and
// keystroke, the error sound through the registered sound player, and on x11 the pill's
// window with the symbols of the asset folder.
[[nodiscard]] DictationOverlayServices makeDictationOverlayServices(platform::Platform& platform,
                                                                    engine::Scheduler& scheduler,
                                                                    DictationRecording::CachedUser cachedUser,
                                                                    engine::PluginRegistry& plugins,
                                                                    const QString& assetDir, WindowLevels& levels);

} // namespace vesk::host
