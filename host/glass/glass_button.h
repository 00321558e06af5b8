#pragma once

#include "engine/text_layout.h"
#include "engine/ticker.h"
#include "host/glass/glass_recipe.h"

#include <QAbstractButton>

#include <optional>

class QPainter;

namespace vesk::engine {
class OuterLayer;
}

namespace vesk::host {

// How a glass button looks: its recipe, corner radius (none: a capsule) and em.
struct GlassButtonStyle {
    GlassRecipe recipe = GlassRecipe::button();
    std::optional<double> cornerRadius;
    double em = 16;
    // The label's font; none: semibold at 0.8125 em. Its colour is always the ink.
    std::optional<engine::TextStyle> label;
    // The label's opacity at rest and under the pointer.
    double labelOpacity = 1;
    double hoverLabelOpacity = 1;
    // Padding beside the text and a fixed height; none: from em.
    std::optional<double> padding;
    std::optional<double> height;
};

// A button drawn as host glass: the label (text, or an SVG symbol in the recipe's ink) over
// GlassModifier, hover and press animated on the engine's ticker. The glass, which reaches
// past the button, is painted in an OuterLayer behind it, so the button needs a parent.
class GlassButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds hoverDuration{450};
    static constexpr std::chrono::milliseconds pressDuration{90};
    static constexpr std::chrono::milliseconds releaseDuration{260};
    // The curve hover moves along (press and release ease out).
    [[nodiscard]] static double hoverCurve(double t);

    explicit GlassButton(GlassButtonStyle style, QWidget* parent = nullptr, engine::AnimationTicker* ticker = nullptr);

    [[nodiscard]] const GlassButtonStyle& style() const { return _style; }
    void setStyle(GlassButtonStyle style);
    // An SVG file drawn in the ink instead of the text.
    void setSymbolPath(const QString& path, QSizeF size);
    [[nodiscard]] QSizeF symbolSize() const { return _symbolSize; }
    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] double pressedValue() const { return _pressed.value(); }
    [[nodiscard]] bool hovered() const { return _hovered; }
    // The whole button, glass and label, drawn at this opacity.
    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return _opacity; }

    [[nodiscard]] QSize sizeHint() const override;
    // A window that takes the keyboard (the intro) lets Tab stop at its buttons; Space and Return
    // press them and keyboard focus shows a ring. The pill's buttons never take the focus.
    void setKeyboardFocusable(bool focusable);
    [[nodiscard]] bool showsFocusRing() const { return _focusRing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);
    void animatePressed(bool down);
    void attachLayer();
    void paintFocusRing(QPainter& p, const QRectF& box) const;

    GlassButtonStyle _style;
    QByteArray _recipeKey;
    engine::Animation _hover;
    engine::Animation _pressed;
    bool _hovered = false;
    bool _focusRing = false;
    double _opacity = 1;
    QString _symbolPath;
    QSizeF _symbolSize;
    engine::OuterLayer* _layer = nullptr;
};

} // namespace vesk::host
