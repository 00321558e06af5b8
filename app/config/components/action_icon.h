#pragma once

#include "app/config/components/glass_control.h"
#include "engine/ticker.h"

#include <QString>

#include <chrono>

namespace vesk {

class GlassLayer;

// A small icon button: a hand cursor, the icon grey at rest and teal under the pointer, over a
// round glass disc that fades in over 200 ms while hovered.
class ActionIcon : public GlassControl {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFade{200};
    ActionIcon(QString icon, QString tooltip, QWidget* parent = nullptr);

    [[nodiscard]] bool isHovered() const { return _hovered; }
    [[nodiscard]] double discOpacity() const { return _disc; }
    [[nodiscard]] const QString& iconPath() const { return _icon; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    QString _icon;
    bool _hovered = false;
    double _disc = 0;
    engine::Animation _fade;
    GlassLayer* _glass = nullptr;
};

} // namespace vesk
