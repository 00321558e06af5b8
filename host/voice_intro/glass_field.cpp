/*
 * Puts a line edit that paints its own caret and placeholder inside a container that paints the
 * icon and the glass. Keys go from the edit to the container's command(), which runs the callbacks
 * of the current GlassField value or moves the focus among the window's fields. The user's edits
 * leave through setText; the model's text comes in at construction and in apply(), so a model
 * change shows only after apply(). The glass lies on an outer layer, attached once the container
 * has a parent.
 */
#include "host/voice_intro/glass_field.h"

#include "engine/focus.h"
#include "engine/outer_layer.h"
#include "engine/scheduler.h"
#include "engine/svg_icon.h"
#include "host/glass/glass_layers.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>

#include <algorithm>

namespace vesk::host {

namespace {

// Qt's caret is not drawn: the field paints its own in its colour.
class NoCaretStyle final : public QProxyStyle {
public:
    // Zero width is what hides the caret; other metrics pass through, so the field keeps its usual
    // measures.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// One style serves all the fields, because QWidget::setStyle takes no ownership. The application
// owns it, and the QPointer turns null when it dies with the application, so a later call makes a
// new one instead of returning a dangling pointer.
QStyle* noCaretStyle() {
    static QPointer<NoCaretStyle> style;
    if (!style) {
        style = new NoCaretStyle;
        style->setParent(qApp);
    }
    return style;
}

struct FieldColors {
    QColor placeholder, text, caret;
};

FieldColors colorsOf(GlassField::Style style) {
    if (style == GlassField::Style::Search)
        return {QColor::fromRgbF(1, 1, 1, 0.42f), intro_palette::introInk, intro_palette::introAccent};
    return {QColor::fromRgbF(117 / 255.0f, 117 / 255.0f, 117 / 255.0f, 0.85f), Qt::black, QColor(3, 79, 70)};
}

} // namespace

// The closures hold the model weakly and may outlive it: reading then gives an empty string and
// writing does nothing. `get` returns a reference, but the text is handed on as a copy.
GlassField modelBoundField(const QString& placeholder, VoiceIntroModel& model,
                           const QString& (VoiceIntroModel::*get)() const, void (VoiceIntroModel::*set)(const QString&)) {
    const QPointer<VoiceIntroModel> m(&model);
    GlassField field;
    field.placeholder = placeholder;
    field.text = [m, get] { return m ? (m.data()->*get)() : QString(); };
    field.setText = [m, set](const QString& text) {
        if (m) (m.data()->*set)(text);
    };
    return field;
}

CaretTextField::CaretTextField(QWidget* parent) : QLineEdit(parent) {
    setStyle(noCaretStyle());
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = palette();
    // Both roles must be transparent, or the edit's own background would cover the glass behind
    // it.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    setPalette(p);
    setAutoFillBackground(false);
    // Typing or moving holds the caret shown; the blink goes on once the keys rest.
    connect(this, &QLineEdit::textChanged, this, [this] { _caret.restart(); });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { _caret.restart(); });
}

// Only plain keys become commands; the keypad modifier is let through because the keypad's Enter
// carries it. With Shift, Control or the like, or when command() returns false, the key stays with
// QLineEdit. Tab is not among the cases, since Qt hands it to focusNextPrevChild() first.
void CaretTextField::keyPressEvent(QKeyEvent* event) {
    auto* container = qobject_cast<GlassFieldContainer*>(parentWidget());
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (container && (mods == Qt::NoModifier || mods == Qt::KeypadModifier)) {
        std::optional<GlassFieldContainer::Command> command;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: command = GlassFieldContainer::Command::InsertNewline; break;
        case Qt::Key_Up: command = GlassFieldContainer::Command::MoveUp; break;
        case Qt::Key_Down: command = GlassFieldContainer::Command::MoveDown; break;
        default: break;
        }
        if (command && container && container->command(*command)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// Inside a container the answer is true even if no other control is found: the focus then stays
// here, and Qt's own tab search does not run.
bool CaretTextField::focusNextPrevChild(bool next) {
    auto* container = qobject_cast<GlassFieldContainer*>(parentWidget());
    if (!container) return QLineEdit::focusNextPrevChild(next);
    if (container->command(next ? GlassFieldContainer::Command::InsertTab : GlassFieldContainer::Command::InsertBacktab))
        return true;
    // Past the fields: on to the first other control along the chain, whatever order the fields
    // were made in.
    const QList<CaretTextField*> fields = GlassFieldContainer::fields(window());
    const auto isField = [&fields](const QWidget* w) { return fields.contains(w); };
    if (QWidget* w = engine::nextTabStop(this, next, window(), isField))
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void CaretTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    _caret.start();
    update();
    emit onFocus(true);
}

void CaretTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    _caret.stop();
    // Coming back from another window emits onFocus(true) again with no false in between, so a
    // listener must bear two in a row.
    update();
    // Another window taking the keyboard ends no editing.
    if (event->reason() == Qt::ActiveWindowFocusReason) return;
    emit onFocus(false);
}

void CaretTextField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    if (text().isEmpty() && !placeholder.isEmpty()) {
        p.setFont(placeholderFont);
        p.setPen(placeholderColor);
        const QRectF box = QRectF(rect()).adjusted(2, 0, 0, 0);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(placeholderFont).elidedText(placeholder, Qt::ElideRight, box.width()));
    }
    if (hasFocus() && _caret.visible()) {
        const QRect at = cursorRect();
        const QFontMetricsF fm(font());
        const double height = fm.ascent() + fm.descent();
        // The caret takes its x from Qt's cursor rectangle but its height from the font, centred
        // in the field: ascent plus descent of 19 in a field 24 high starts at 2.5. A font without
        // height falls back to the cursor rectangle.
        p.fillRect(QRectF(at.center().x() - 0.75, (height > 0 ? (this->height() - height) / 2 : at.top()), 1.5,
                          height > 0 ? height : at.height()),
                   caretColor);
    }
}

