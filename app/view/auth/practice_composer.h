#pragma once

#include "engine/caret_blink.h"

#include <QPlainTextEdit>

namespace vesk {

// The mock composer's editor. Its caret is 2 px of the brand teal, drawn by the editor itself so it
// blinks on the scheduler at the desktop's flash time.
class PracticeComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kCaretWidth = 2;

    explicit PracticeComposer(QWidget* parent = nullptr);
    [[nodiscard]] bool caretShown() const { return hasFocus() && _caret.visible(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRect caretArea() const;

    engine::CaretBlink _caret{[this] { viewport()->update(caretArea()); }};
};

} // namespace vesk
