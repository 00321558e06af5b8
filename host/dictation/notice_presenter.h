#pragma once

#include "engine/scheduler.h"
#include "host/dictation/notice.h"

#include <chrono>
#include <functional>

class QObject;

namespace vesk::host {

class StatusHUDModel;

// The notice in view: its log line and sound, its time (paused while the pointer rests on
// it), its buttons and its end. The panel and the pointer are the controller's; it hears of
// the notice's end through the hooks.
class NoticePresenter {
public:
    // A notice the pointer leaves stays at least this long.
    static constexpr std::chrono::milliseconds resumeMinimum{1500};
    // A transcript notice whose action was used closes this long after.
    static constexpr std::chrono::milliseconds actionDoneDuration{900};

    struct Hooks {
        std::function<void()> playSound; // an error or a warning that asks for its sound
        std::function<void()> ended;     // the time of what is in view ran out
        std::function<void()> closed;    // a button closed the notice: the pill goes idle
    };

    // `guard` outlives every task the presenter schedules.
    NoticePresenter(engine::Scheduler& scheduler, StatusHUDModel& model, const QObject& guard, Hooks hooks);
    ~NoticePresenter();
    NoticePresenter(const NoticePresenter&) = delete;
    NoticePresenter& operator=(const NoticePresenter&) = delete;

    // Logs the notice, plays its sound and puts it in the model under the next identity.
    void present(const Notice& notice);
    // What is in view (a notice or the pasted mark) ends `after` from now.
    void scheduleDismissal(std::chrono::milliseconds after);
    // Nothing pending: no end, no buttons.
    void cancel();
    void clearActions();
    // The buttons of the notice with `noticeId`; a notice no longer in view does nothing.
    void handleAction(qint64 noticeId);
    void handleSecondaryAction(qint64 noticeId);
    // The pointer came onto the notice (its time pauses) or left it (its time resumes).
    // False when no notice is in view or its hover did not change.
    bool followPointer(bool onNotice);

private:
    [[nodiscard]] bool inView(qint64 noticeId) const;
    void close(std::function<void()> action);

    engine::Scheduler& _scheduler;
    StatusHUDModel& _model;
    const QObject& _guard;
    Hooks _hooks;
    engine::TaskHandle _dismissWork;
    std::function<void()> _action;
    std::function<void()> _secondaryAction;
    std::chrono::milliseconds _deadline{0};
    std::chrono::milliseconds _remaining{0};
};

} // namespace vesk::host
