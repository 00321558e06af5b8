#include "host/dictation/dictation_overlay_intro.h"

#include "engine/curves.h"
#include "host/pill/mic_level_model.h"
#include "host/pill/pill_panel.h"
#include "host/pill/status_hud_model.h"
#include "host/pill/window_levels.h"

namespace vesk::host {

DictationOverlayIntro::DictationOverlayIntro(engine::Scheduler& scheduler, StatusHUDModel& model,
                                             MicLevelModel& micLevel, const QObject& guard, Hooks hooks)
    : _scheduler(scheduler), _model(model), _micLevel(micLevel), _guard(guard), _hooks(std::move(hooks)),
      _ticker(&scheduler) {}

DictationOverlayIntro::~DictationOverlayIntro() {
    _arrivalFadeEnd.cancel();
    _arrivalGlowWork.cancel();
}

void DictationOverlayIntro::stopArrivalFade() {
    _arrivalFade.stop();
    _arrivalFadeEnd.cancel();
}

void DictationOverlayIntro::begin() {
    _active = true;
    _hooks.ensurePanel();
    _model.setIsHovering(false);
    if (PillPanel* panel = _hooks.panel()) {
        stopArrivalFade();
        panel->setLevel(WindowLevel::intro);
        // Invisible, yet still ordered in.
        panel->setAlpha(0.0);
        _hooks.positionPanel();
    }
    _hooks.updateMouseInteraction();
}

void DictationOverlayIntro::playArrival() {
    _hooks.showPanel();
    if (PillPanel* panel = _hooks.panel()) {
        _arrivalFade.start(
            panel->alpha(), 1.0, arrivalFadeDuration,
            [this](double alpha) {
                if (PillPanel* shown = _hooks.panel()) shown->setAlpha(alpha);
            },
            engine::curves::easeInOut);
        // The ticker's frames need not fall on the fade's end; it is there on time all the same.
        _arrivalFadeEnd.cancel();
        _arrivalFadeEnd = _scheduler.postDelayed(&_guard, arrivalFadeDuration, [this] { _arrivalFade.finish(); });
    }
    _model.setIsHovering(false);
    _model.setState(StatusHUDState::Idle);
    _model.setArriving(true);
    _arrivalGlowWork.cancel();
    _arrivalGlowWork = _scheduler.postDelayed(&_guard, arrivalGlowDuration, [this] { _model.setArriving(false); });
}

void DictationOverlayIntro::setSpeaking(bool speaking) {
    if (speaking) {
        _hooks.showPanel();
        _model.setIsHovering(false);
        _micLevel.reset();
    }
    _model.setIntroSpeaking(speaking);
}

void DictationOverlayIntro::pushLevel(double level) { _micLevel.push(level); }

void DictationOverlayIntro::end() {
    if (!_active) return;
    _active = false;
    if (PillPanel* panel = _hooks.panel()) {
        stopArrivalFade();
        panel->setLevel(WindowLevel::resting);
        panel->setAlpha(1.0);
    }
    _hooks.updateMouseInteraction();
}

} // namespace vesk::host
