#include "app/config/components/glass_panel.h"

#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_layer.h"
#include "app/config/theme/vesk_glass.h"
#include "engine/subtree_picture.h"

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
                                if (paintComposed(p, box)) return;
                                paintUnderGlass(p, box);
                                _painter.paint(p, box);
                            });
}

void GlassSurface::setPadding(const QMargins& padding) { layout()->setContentsMargins(padding); }

void GlassSurface::setRecipe(GlassRecipePtr recipe) {
    GlassPainter next(std::move(recipe), _painter.radius(), _painter.em());
    next.setGround(_painter.ground());
    if (!next.shouldRepaint(_painter)) return;
    _painter = std::move(next);
    ++_glassGeneration;
    _glass->setReach(_glass->reach() | GlassLayer::roomFor(_painter.reach()));
    _glass->update();
}

void GlassSurface::setGround(std::optional<QColor> ground) {
    if (ground == _painter.ground()) return;
    _painter.setGround(ground);
    ++_glassGeneration;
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
    if (sigma <= 0) setLayerOpaque(false);
    glassLayer()->update();
}

double GlassPanel::blur() const { return _backdrop ? _backdrop->sigma() : 0; }

bool GlassPanel::paintComposed(QPainter& painter, const QRectF& box) const {
    if (!_backdrop) {
        // On its ground the glass covers its whole layer: nothing beneath need be painted there.
        setLayerOpaque(this->painter().ground().has_value());
        return false;
    }
    // Over a backdrop that stands still, glass and backdrop are one opaque picture, copied.
    const QByteArray key = QByteArray::number(glassGeneration()) + ' ' + QByteArray::number(this->painter().em());
    const bool composed =
        _backdrop->paintComposed(painter, box, this->painter().radius(), glassLayer()->reach(), key,
                                 [this](QPainter& p, const QRectF& at) { this->painter().paint(p, at); });
    setLayerOpaque(composed);
    return composed;
}

void GlassPanel::setLayerOpaque(bool opaque) const {
    // An opaque layer spares its ancestors' painting beneath it. Not over a sibling: Qt would no
    // longer paint that beneath the layer, and its changes would not be seen.
    QWidget* layer = glassLayer()->layer();
    if (!layer) return;
    if (opaque) {
        for (QObject* o : layer->parentWidget()->children()) {
            if (o == layer) break;
            if (auto* w = qobject_cast<QWidget*>(o); w && w != this && w->isVisible() && !w->isWindow()) opaque = false;
        }
    }
    if (layer->testAttribute(Qt::WA_OpaquePaintEvent) == opaque) return;
    layer->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    // Glass again: what lies beneath paints there anew.
    if (!opaque) layer->window()->update(QRect(layer->mapTo(layer->window(), QPoint()), layer->size()));
}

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
    // Off screen (built in a tab not shown) there is no look to blend from.
    if (!isVisible()) {
        showState(state);
        return;
    }
    // The blend runs by itself: a picture kept of the surface's subtree paints it (and its glass) anew.
    engine::SubtreePicture::setLive(this, true);
    _t.runTo(state == GlassFieldState::focused ? 1 : 0, kFocus, glassEase, GlassValue::Pace::whole,
             [this] {
                 engine::SubtreePicture::changed(this); // the blend's last step
                 engine::SubtreePicture::setLive(this, false);
             });
    frame();
}

void GlassFieldSurface::showState(GlassFieldState state) {
    _state = state;
    _t.jumpTo(state == GlassFieldState::focused ? 1 : 0);
    engine::SubtreePicture::setLive(this, false);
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
