#pragma once

#include "engine/change_notifier.h"
#include "engine/scheduler.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vesk {

namespace engine {
class HotKeys;
enum class HotKeyCode;
} // namespace engine

class ModifierKeyService;
struct HotKeySettings;

enum class RecordingMode { idle, recording, handsFree };

// "RecordingMode.<name>".
[[nodiscard]] QString toString(RecordingMode mode);

// Turns the presses of the dictation key into a recording mode: hold to talk, a tap that
// stops 300 ms after its release, a double press within 350 ms for hands-free until the
// next press. A modifier key is watched through the modifier-key service, any other key as a
// system-wide hot key; never both. All time is the scheduler's.
class HotKeyController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDoublePressWindow{350};
    static constexpr std::chrono::milliseconds kTapLimit{400};
    static constexpr std::chrono::milliseconds kTapStopDelay{300};
    static constexpr std::chrono::milliseconds kKeyChangeCooldown{600};

    // `hotKeys` may be null: a key that needs one then fails to register.
    explicit HotKeyController(std::shared_ptr<engine::HotKeys> hotKeys, ModifierKeyService& modifierKeys,
                              engine::Scheduler& scheduler = engine::Scheduler::instance(), QObject* parent = nullptr);
    ~HotKeyController() override;

    [[nodiscard]] RecordingMode mode() const { return _mode; }
    // Watches the settings' key from now on; the same key name as before changes nothing.
    void updateHotKeys(const HotKeySettings& settings);
    // Forgets a press in progress and returns to idle.
    void resetPressState();
    // Lets go of the key: the modifier-key service, the hot keys and the tap timer.
    void dispose();
    // Lets go of the system-wide hot key while a screen records a key, so the key reaches the
    // window; each suspend is ended by one resume, which takes the key again once none is held.
    void suspendGrab();
    void resumeGrab();
    [[nodiscard]] bool isGrabSuspended() const { return _grabSuspensions > 0; }

    void handleKeyDown();
    void handleKeyUp();

    // The nine names watched through the modifier-key service.
    [[nodiscard]] static bool isModifierKeyName(const QString& name);
    // The key a hot-key name stands for, compared in lower case; unidentified when none.
    [[nodiscard]] static engine::HotKeyCode hotKeyCodeOf(const QString& name);

private:
    void setMode(RecordingMode mode);
    void start(RecordingMode mode);
    void stop();
    void registerHotKey(const QString& name);
    void releaseHotKey();

    std::shared_ptr<engine::HotKeys> _hotKeys;
    ModifierKeyService& _modifierKeys;
    engine::Scheduler& _scheduler;
    RecordingMode _mode = RecordingMode::idle;
    bool _keyDown = false;
    std::optional<std::chrono::milliseconds> _lastPressTime;
    engine::TaskHandle _tapTimer;
    std::optional<QString> _keyName;
    int _grabSuspensions = 0;
    std::optional<std::chrono::milliseconds> _cooldownEnd;
    bool _disposed = false;
};

} // namespace vesk
