#include "app/config/components/glass_panel.h"

#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_layer.h"
#include "app/config/theme/vesk_glass.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace vesk {

GlassSurface::GlassSurface(QWidget* child, GlassRecipePtr recipe, double radius, double em, QWidget* parent)
    : QWidget(parent), _child(child), _painter(std::move(recipe), radius, em) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child) layout->addWidget(_child);
    _glass = new GlassLayer(this, GlassLayer::roomFor(_painter.reach()),
                            [this](QPainter& p, const QRectF& box) {
                                paintUnderGlass(p, box);
                                _painter.paint(p, box);
                            });
}

void GlassSurface::setPadding(const QMargins& padding) { layout()->setContentsMargins(padding); }

void GlassSurface::setRecipe(GlassRecipePtr recipe) {
    GlassPainter next(std::move(recipe), _painter.radius(), _painter.em());
    if (!next.shouldRepaint(_painter)) return;
    _painter = std::move(next);
    _glass->setReach(_glass->reach() | GlassLayer::roomFor(_painter.reach()));
    _glass->update();
}

// A panel that grows a row at a time would otherwise leave a picture of every height it had.
void GlassSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().isValid() && event->oldSize() != event->size()) _painter.forgetPicture(event->oldSize());
}

void GlassSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

GlassPanel::GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipePtr recipe,
                       QWidget* parent)
    : GlassSurface(child, std::move(recipe), radius, kEm, parent) {
    setPadding(padding.value_or(QMargins()));
}

GlassPanel::~GlassPanel() = default;

void GlassPanel::setBlur(double sigma) {
    if (!_backdrop) {
        if (sigma <= 0) return;
        _backdrop = new BackdropBlur(this, sigma);
    }
    _backdrop->setSigma(sigma);
    glassLayer()->update();
}

double GlassPanel::blur() const { return _backdrop ? _backdrop->sigma() : 0; }

void GlassPanel::paintUnderGlass(QPainter& painter, const QRectF& box) const {
    // The radius is the panel's own, not capped to the glass's.
    if (_backdrop) _backdrop->paint(painter, box, this->painter().radius());
}

GlassFieldSurface::GlassFieldSurface(QWidget* child, GlassFieldState state, double radius, QWidget* parent)
    : GlassSurface(child, GlassInputBorder::recipeFor(state), radius, GlassInputBorder::kEm, parent), _state(state),
      _t([this] { frame(); }, state == GlassFieldState::focused ? 1 : 0) {
    glassLayer()->setReach(GlassLayer::roomFor(GlassInputBorder::reach(radius)));
}

void GlassFieldSurface::setState(GlassFieldState state) {
    if (state == _state) return;
    _state = state;
    const double target = state == GlassFieldState::focused ? 1 : 0;
    // Off screen (built in a tab not shown) there is no look to blend from.
    if (isVisible()) _t.runTo(target, kFocus, glassEase, GlassValue::Pace::whole);
    else _t.jumpTo(target);
    frame();
}

void GlassFieldSurface::frame() {
    if (_state == GlassFieldState::error || _state == GlassFieldState::disabled) {
        setRecipe(GlassInputBorder::recipeFor(_state));
        return;
    }
    setRecipe(GlassRecipe::lerp(VeskGlass::field(), VeskGlass::fieldFocused(), _t.value()));
}

} // namespace vesk
