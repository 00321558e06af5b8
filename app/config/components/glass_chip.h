#pragma once

#include "app/config/components/glass_control.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"

#include <QMarginsF>

namespace vesk {

class GlassLayer;

// The lighter sibling of the button, for tabs, filters and list entries: its glass blends toward
// the chip's hover look under the pointer; no press, no scaling, no focus ring, no disabled look.
// Keyboard focus shows the hover look. A screen connects to `clicked`. A chip that shows a
// selection (tabs, filters) is checkable: a click selects it as Qt's checkable buttons do
// (`setAutoExclusive` for a group of which one is selected), and its selection is its checked state.
class GlassChip : public GlassControl {
    Q_OBJECT
public:
    struct Params {
        QWidget* child = nullptr;
        QMarginsF padding;
        double radius = 999;
        QString tooltip;
        bool checkable = false; // implied by `selected`
        bool selected = false;
        bool subtle = false; // invisible at rest unless selected (tabs, category lists)
    };
    static constexpr double kEm = 15;

    explicit GlassChip(Params params, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return isChecked(); }
    [[nodiscard]] const Params& params() const { return _params; }
    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] const GlassRecipePtr& restLook() const;
    [[nodiscard]] const GlassRecipePtr& hoverLook() const;
    [[nodiscard]] const GlassRecipePtr& recipe() const { return _recipe; }
    [[nodiscard]] GlassLayer* glassLayer() const { return _glass; }
    [[nodiscard]] QString spokenName() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusRingChanged() override { followPointer(); }

private:
    void frame();
    void followPointer();

    Params _params;
    GlassValue _hover;
    GlassRecipePtr _recipe;
    GlassLayer* _glass = nullptr;
};

} // namespace vesk
