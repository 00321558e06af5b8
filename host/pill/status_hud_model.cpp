/*
 * Derives the pill's phase from its stored state, names states and phases for callers, and keeps a
 * short history of microphone levels that tells its listeners about each change.
 */
#include "host/pill/status_hud_model.h"

#include "host/pill/mic_level_model.h"

#include <QGuiApplication>

#include <algorithm>

namespace vesk::host {

// Takes the icon as it is now; a window icon set later is not picked up.
StatusHUDModel::StatusHUDModel() { _value.appIcon = QGuiApplication::windowIcon(); }

// A status other than Idle wins, so the intro and the hover card count only while Idle, and the
// intro then goes before hover.
PillPhase PillState::phase() const {
    switch (status) {
    case StatusHUDState::Recording: return handsFree ? PillPhase::HandsFree : PillPhase::Recording;
    case StatusHUDState::Transcribing: return PillPhase::Transcribing;
    case StatusHUDState::Pasted: return PillPhase::Pasted;
    case StatusHUDState::Notice: return PillPhase::Notice;
    case StatusHUDState::Idle: break;
    }
    if (introSpeaking) return PillPhase::Speaking;
    return isHovering ? PillPhase::Hover : PillPhase::Idle;
}

const char* stateName(StatusHUDState state) {
    switch (state) {
    case StatusHUDState::Idle: return "idle";
    case StatusHUDState::Recording: return "recording";
    case StatusHUDState::Transcribing: return "transcribing";
    case StatusHUDState::Pasted: return "pasted";
    case StatusHUDState::Notice: return "notice";
    }
    return "idle";
}

const char* phaseName(PillPhase phase) {
    switch (phase) {
    case PillPhase::Idle: return "idle";
    case PillPhase::Hover: return "hover";
    case PillPhase::Recording: return "recording";
    case PillPhase::HandsFree: return "handsFree";
    case PillPhase::Transcribing: return "transcribing";
    case PillPhase::Pasted: return "pasted";
    case PillPhase::Notice: return "notice";
    case PillPhase::Speaking: return "speaking";
    }
    return "idle";
}

void MicLevelModel::reset() {
    _levels.assign(count, 0.0);
    notifyListeners();
}

void MicLevelModel::push(double level) {
    level = std::clamp(level, 0.0, 1.0);
    // Rises pass at once, falls keep at least 72 % of the last level: after 0.8, a push of 0.1
    // stores 0.576.
    if (!_levels.empty() && level < _levels.back()) level = std::max(level, 0.72 * _levels.back());
    // Makes room before appending, so the list ends at no more than count: a full one loses its
    // oldest level.
    if (_levels.size() >= count) _levels.erase(_levels.begin(), _levels.begin() + (_levels.size() - count + 1));
    _levels.push_back(level);
    notifyListeners();
}

} // namespace vesk::host