// The recipe key is read from _look, so _look must stay declared before _recipeKey: members are
// initialised in the order of declaration.
GlassFieldContainer::GlassFieldContainer(GlassField field, GlassFieldLook look, QString iconFolder, QWidget* parent)
    : QWidget(parent), _parent(std::move(field)), _look(std::move(look)), _recipeKey(_look.recipe.key()) {
    auto* edit = new CaretTextField(this);
    const QPointer<GlassFieldContainer> self(this);
    connect(edit, &CaretTextField::onFocus, this, [self](bool focused) {
        if (self && self->_parent.onFocus) self->_parent.onFocus(focused);
    });
    const FieldColors colors = colorsOf(_parent.style);
    edit->caretColor = colors.caret;
    edit->setFont(introFont(QStringLiteral("Inter-Medium"), 15));
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, colors.text);
    edit->setPalette(p);
    edit->placeholder = _parent.placeholder;
    // Painted by us, the placeholder is no text of Qt's: a reader hears it as the field's name.
    edit->setAccessibleName(_parent.placeholder);
    edit->placeholderFont = introFont(QStringLiteral("Inter-Regular"), 15);
    edit->placeholderColor = colors.placeholder;
    edit->setText(_parent.text ? _parent.text() : QString());
    // textEdited fires for the user's edits only, not for setText(), so a text coming from the
    // model is not written back to it.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (_parent.setText) _parent.setText(text);
    });
    _iconColor = colors.placeholder;
    if (!_parent.icon.isEmpty()) {
        const QString path = QDir(iconFolder).filePath(_parent.icon + QStringLiteral(".svg"));
        // Without the file the path stays empty and hasIcon() is false, so the text starts at 16
        // instead of 14 + 15 + 10 = 39.
        if (QFileInfo::exists(path)) _iconPath = path;
    }
    // Focus given to the container lands in the edit.
    setFocusProxy(edit);
    attachLayer();
    if (_parent.autofocus) {
        // The field can be destroyed during the delay; the guarded pointer is then null and the
        // callback returns.
        const QPointer<CaretTextField> target(edit);
        (void)engine::Scheduler::instance().postDelayed(kAutofocusDelay, [target] {
            // Only a field still on screen, in a window, that takes input.
            if (!target || target->isWindow() || !target->window()->isVisible() || !target->isEnabled()) return;
            target->setFocus(Qt::OtherFocusReason);
        });
    }
}

// Looked up among the direct children on each call, so callers must expect null once the edit is
// gone.
CaretTextField* GlassFieldContainer::field() const {
    for (QObject* child : children())
        if (auto* edit = qobject_cast<CaretTextField*>(child)) return edit;
    return nullptr;
}

// Takes over the callbacks at once. Placeholder, style, icon and autofocus were used at
// construction and are not applied again here, and a new trailingInset shows at the next resize.
void GlassFieldContainer::apply(GlassField field) {
    _parent = std::move(field);
    CaretTextField* edit = this->field();
    if (!edit || !_parent.text) return;
    const QString model = _parent.text();
    // Setting an equal text would still send the cursor to the end and drop the selection and undo
    // history, which would disturb typing on every update.
    if (edit->text() != model) edit->setText(model);
}

// Only the outer layer needs repainting, as its paint callback reads _focus. An unchanged value
// costs nothing, so this can be called on each animation frame.
void GlassFieldContainer::setGlassFocus(double focus) {
    if (focus == _focus) return;
    _focus = focus;
    if (_layer) _layer->update();
}

