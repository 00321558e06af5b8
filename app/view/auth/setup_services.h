#pragma once

#include <QPointer>

class QWidget;

namespace QCoro {
template <typename T>
class Task;
}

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

// The dictation-key dialog over the window for the services' session (barrier black at 35 %);
// completes once it has closed. The dialog stores a new key itself.
QCoro::Task<void> showSetupKeyDialog(QWidget* context, SetupServices services);

} // namespace vesk
