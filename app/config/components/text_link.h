#pragma once

#include "app/config/components/glass_control.h"
#include "engine/text_layout.h"

#include <QString>

namespace vesk {

// A text that works as a link: a hand cursor when it does something, underlined when asked; the
// keyboard reaches it, Return or Space follows it, and its focus ring shows around the text.
class TextLink : public GlassControl {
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
