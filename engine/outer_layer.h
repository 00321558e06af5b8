#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vesk::engine {

// The one way a control paints outside its own rectangle (shadows, halos, focus rings): a
// sibling widget that follows the control, reaches `margins` beyond it, takes no input and
// calls `paint` with the control's rectangle in the layer's coordinates. Behind sits under
// the control, Above over it. It lives and dies with the control; call update() on it when
// what it paints changes.
class OuterLayer : public QWidget {
    Q_OBJECT
public:
    enum class Placement { Behind, Above };
    using PaintFunction = std::function<void(QPainter& painter, const QRectF& controlRect)>;

    static OuterLayer* attach(QWidget* control, QMargins margins, PaintFunction paint,
                              Placement placement = Placement::Behind);

    void setMargins(QMargins margins);
    [[nodiscard]] QMargins margins() const { return _margins; }
    [[nodiscard]] QWidget* control() const { return _control; }
    // The control's rectangle in this layer's coordinates.
    [[nodiscard]] QRectF controlRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OuterLayer(QWidget* control, QMargins margins, PaintFunction paint, Placement placement);
    void follow();

    QPointer<QWidget> _control;
    QMargins _margins;
    PaintFunction _paint;
    Placement _placement;
};

} // namespace vesk::engine
