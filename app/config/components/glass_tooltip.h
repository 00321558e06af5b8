#pragma once

#include "engine/scheduler.h"
#include "engine/text_layout.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace vesk {

// The look of a tooltip: dark glass, radius 8, Inter 12 in white.
struct GlassTooltipStyle {
    double radius = 8;
    QMargins padding{10, 6, 10, 6};
    engine::TextStyle text;
    double gap = 8; // between the widget and the card
    double maxWidth = 320;
    GlassTooltipStyle();
};
[[nodiscard]] const GlassTooltipStyle& glassTooltipStyle();

// The window's tooltips: a dark glass card under the widget (over it when there is no room), in
// its navigator's overlay layer, once the pointer has rested on the widget for its delay, timed
// on the engine's scheduler. Widgets outside a navigator keep Qt's own tooltips.
class GlassTooltips : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay{450};
    // The kit's own buttons and chips wait a little longer.
    static constexpr std::chrono::milliseconds kControlDelay{500};

    // Once for the application; later calls do nothing.
    static void install();
    static void setDelay(QWidget* widget, std::chrono::milliseconds delay);
    [[nodiscard]] static std::chrono::milliseconds delayOf(const QWidget* widget);
    // The card on screen, or null.
    [[nodiscard]] static QWidget* card();
    // The text of the card on screen, empty when none.
    [[nodiscard]] static QString shownText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GlassTooltips() = default;
    void hover(QWidget* widget);
    void hide();
    void show();

    QPointer<QWidget> _target;
    QPointer<QWidget> _card;
    engine::TaskHandle _wait;
};

} // namespace vesk
