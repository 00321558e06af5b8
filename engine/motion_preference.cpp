/*
 * Decides whether animations are reduced, from an environment variable first and then from a
 * replaceable desktop source. follow() connects to the source and passes its changes on as
 * changed(); desktopSetting() reads it afresh at each call.
 */
#include "engine/motion_preference.h"

#include "engine/plugins/reduce_motion.h"

namespace vesk::engine {

MotionPreference::MotionPreference(std::shared_ptr<ReduceMotion> desktop, QObject* parent) : QObject(parent) {
    follow(std::move(desktop));
}

MotionPreference::~MotionPreference() { QObject::disconnect(_following); }

void MotionPreference::follow(std::shared_ptr<ReduceMotion> desktop) {
    if (desktop == _desktop) return;
    QObject::disconnect(_following);
    const std::optional<bool> before = desktopSetting();
    _desktop = std::move(desktop);
    if (_desktop) _following = _desktop->onChange(this, [this] { emit changed(); });
    // The new source may already have its answer and so send no signal. Going from no answer to
    // false counts as a change too.
    if (desktopSetting() != before) emit changed();
}

std::optional<bool> MotionPreference::desktopSetting() const {
    return _desktop ? _desktop->desktopSetting() : std::nullopt;
}

bool MotionPreference::reduceMotion() const {
    const QByteArray forced = qgetenv("VESK_REDUCE_MOTION");
    // Other values, such as "true", fall through to the desktop's setting.
    if (forced == "1") return true;
    if (forced == "0") return false;
    return desktopSetting().value_or(false);
}

MotionPreference& MotionPreference::instance() {
    static auto* preference = new MotionPreference(); // lives for the process
    return *preference;
}

} // namespace vesk::engine
