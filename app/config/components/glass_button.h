#pragma once

#include "app/config/components/glass_control.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"
#include "app/config/components/vesk_motion.h"

#include <QColor>
#include <QMarginsF>
#include <QString>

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

// The texts of a control's content, as a screen reader would read it.
[[nodiscard]] QString spokenTextOf(const QWidget* content);

// A glass button: a token blended toward its hover look under the pointer, shrinking slightly on
// hover and press, a teal ring for keyboard focus, dimmed content when disabled and a dots
// spinner while its action runs. Its glass and ring lie in the kit's outer layer behind it.
// A screen connects to `clicked`; `setEnabled(false)` disables it.
class GlassButton : public GlassControl {
    Q_OBJECT
public:
    struct Params {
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
        QString tooltip;                  // also what a screen reader calls it
        double radius = 999;              // at most half the height; 999 is a pill
        std::optional<QMarginsF> padding; // the size's horizontal inset when absent
    };

    explicit GlassButton(Params params, QWidget* parent = nullptr);
    ~GlassButton() override;

    void setLoading(bool loading);
    void setLabel(const QString& label);
    void setInk(std::optional<QColor> ink);

    [[nodiscard]] const Params& params() const { return _params; }
    [[nodiscard]] const GlassMetrics& metrics() const { return GlassMetrics::of(_params.size); }
    [[nodiscard]] bool isIconOnly() const;
    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] double pressValue() const { return _press.value(); }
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
    [[nodiscard]] QString spokenName() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void downChanged(bool down) override;
    void playKeyPress() override;
    void focusRingChanged() override { frame(); }
    void inputChanged() override { stateChanged(); }

private:
    void buildContent();
    void stateChanged();
    void frame();
    void paintGlass(QPainter& painter, const QRectF& box) const;

    Params _params;
    bool _takesInput = false;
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
