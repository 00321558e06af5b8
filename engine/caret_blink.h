#pragma once

#include "engine/scheduler.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace vesk::engine {

// A text caret's blink on the scheduler: shown for half the desktop's cursor flash time, hidden
// for the other half. It holds still, shown, for a flash time of 0 (the desktop's "no blink"),
// under reduce motion, and while the user types: each restart shows it again for a whole half.
class CaretBlink : public QObject {
    Q_OBJECT
public:
    // `repaint` runs whenever the caret shows or hides.
    explicit CaretBlink(std::function<void()> repaint, QObject* parent = nullptr);

    // The field took the focus: the caret shows and starts blinking.
    void start();
    // The field lost the focus: no caret.
    void stop();
    // Typed or moved: shown again, the blink counted afresh.
    void restart();

    [[nodiscard]] bool active() const { return _active; }
    [[nodiscard]] bool visible() const { return _active && _shown; }

    // The desktop's full on-and-off period (QStyleHints::cursorFlashTime); 0: no blink.
    [[nodiscard]] static std::chrono::milliseconds flashTime();

private:
    void schedule();
    void flip();

    std::function<void()> _repaint;
    bool _active = false;
    bool _shown = false;
    TaskHandle _next;
};

} // namespace vesk::engine
