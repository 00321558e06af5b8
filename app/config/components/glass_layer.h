#pragma once

#include "engine/outer_layer.h"

#include <QMargins>
#include <QObject>
#include <QPointer>

class QPainter;
class QWidget;

namespace vesk {

// Where a control of the kit paints its glass: behind the control in the engine's outer layer,
// which reaches `reach` beyond the control's rectangle so shadows, halos and focus rings are
// never clipped by the control itself. The layer is attached once the control has a parent; a
// control that is a window paints its glass itself (call paintInControl from its paintEvent).
class GlassLayer : public QObject {
public:
    using PaintFunction = engine::OuterLayer::PaintFunction;

    GlassLayer(QWidget* control, QMargins reach, PaintFunction paint);

    void setReach(QMargins reach);
    [[nodiscard]] QMargins reach() const { return _reach; }
    // Repaints the glass.
    void update();
    // Paints the glass into the control when it has no layer to paint in.
    void paintInControl(QPainter& painter) const;
    [[nodiscard]] engine::OuterLayer* layer() const { return _layer; }

    // Room for a reach of fractional pixels.
    [[nodiscard]] static QMargins roomFor(const QMarginsF& reach);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();

    QPointer<QWidget> _control;
    QPointer<engine::OuterLayer> _layer;
    QMargins _reach;
    PaintFunction _paint;
};

} // namespace vesk
