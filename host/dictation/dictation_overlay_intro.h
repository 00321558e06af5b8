#pragma once

#include "engine/scheduler.h"
#include "engine/ticker.h"

#include <chrono>
#include <functional>

class QObject;

namespace vesk::host {

class MicLevelModel;
class PillPanel;
class StatusHUDModel;

// The voice intro's hold on the pill: hidden above the intro's window and click-through
// while the intro owns it, the landed mark's fade and glow, the guide's voice on the bars.
class DictationOverlayIntro {
public:
    static constexpr std::chrono::milliseconds arrivalFadeDuration{180};
    static constexpr std::chrono::milliseconds arrivalGlowDuration{1200};

    struct Hooks {
        std::function<PillPanel*()> panel;     // the panel, or null
        std::function<void()> ensurePanel;     // creates the panel when there is none
        std::function<void()> showPanel;       // places it and orders it in
        std::function<void()> positionPanel;
        std::function<void()> updateMouseInteraction;
    };

    // `guard` outlives every task the intro schedules.
    DictationOverlayIntro(engine::Scheduler& scheduler, StatusHUDModel& model, MicLevelModel& micLevel,
                          const QObject& guard, Hooks hooks);
    ~DictationOverlayIntro();
    DictationOverlayIntro(const DictationOverlayIntro&) = delete;
    DictationOverlayIntro& operator=(const DictationOverlayIntro&) = delete;

    void begin();
    void playArrival();
    void setSpeaking(bool speaking);
    void pushLevel(double level);
    void end();
    [[nodiscard]] bool active() const { return _active; }

private:
    void stopArrivalFade();

    engine::Scheduler& _scheduler;
    StatusHUDModel& _model;
    MicLevelModel& _micLevel;
    const QObject& _guard;
    Hooks _hooks;
    bool _active = false;
    engine::AnimationTicker _ticker;
    engine::Animation _arrivalFade{&_ticker};
    engine::TaskHandle _arrivalFadeEnd;
    engine::TaskHandle _arrivalGlowWork;
};

} // namespace vesk::host
