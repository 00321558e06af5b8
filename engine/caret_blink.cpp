/*
 * Each flip toggles the caret and posts the next one, so one pending task carries the blink; start
 * and restart show the caret and begin that chain afresh, and stop breaks it.
 */
#include "engine/caret_blink.h"

#include "engine/motion_preference.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>

namespace vesk::engine {

CaretBlink::CaretBlink(std::function<void()> repaint, QObject* parent) : QObject(parent), _repaint(std::move(repaint)) {}

std::chrono::milliseconds CaretBlink::flashTime() {
    const QStyleHints* hints = QGuiApplication::styleHints();
    return std::chrono::milliseconds(hints ? std::max(0, hints->cursorFlashTime()) : 0);
}

void CaretBlink::start() {
    _active = true;
    restart();
}

void CaretBlink::stop() {
    _next.cancel();
    if (!_active) return;
    _active = false;
    _shown = false;
    if (_repaint) _repaint();
}

void CaretBlink::restart() {
    if (!_active) return;
    const bool was = _shown;
    _shown = true;
    schedule();
    if (!was && _repaint) _repaint();
}

// Cancels first so that a restart leaves no older flip pending. A flash time of 1000 ms posts a
// flip after 500; 0 halves to 0 and posts none.
void CaretBlink::schedule() {
    _next.cancel();
    const auto half = flashTime() / 2;
    if (half.count() <= 0 || MotionPreference::instance().reduceMotion()) return;
    _next = Scheduler::instance().postDelayed(this, half, [this] { flip(); });
}

void CaretBlink::flip() {
    if (!_active) return;
    _shown = !_shown;
    schedule();
    if (_repaint) _repaint();
}

} // namespace vesk::engine
