#pragma once

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"
#include "app/config/components/tap_gesture.h"

#include <QMarginsF>
#include <QWidget>

#include <functional>

namespace vesk {

class GlassLayer;

// The lighter sibling of the button, for tabs, filters and list entries: its glass blends toward
// the chip's hover look under the pointer; no press, no scaling, no focus ring, no disabled look.
class GlassChip : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QWidget* child = nullptr;
        std::function<void()> onTap;
        QMarginsF padding;
        double radius = 999;
        QString tooltip;
        bool selected = false;
        bool subtle = false; // invisible at rest unless selected (tabs, category lists)
    };
    static constexpr double kEm = 15;

    explicit GlassChip(Params params, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setOnTap(std::function<void()> onTap);
    [[nodiscard]] const Params& params() const { return _params; }
    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] const GlassRecipePtr& restLook() const;
    [[nodiscard]] const GlassRecipePtr& hoverLook() const;
    [[nodiscard]] const GlassRecipePtr& recipe() const { return _recipe; }
    [[nodiscard]] GlassLayer* glassLayer() const { return _glass; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void frame();

    Params _params;
    GlassValue _hover;
    GlassRecipePtr _recipe;
    GlassLayer* _glass = nullptr;
    TapGesture _tap;
};

} // namespace vesk
