#include "app/config/components/glass_button.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"
#include "engine/painter_state_guard.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace vesk {

const GlassMetrics& GlassMetrics::of(GlassSize size) {
    static const GlassMetrics small{32, 13, 16, 15}, medium{40, 14, 22, 16}, large{48, 15, 26, 18},
        hero{56, 16, 30, 20};
    switch (size) {
    case GlassSize::small: return small;
    case GlassSize::medium: return medium;
    case GlassSize::large: return large;
    case GlassSize::hero: return hero;
    }
    return medium;
}

const GlassRecipePtr& restRecipe(GlassTone tone) {
    switch (tone) {
    case GlassTone::solid: return VeskGlass::solid();
    case GlassTone::dark: return VeskGlass::dark();
    case GlassTone::clear: break;
    }
    return VeskGlass::button();
}

const GlassRecipePtr& hoverRecipe(GlassTone tone) {
    switch (tone) {
    case GlassTone::solid: return VeskGlass::solidHover();
    case GlassTone::dark: return VeskGlass::darkHover();
    case GlassTone::clear: break;
    }
    return VeskGlass::buttonHover();
}

// --- GlassButton

namespace {
// The ring reaches 4 px beyond the button, one more for its anti-aliased edge.
constexpr int kRingRoom = 5;
} // namespace

GlassButton::GlassButton(Params params, QWidget* parent)
    : GlassControl(parent), _params(std::move(params)), _hover([this] { frame(); }), _press([this] { frame(); }),
      _recipe(restRecipe(_params.tone)) {
    // Its own height; as wide as its content (shrinking with an ellipsis), its width, or all there is.
    const auto horizontal = _params.expand                    ? QSizePolicy::Expanding
                            : (_params.width || isIconOnly()) ? QSizePolicy::Fixed
                                                              : QSizePolicy::Preferred;
    setSizePolicy(horizontal, QSizePolicy::Fixed);
    buildContent();
    const GlassPainter glass(hoverRecipe(_params.tone), cornerRadius(), metrics().fontSize);
    QMargins room = GlassLayer::roomFor(glass.reach())
                    | GlassLayer::roomFor(GlassPainter(_recipe, cornerRadius(), metrics().fontSize).reach());
    room = room | QMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom);
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) { paintGlass(p, box); });
    if (!_params.tooltip.isEmpty()) {
        setToolTip(_params.tooltip);
        GlassTooltips::setDelay(this, GlassTooltips::kControlDelay);
    }
    setBusy(_params.loading);
    stateChanged();
    frame();
}

GlassButton::~GlassButton() = default;

engine::TextStyle GlassButton::labelStyle(double fontSize) { return interStyle(fontSize, 500, Qt::black, -0.15, 1.2); }

bool GlassButton::isIconOnly() const {
    const bool zeroPadding = _params.padding && _params.padding->isNull();
    return !_params.icon.isEmpty() && _params.label.isEmpty() && !_params.child && zeroPadding;
}

double GlassButton::cornerRadius() const {
    const double h = _params.height.value_or(metrics().height);
    return std::min(_params.radius, h / 2);
}

void GlassButton::buildContent() {
    const GlassMetrics& m = metrics();
    _content = new QWidget(this);
    _content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(_content);
    grid->setSpacing(0);
    QMarginsF pad = _params.padding.value_or(QMarginsF(m.hPadding, 0, m.hPadding, 0));
    grid->setContentsMargins(pad.toMargins());

    _row = new QWidget(_content);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const bool iconOnly = isIconOnly();
    QWidget* lead = _params.leading;
    if (!lead && !_params.icon.isEmpty()) lead = _iconView = new VeskIcon(_params.icon, m.iconSize);
    if (lead) {
        lead->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(lead, 0, Qt::AlignVCenter);
    }
    if (!iconOnly) {
        if (lead) row->addSpacing(int(glassControlStyle().iconGap));
        QWidget* body = _params.child;
        if (!body) {
            body = _text = new VeskText(_params.label, labelStyle(m.fontSize));
            _text->setColor(std::nullopt); // the button's content colour
        }
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(body, 1, Qt::AlignVCenter);
    }
    QSizePolicy keep = _row->sizePolicy();
    keep.setRetainSizeWhenHidden(true); // a loading button keeps its size
    _row->setSizePolicy(keep);
    grid->addWidget(_row, 0, 0, Qt::AlignCenter);

    _spinner = new VeskDots(std::nullopt, 0.36 * m.fontSize, _content);
    grid->addWidget(_spinner, 0, 0, Qt::AlignCenter);
    _content->installEventFilter(this);
    _fade.setContent(_content);
}

