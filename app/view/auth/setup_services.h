#pragma once

#include <QPointer>

class QWidget;

namespace vesk {

class DictationController;
class HotKeyController;
class SessionController;
class VoiceGuide;

// The root's controllers a setup page reads once, when it is made; guarded, since a page retired
// at the end of a slide may outlive the root view by an event-loop turn.
struct SetupServices {
    QPointer<SessionController> session;
    QPointer<HotKeyController> hotKeys;
    QPointer<DictationController> dictation;
    QPointer<VoiceGuide> guide;

    // Each one not given taken from the root view that holds `widget` (none outside one).
    [[nodiscard]] SetupServices resolved(const QWidget* widget) const;
};

} // namespace vesk