bool GlassFieldContainer::command(Command command) {
    // The current value's actions: a copy, since an action may replace it.
    const GlassField current = _parent;
    switch (command) {
    case Command::InsertNewline:
        // onReturnNext wins over onSubmit; when it returns false the focus stays. Return counts as
        // handled even with neither set. This move wraps, so Return in the last field leads to the
        // first, unlike Tab below.
        if (current.onReturnNext) {
            if (current.onReturnNext()) moveFocus(field(), +1);
        } else if (current.onSubmit) {
            current.onSubmit();
        }
        return true;
    case Command::MoveUp:
    case Command::MoveDown:
        if (!current.onMove) return false;
        current.onMove(command == Command::MoveUp ? -1 : +1);
        return true;
    // Past the last field (or before the first) Tab goes on to the intro's buttons.
    case Command::InsertTab: return moveFocus(field(), +1, false);
    case Command::InsertBacktab: return moveFocus(field(), -1, false);
    }
    return false;
}

// Walks depth first, each widget before its children. A child that is a window of its own is
// skipped with all it holds, and isVisible() needs the ancestors shown too, so a hidden window
// yields an empty list.
QList<CaretTextField*> GlassFieldContainer::fields(QWidget* root) {
    QList<CaretTextField*> found;
    if (!root) return found;
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        if (auto* edit = qobject_cast<CaretTextField*>(widget); edit && edit->isEnabled() && edit->isVisible())
            found.append(edit);
        found.append(fields(widget));
    }
    return found;
}

bool GlassFieldContainer::moveFocus(QWidget* control, int step, bool wrap) {
    if (!control) return false;
    QWidget* window = control->window();
    if (!window || window == control) return false;
    QList<CaretTextField*> all = fields(window);
    struct Placed {
        CaretTextField* field;
        double bottom, left;
    };
    std::vector<Placed> placed;
    for (CaretTextField* f : all) {
        // Fields sit in different containers, so their positions compare only in the window's
        // coordinates.
        const QPointF origin = f->mapTo(window, QPointF(0, 0));
        placed.push_back({f, origin.y() + f->height(), origin.x()});
    }
    // Reading order: the higher bottom edge first, exact ties by the left edge.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.bottom != b.bottom) return a.bottom < b.bottom;
        return a.left < b.left;
    });
    const auto n = qsizetype(placed.size());
    const auto it = std::find_if(placed.begin(), placed.end(), [control](const Placed& p) { return p.field == control; });
    // A disabled or hidden control is not in the list and has no place to step from.
    if (it == placed.end()) return false;
    const qsizetype i = it - placed.begin();
    // With three fields, a step of +1 from index 2 gives 3: without `wrap` that is refused, and
    // the caller can look beyond the fields.
    if (!wrap && (i + step < 0 || i + step >= n)) return false;
    // A lone field that wraps would come back to itself: the move counts as done and the focus
    // stays.
    if (n < 2) return true;
    // The % of a negative number is negative or zero in C++, hence the added n: from index 0 back
    // among three, (-1 % 3 + 3) % 3 = 2.
    placed[size_t(((i + step) % n + n) % n)].field->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

// A press on the icon or the padding also puts the cursor to work in the edit; accepting it keeps
// it from the widgets behind.
void GlassFieldContainer::mousePressEvent(QMouseEvent* event) {
    if (CaretTextField* edit = field(); edit && !isWindow()) edit->setFocus(Qt::MouseFocusReason);
    event->accept();
}

void GlassFieldContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeField();
}

// At a width of 300 with an icon and the default trailing inset, the edit gets 300 - 39 - 16 =
// 245. The width stops at zero in a container narrower than its insets, and the height is at least
// 20.
void GlassFieldContainer::placeField() {
    CaretTextField* edit = field();
    if (!edit) return;
    const int left = int(leadingInset());
    const int height = std::max(20, int(QFontMetricsF(edit->font()).height() + 6));
    edit->setGeometry(left, (this->height() - height) / 2,
                      std::max(0, width() - left - int(_parent.trailingInset)), height);
}

void GlassFieldContainer::paintEvent(QPaintEvent*) {
    if (_iconPath.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    engine::SvgIcon::paint(p, QRectF(14, (height() - 15) / 2.0, 15, 15), _iconPath, _iconColor);
}

// A container made without a parent gets its layer here, when it is given one.
void GlassFieldContainer::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) attachLayer();
    QWidget::changeEvent(event);
}

void GlassFieldContainer::attachLayer() {
    if (_layer || !parentWidget()) return;
    // int() cuts off the fraction of the glass's reach; the 4 extra pixels more than make up for
    // it.
    const int margin = int(GlassLayers::outsideExtent(_look.recipe, _look.em)) + 4;
    _layer = engine::OuterLayer::attach(this, QMargins(margin, margin, margin, margin), [this](QPainter& p, const QRectF& rect) {
        GlassModifier::paintCached(p, rect, _look.recipe, _recipeKey, {_look.cornerRadius, _look.em, 0, 0, _focus});
    });
}

} // namespace vesk::host
