#pragma once

#include "engine/text_layout.h"

#include <QAbstractButton>
#include <QString>

namespace vesk {

// A text that works as a link: a hand cursor when it does something, underlined when asked.
class TextLink : public QAbstractButton {
    Q_OBJECT
public:
    TextLink(QString text, engine::TextStyle style, bool underline, QWidget* parent = nullptr);
    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return _active; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    engine::TextStyle _style;
    bool _underline;
    bool _active = true;
};

} // namespace vesk
