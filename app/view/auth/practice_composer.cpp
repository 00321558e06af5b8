/*
 * Runs the editor's caret: focus starts and stops the blink, edits and cursor moves restart it,
 * and paintEvent draws it after Qt has painted the text.
 */
#include "app/view/auth/practice_composer.h"

#include "app/config/theme/vesk_theme.h"

#include <QPainter>

namespace vesk {

// --- PracticeComposer

PracticeComposer::PracticeComposer(QWidget* parent) : QPlainTextEdit(parent) {
    setCursorWidth(0); // Qt's own caret blinks on a timer of its own; ours is painted below
    connect(this, &QPlainTextEdit::textChanged, this, [this] { _caret.restart(); });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // Repaints the whole viewport, since the blink's own update covers only the caret's
        // current place and could leave the old one drawn.
        viewport()->update();
        _caret.restart();
    });
}

QRect PracticeComposer::caretArea() const {
    const QRect at = cursorRect();
    return QRect(at.left(), at.top(), kCaretWidth, at.height());
}

void PracticeComposer::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    _caret.start();
}

void PracticeComposer::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    _caret.stop();
}

void PracticeComposer::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!caretShown()) return;
    QPainter p(viewport());
    p.fillRect(caretArea(), QColor::fromRgba(brandTeal()));
}

} // namespace vesk
