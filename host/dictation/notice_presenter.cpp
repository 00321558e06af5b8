/*
 * Puts one notice at a time into the pill's model and runs its countdown and its buttons. Each
 * notice gets a new identity that a button press must match, so a press meant for an earlier one
 * does nothing. present() leaves a pending end as it was; the caller arms the new one with
 * scheduleDismissal(). The pointer pauses and resumes that countdown, and its end is reported
 * through a hook.
 */
#include "host/dictation/notice_presenter.h"

#include "host/dictation/dictation_log.h"
#include "host/pill/status_hud_model.h"

#include <algorithm>
#include <utility>

namespace vesk::host {

using namespace std::chrono_literals;

namespace {

const char* kindName(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Error: return "error";
    case NoticeKind::Warning: return "warning";
    case NoticeKind::Info: return "info";
    case NoticeKind::Success: return "success";
    case NoticeKind::Vesk: return "vesk";
    }
    return "notice";
}

// Kind, style and buttons only: a title can carry a provider's message, a transcript's
// message is the dictated text.
void logNotice(const Notice& notice) {
    QString line = QStringLiteral("Notice: ") + QLatin1String(kindName(notice.kind));
    if (notice.style == NoticeStyle::Transcript) line += QStringLiteral(" transcript");
    if (notice.action && notice.actionLabel) line += QStringLiteral(" [") + *notice.actionLabel + QLatin1Char(']');
    if (notice.secondaryAction && notice.secondaryActionLabel)
        line += QStringLiteral(" [") + *notice.secondaryActionLabel + QLatin1Char(']');
    overlayLog(line);
}

} // namespace

NoticePresenter::NoticePresenter(engine::Scheduler& scheduler, StatusHUDModel& model, const QObject& guard,
                                 Hooks hooks)
    : _scheduler(scheduler), _model(model), _guard(guard), _hooks(std::move(hooks)) {}

NoticePresenter::~NoticePresenter() { _dismissWork.cancel(); }

void NoticePresenter::present(const Notice& notice) {
    logNotice(notice);
    if ((notice.kind == NoticeKind::Error || notice.kind == NoticeKind::Warning) && notice.playSound
        && _hooks.playSound)
        _hooks.playSound();
    _action = notice.action;
    _secondaryAction = notice.secondaryAction;
    _model.setIsHovering(false);
    // The identity follows the model's last one: with 8 in the model, a button still carrying 7
    // fails inView().
    _model.setNotice(notice.shown(_model.notice().id + 1));
    // The state goes last, so whatever reacts to it already finds this notice in the model.
    _model.setState(StatusHUDState::Notice);
}

void NoticePresenter::scheduleDismissal(std::chrono::milliseconds after) {
    _dismissWork.cancel();
    // Kept beside the task because followPointer() works out the time left from it.
    _deadline = _scheduler.now() + after;
    _dismissWork = _scheduler.postDelayed(&_guard, after, [this] {
        if (_hooks.ended) _hooks.ended();
    });
}

void NoticePresenter::cancel() {
    _dismissWork.cancel();
    clearActions();
}

void NoticePresenter::clearActions() {
    _action = nullptr;
    _secondaryAction = nullptr;
}

bool NoticePresenter::inView(qint64 noticeId) const {
    return _model.state() == StatusHUDState::Notice && _model.notice().id == noticeId;
}

void NoticePresenter::handleAction(qint64 noticeId) {
    if (!inView(noticeId)) return;
    if (_model.notice().style == NoticeStyle::Transcript) {
        // The transcript stays a moment to show the action was done.
        if (_model.notice().actionDone) return;
        // Runs from a copy, so an action that replaces or clears _action does not destroy the
        // function being run.
        if (const auto action = _action) action();
        _model.setNoticeActionDone(true);
        // Drops the time saved when the pointer came on, so a pointer leaving now gets
        // resumeMinimum and not the old rest.
        _remaining = 0ms;
        scheduleDismissal(actionDoneDuration);
        return;
    }
    // The action is taken out first, because close() clears both members before it runs the one it
    // was given.
    close(std::exchange(_action, nullptr));
}

void NoticePresenter::handleSecondaryAction(qint64 noticeId) {
    if (!inView(noticeId)) return;
    close(std::exchange(_secondaryAction, nullptr));
}

// The pill is idle before the action runs, so a notice the action shows is not closed with it.
void NoticePresenter::close(std::function<void()> action) {
    cancel();
    if (_hooks.closed) _hooks.closed();
    if (action) action();
}

bool NoticePresenter::followPointer(bool onNotice) {
    if (_model.state() != StatusHUDState::Notice || onNotice == _model.notice().hovered) return false;
    _model.setNoticeHovered(onNotice);
    if (onNotice) {
        // With the deadline at 12000 ms and the pointer arriving at 9000, 3000 ms are saved and
        // granted again on leaving. A rest of 400 ms would be raised to 1500, and an overdue
        // deadline counts as 0.
        _remaining = std::max(0ms, _deadline - _scheduler.now());
        _dismissWork.cancel();
    } else {
        scheduleDismissal(std::max(_remaining, resumeMinimum));
    }
    return true;
}

} // namespace vesk::host