QSize GlassButton::sizeHint() const {
    const double h = _params.height.value_or(metrics().height);
    double w;
    if (isIconOnly()) w = h;
    else if (_params.width) w = *_params.width;
    else w = _content->layout()->sizeHint().width();
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize GlassButton::minimumSizeHint() const {
    QSize s = sizeHint();
    if (!isIconOnly() && !_params.width) s.setWidth(std::min(s.width(), _content->layout()->minimumSize().width()));
    return s;
}

void GlassButton::setLoading(bool loading) {
    if (loading == _params.loading) return;
    _params.loading = loading;
    setBusy(loading);
}

void GlassButton::setLabel(const QString& label) {
    _params.label = label;
    if (_text) _text->setText(label);
    stateChanged();
    updateGeometry();
}

void GlassButton::setInk(std::optional<QColor> ink) {
    _params.ink = ink;
    frame();
}

void GlassButton::stateChanged() {
    const bool was = _takesInput;
    _takesInput = takesInput();
    if (was && !_takesInput) {
        // A button that turns disabled under the pointer returns to rest.
        const auto& style = glassControlStyle();
        _hover.runTo(0, style.hover);
        _press.runTo(0, style.pressUp);
    }
    setText(_params.label);
    _row->setVisible(!_params.loading);
    _spinner->setVisible(_params.loading);
    frame();
}

double GlassButton::scale() const { return glassControlScale(_hover.value(), _press.value()); }

QColor GlassButton::contentColor() const {
    QColor c = _params.ink.value_or(_recipe->ink);
    if (!isEnabled() && !_params.loading) c = engine::colors::scaleOpacity(c, glassControlStyle().disabledInk);
    return c;
}

void GlassButton::frame() {
    _recipe = GlassRecipe::lerp(restRecipe(_params.tone), hoverRecipe(_params.tone), glassEase(_hover.value()));
    const QColor ink = contentColor();
    QPalette pal = _content->palette();
    if (pal.color(QPalette::WindowText) != ink) {
        pal.setColor(QPalette::WindowText, ink);
        _content->setPalette(pal);
    }
    if (_text) {
        engine::TextStyle s = labelStyle(metrics().fontSize);
        if (_recipe->inkShadow.alpha() > 0)
            s.shadow = engine::TextShadow{_recipe->inkShadow, QPointF(0, 0.05 * s.pixelSize), 0.05 * s.pixelSize};
        const auto& now = _text->textStyle().shadow;
        if (now.has_value() != s.shadow.has_value() || (now && now->color != s.shadow->color)) _text->setTextStyle(s);
    }
    if (_spinner) _spinner->setColor(ink);
    _fade.set(1, 0, scale());
    if (_glass) _glass->update();
    update();
}

void GlassButton::paintGlass(QPainter& p, const QRectF& box) const {
    const engine::PainterStateGuard saved(p);
    const QPointF c = box.center();
    const double s = scale();
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);
    GlassPainter(_recipe, _params.radius, metrics().fontSize).paint(p, box);
    if (showsFocusRing()) {
        const double r = std::min(_params.radius, box.height() / 2);
        paintFocusRing(p, box, r + 5, r + 7);
    }
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
    _fade.paint(p);
}

void GlassButton::resizeEvent(QResizeEvent* event) {
    GlassControl::resizeEvent(event);
    _fade.place();
}

QString spokenTextOf(const QWidget* content) {
    if (!content) return {};
    if (auto* text = qobject_cast<const VeskText*>(content)) return text->text();
    QStringList words;
    for (const VeskText* text : content->findChildren<VeskText*>()) words << text->text();
    return words.join(QLatin1Char(' '));
}

QString GlassButton::spokenName() const {
    if (!_params.tooltip.isEmpty()) return _params.tooltip;
    return _params.label.isEmpty() ? spokenTextOf(_params.child) : _params.label;
}

void GlassButton::enterEvent(QEnterEvent* event) {
    if (takesInput()) _hover.runTo(1, glassControlStyle().hover);
    GlassControl::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent* event) {
    _hover.runTo(0, glassControlStyle().hover);
    GlassControl::leaveEvent(event);
}

void GlassButton::downChanged(bool down) {
    const auto& style = glassControlStyle();
    if (down) _press.runTo(1, style.pressDown);
    else _press.runTo(0, style.pressUp);
}

// One dip, down and back up, however short the key was held.
void GlassButton::playKeyPress() {
    const auto& style = glassControlStyle();
    QPointer<GlassButton> self(this);
    _press.runTo(1, style.pressDown, engine::curves::linear, GlassValue::Pace::byDistance, [self] {
        if (self) self->_press.runTo(0, glassControlStyle().pressUp);
    });
}

bool GlassButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _content && event->type() == QEvent::LayoutRequest) updateGeometry();
    return GlassControl::eventFilter(watched, event);
}

} // namespace vesk
