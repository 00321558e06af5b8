#pragma once

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"
#include "app/config/components/tap_gesture.h"
#include "app/config/components/vesk_motion.h"

#include <QAbstractButton>
#include <QColor>
#include <QMarginsF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace vesk {

class GlassLayer;
class VeskDots;
class VeskIcon;
class VeskText;

// The size choices of the kit's buttons.
enum class GlassSize { small, medium, large, hero };

struct GlassMetrics {
    double height;
    double fontSize;
    double hPadding; // horizontal content inset
    double iconSize;

    [[nodiscard]] static const GlassMetrics& of(GlassSize size);
};

// Clear, teal and near-black glass.
enum class GlassTone { clear, solid, dark };
[[nodiscard]] const GlassRecipePtr& restRecipe(GlassTone tone);
[[nodiscard]] const GlassRecipePtr& hoverRecipe(GlassTone tone);

// The look and timing every glass control shares.
struct GlassControlStyle {
    std::chrono::milliseconds hover{450};
    std::chrono::milliseconds pressDown{90};
    std::chrono::milliseconds pressUp{260};
    double hoverShrink = 0.025;                     // share of the size lost under the pointer
    double pressShrink = 0.03;                      // and further while pressed
    double disabledInk = 0.4;                       // opacity of a disabled control's content
    QColor focusRing{QColor::fromRgba(0x73034F46)}; // teal at 45 %
    double focusGap = 2;                            // the ring lies 2 .. 4 px outside the control
    double focusWidth = 2;
    double iconGap = 8;
};
[[nodiscard]] const GlassControlStyle& glassControlStyle();
// The size a control is drawn at for its hover and press values (0 .. 1 each).
[[nodiscard]] double glassControlScale(double hover, double press);

// The keyboard-focus ring: a band from `gap` to `gap + width` outside `box`, its inner corners
// `innerRadius` and its outer ones `outerRadius`.
void paintFocusRing(QPainter& painter, const QRectF& box, double innerRadius, double outerRadius);
// Whether a focus change comes from the keyboard, the only focus that shows a ring.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

// A glass button: a token blended toward its hover look under the pointer, shrinking slightly on
// hover and press, a teal ring for keyboard focus, dimmed content when disabled and a dots
// spinner while its action runs. Its glass and ring lie in the kit's outer layer behind it.
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Params {
        std::function<void()> onPressed; // none: disabled
        QString label;                   // one line, cut with an ellipsis
        QWidget* child = nullptr;        // content instead of the label
        QString icon;                    // an icon file of the asset folder, before the label or alone
        QWidget* leading = nullptr;      // content before the label in the icon's place (logos)
        GlassSize size = GlassSize::medium;
        GlassTone tone = GlassTone::clear;
        bool expand = false; // fill the available width
        std::optional<double> width;
        std::optional<double> height;     // the size's height when absent
        bool loading = false;             // spinner, and no input
        std::optional<QColor> ink;        // content colour; the recipe's ink when absent
        QString tooltip;                  // also the accessible name
        double radius = 999;              // at most half the height; 999 is a pill
        std::optional<QMarginsF> padding; // the size's horizontal inset when absent
    };

    explicit GlassButton(Params params, QWidget* parent = nullptr);
    ~GlassButton() override;

    void setOnPressed(std::function<void()> onPressed);
    void setLoading(bool loading);
    void setLabel(const QString& label);
    void setInk(std::optional<QColor> ink);

    [[nodiscard]] const Params& params() const { return _params; }
    [[nodiscard]] const GlassMetrics& metrics() const { return GlassMetrics::of(_params.size); }
    [[nodiscard]] bool isActive() const { return _enabled; }
    [[nodiscard]] bool isIconOnly() const;
    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] double pressValue() const { return _press.value(); }
    [[nodiscard]] bool showsFocusRing() const { return _focusHighlight; }
    // 1 - 0.025 x eased hover - 0.03 x press.
    [[nodiscard]] double scale() const;
    [[nodiscard]] const GlassRecipePtr& recipe() const { return _recipe; }
    [[nodiscard]] double cornerRadius() const;
    [[nodiscard]] QColor contentColor() const;
    [[nodiscard]] VeskText* labelText() const { return _text; }
    [[nodiscard]] VeskIcon* iconView() const { return _iconView; }
    [[nodiscard]] VeskDots* spinner() const { return _spinner; }
    [[nodiscard]] GlassLayer* glassLayer() const { return _glass; }
    // The style of a button's label text at a font size.
    [[nodiscard]] static engine::TextStyle labelStyle(double fontSize);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    void buildContent();
    void stateChanged();
    void frame();
    void activate();
    void paintGlass(QPainter& painter, const QRectF& box) const;

    Params _params;
    bool _enabled = false;
    bool _focusHighlight = false;
    TapGesture _tap;
    GlassValue _hover;
    GlassValue _press;
    GlassRecipePtr _recipe;
    QWidget* _content = nullptr;
    QWidget* _row = nullptr;
    VeskText* _text = nullptr;
    VeskIcon* _iconView = nullptr;
    VeskDots* _spinner = nullptr;
    SubtreeFade _fade{this};
    GlassLayer* _glass = nullptr;
};

} // namespace vesk
