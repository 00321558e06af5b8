// The voice intro's hooks of the overlay controller.
#include "host/dictation/dictation_overlay_controller.h"

#include "engine/curves.h"

#include <QPointer>
#include <QThread>

namespace vesk::host {

// The direct path skips the queue when the caller is already on this object's thread. Otherwise Qt
// drops the queued call if the controller is destroyed first, which is why the lambda can hold a
// bare `this`.
void DictationOverlayController::postFromAnyThread(std::function<void(DictationOverlayController&)> change) {
    if (QThread::currentThread() == thread()) return post(std::move(change));
    // The scheduler lives on the event loop's thread; the hop keeps the calls' order.
    QMetaObject::invokeMethod(
        this, [this, change = std::move(change)]() mutable { post(std::move(change)); }, Qt::QueuedConnection);
}

// The animation and the task that ends it are stopped as a pair, since either one left behind
// could still act on a fade that has been given up.
void DictationOverlayController::stopArrivalFade() {
    _arrivalFade.stop();
    _arrivalFadeEnd.cancel();
}

void DictationOverlayController::beginIntro() {
    postFromAnyThread([](DictationOverlayController& c) {
        c._introActive = true;
        c.ensurePanel();
        c._hudModel.setIsHovering(false);
        if (c._panel) {
            // Stopped before the alpha is set: a fade still running would write its next frame
            // over the 0.0 below.
            c.stopArrivalFade();
            c._panel->setLevel(introLevel);
            // Invisible, yet still ordered in.
            c._panel->setAlpha(0.0);
            c.positionPanel();
        }
        c.updateMouseInteraction();
    });
}

void DictationOverlayController::playArrival() {
    postFromAnyThread([](DictationOverlayController& c) {
        c.showPanel();
        if (PillPanel* panel = c._panel.get()) {
            QPointer<DictationOverlayController> self(&c);
            // Starts from the alpha the panel has now: 0.0 after beginIntro, while a panel at 0.4
            // goes on from 0.4 without a jump.
            c._arrivalFade.start(
                panel->alpha(), 1.0, arrivalFadeDuration,
                [self](double alpha) {
                    if (self && self->_panel) self->_panel->setAlpha(alpha);
                },
                engine::curves::easeInOut);
            // The ticker's frames need not fall on the fade's end; it is there on time all the same.
            c._arrivalFadeEnd.cancel();
            c._arrivalFadeEnd = c._scheduler.postDelayed(&c, arrivalFadeDuration, [&c] { c._arrivalFade.finish(); });
        }
        c._hudModel.setIsHovering(false);
        c._hudModel.setState(StatusHUDState::Idle);
        c._hudModel.setArriving(true);
        // A second arrival 1000 ms after the first would otherwise lose its glow after 200 ms,
        // when the first one's task ran.
        c._arrivalGlowWork.cancel();
        c._arrivalGlowWork =
            c._scheduler.postDelayed(&c, arrivalGlowDuration, [&c] { c._hudModel.setArriving(false); });
    });
}

void DictationOverlayController::setIntroSpeaking(bool speaking) {
    postFromAnyThread([speaking](DictationOverlayController& c) {
        if (speaking) {
            c.showPanel();
            c._hudModel.setIsHovering(false);
            c._micLevel.reset();
        }
        c._hudModel.setIntroSpeaking(speaking);
    });
}

void DictationOverlayController::pushIntroLevel(double level) { _micLevel.push(level); }

void DictationOverlayController::endIntro() {
    postFromAnyThread([](DictationOverlayController& c) {
        // Tested inside the posted change, so an end called right after a begin from the same
        // thread already sees the flag set.
        if (!c._introActive) return;
        c._introActive = false;
        if (c._panel) {
            c.stopArrivalFade();
            c._panel->setLevel(restingLevel);
            c._panel->setAlpha(1.0);
        }
        c.updateMouseInteraction();
    });
}

} // namespace vesk::host
