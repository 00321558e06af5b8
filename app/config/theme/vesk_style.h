#pragma once

#include <QProxyStyle>

class QStyleOptionSlider;

namespace vesk {

// The theme's looks of the standard Qt controls a screen places: push buttons on clear glass,
// flat push buttons as text buttons, tool buttons as icon buttons that bloom glass under the
// pointer, text fields with the glass border and a 16 x 14 inset, check boxes (switches with the
// "veskSwitch" property), radio buttons, sliders, progress bars, tab bars, dividers, popup menus,
// tooltips and thin scroll bars that show only while scrolling. It serves the whole application
// but changes only widgets inside content the theme was applied to; others keep the base style.
class VeskStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Makes it the application's style once; later calls do nothing.
    static void install();
    [[nodiscard]] static VeskStyle* instance();

    // Where the scroll bar's thumb is painted: 6 px thick at rest, 9 under the pointer or while
    // dragged, 2 px from the side and inside the bar's track.
    [[nodiscard]] static QRectF scrollbarThumb(const QStyleOptionSlider& option, const QWidget* widget);
    // Whether the scroll bar shows its thumb now (scrolled a moment ago, hovered or dragged).
    [[nodiscard]] static bool scrollbarShown(const QWidget* scrollBar);

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    [[nodiscard]] QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                       const QWidget* widget = nullptr) const override;
    [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption* option,
                                       const QWidget* widget = nullptr) const override;
    [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                                  const QWidget* widget = nullptr) const override;
    [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget = nullptr) const override;
    [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                                QStyleHintReturn* returnData = nullptr) const override;

private:
    VeskStyle();
};

} // namespace vesk
