#include "app/config/components/custom_text_field.h"

#include "app/config/components/glass_control.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

const QString kEye = QStringLiteral("icons/eye.svg");
const QString kEyeOff = QStringLiteral("icons/eye-off.svg");

// A tappable icon with no inner spacing; Tab reaches it after the field, with its ring around it.
class IconTap final : public GlassControl {
public:
    IconTap(VeskIcon* icon, std::optional<QSize> constraints) : GlassControl(nullptr) {
        drawFocusRingAround(6);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(icon, 0, Qt::AlignCenter);
        if (constraints) setFixedSize(*constraints);
    }

protected:
    void paintEvent(QPaintEvent*) override {} // the icon paints itself
};

QString eyeName(bool obscured) { return obscured ? QStringLiteral("Show password") : QStringLiteral("Hide password"); }

QColor iconColor() { return VeskTheme::lightTheme().colorScheme.onSurfaceVariantOrOnSurface(); }

QFont fontOf(const engine::TextStyle& style) { return engine::TextLayout::font(style); }

} // namespace

CustomTextField::CustomTextField(Params params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _obscureText(_params.obscureText),
      _radius(_params.borderRadius >= 20 ? _params.borderRadius : 14), _float([this] {
          if (_frame) _frame->update();
      }) {
    const auto& theme = VeskTheme::lightTheme();
    _padding = _params.contentPadding.value_or(theme.controls.inputDecoration.contentPadding);
    setAttribute(Qt::WA_TranslucentBackground);
    if (_params.minimumSize) setMinimumSize(*_params.minimumSize);
    if (_params.maximumSize) setMaximumSize(*_params.maximumSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _box = new QWidget;
    _box->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(_padding);
    row->setSpacing(10);
    if (!_params.prefixIcon.isEmpty()) {
        _prefix = new VeskIcon(_params.prefixIcon, _params.prefixIconSize, iconColor());
        row->addWidget(_prefix, 0, Qt::AlignVCenter);
    }

    const engine::TextStyle textStyle =
        _params.style.value_or(withColor(theme.textTheme.bodyLarge, theme.colorScheme.onSurface));
    QPalette editorPalette = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        editorPalette.setColor(group, QPalette::Base, Qt::transparent);
        editorPalette.setColor(group, QPalette::Text, group == QPalette::Disabled ? theme.disabled : textStyle.color);
    }
    if (_params.maxLines != 1) {
        _area = new QPlainTextEdit;
        _area->setPlainText(_params.initialValue);
        _area->setFrameShape(QFrame::NoFrame);
        _area->viewport()->setAutoFillBackground(false);
        _area->document()->setDocumentMargin(0);
        _area->setFont(fontOf(textStyle));
        // Tab goes on to the next control, as in every other field: a keyboard user is never held.
        _area->setTabChangesFocus(true);
        // Without a line limit the text area fills the height the field is given.
        if (_params.maxLines > 0)
            _area->setFixedHeight(int(std::ceil(QFontMetricsF(_area->font()).lineSpacing() * _params.maxLines)) + 2);
        connect(_area, &QPlainTextEdit::textChanged, this, [this] {
            _onFocusChange();
            recheck();
            if (_params.onChanged) _params.onChanged(text());
        });
        _editor = _area;
    } else {
        _line = new QLineEdit(_params.initialValue);
        _line->setFrame(false);
        _line->setFont(fontOf(textStyle));
        _line->setInputMethodHints(_params.keyboardType);
        connect(_line, &QLineEdit::textChanged, this, [this](const QString& value) {
            _onFocusChange();
            recheck();
            if (_params.onChanged) _params.onChanged(value);
        });
        connect(_line, &QLineEdit::returnPressed, this, [this] {
            if (_params.onFieldSubmitted) _params.onFieldSubmitted(text());
        });
        _editor = _line;
    }
    _editor->setProperty("veskOwnFrame", true); // the field's glass is this control's
    _editor->setPalette(editorPalette);
    _editor->installEventFilter(this);
    // The painted label (else the hint) is the field's name to a screen reader.
    _editor->setAccessibleName(_params.labelText.isEmpty() ? _params.hintText : _params.labelText);
    _editor->setAccessibleDescription(spokenHint());
    row->addWidget(_editor, 1);

    if (_params.isPassword && _params.obscureText) {
        _eyeIcon = new VeskIcon(visibilityIcon(), 20, iconColor());
        auto* eye = new IconTap(_eyeIcon, _params.suffixIconConstraints);
        eye->setAccessibleName(eyeName(_obscureText));
        connect(eye, &QAbstractButton::clicked, this, [this] { _togglePasswordVisibility(); });
        _eye = eye;
        row->addWidget(_eye, 0, Qt::AlignVCenter);
    }
    if (_line) _line->setEchoMode(_obscureText ? QLineEdit::Password : QLineEdit::Normal);
    column->addWidget(_box, _area && _params.maxLines == 0 ? 1 : 0);

    engine::TextStyle errorStyle = withColor(theme.textTheme.bodySmall, theme.colorScheme.error);
    _error = new VeskText(QString(), errorStyle); // one line, cut with an ellipsis
    _error->setContentsMargins(_padding.left(), 6, _padding.right(), 0);
    _error->hide();
    // Read out as it appears, or when it says something new while the focus stays put.
    setAccessibleRole(_error, QAccessible::Notification);
    column->addWidget(_error);

    // The glass lies behind the whole control, under the box part of it, so its outline and the
    // floating label reach beyond the control without being cut.
    _frame = new GlassFieldFrame(this, _radius, _editor);
    _frame->setArea([this](const QRectF& control) {
        return QRectF(control.topLeft() + QPointF(_box->pos()), QSizeF(_box->size()));
    });
    _frame->setGap([this] { return labelGap(); });
    _frame->setFill(_params.fillColor);
    // The floating label stands on the top edge, half of it above the field.
    const int labelRoom =
        int(std::ceil(QFontMetricsF(fontOf(theme.controls.inputDecoration.floatingLabel)).height() / 2)) + 2;
    // The hint is painted there too, through the transparent editor: Qt's placeholder would take
    // the editor's font instead of the hint's.
    _frame->setOverlay(
        [this](QPainter& p, const QRectF& box) {
            paintHint(p, box);
            paintLabel(p, box);
        },
        QMargins(0, labelRoom, 0, 0));
    setEnabled(_params.enabled);
    const bool floating = _params.floatingLabelBehavior == FloatingLabelBehavior::always
                          || (_params.floatingLabelBehavior == FloatingLabelBehavior::automatic && !text().isEmpty());
    _float.jumpTo(floating ? 1 : 0);
}

CustomTextField::~CustomTextField() = default;

QString CustomTextField::text() const { return _line ? _line->text() : _area->toPlainText(); }

void CustomTextField::setText(const QString& text) {
    if (_line) _line->setText(text);
    else _area->setPlainText(text);
}

QString CustomTextField::visibilityIcon() const { return _obscureText ? kEye : kEyeOff; }

void CustomTextField::_togglePasswordVisibility() {
    _obscureText = !_obscureText;
    if (_line) _line->setEchoMode(_obscureText ? QLineEdit::Password : QLineEdit::Normal);
    if (_eyeIcon) _eyeIcon->setPath(visibilityIcon());
    if (_eye) _eye->setAccessibleName(eyeName(_obscureText));
}

std::optional<QString> CustomTextField::validate() {
    _errorText = _params.validator ? _params.validator(text()) : std::nullopt;
    // Only the error look and the message change: the editor, its focus and its caret stay.
    _frame->setError(_errorText.has_value());
    const bool sayAgain = _errorText && _error->isVisible() && _error->text() != *_errorText;
    _error->setText(_errorText.value_or(QString()));
    _error->setVisible(_errorText.has_value()); // a message that shows is heard by its showing
    if (sayAgain) announce(_error);
    _editor->setAccessibleDescription(_errorText.value_or(spokenHint()));
    return _errorText;
}

QString CustomTextField::spokenHint() const {
    // The painted hint, where the field's name does not say it already.
    const QString name = _editor->accessibleName();
    return name.contains(_params.hintText, Qt::CaseInsensitive) ? QString() : _params.hintText;
}

void CustomTextField::recheck() {
    // A message stays only while it is true: once the field is put right it goes.
    if (_errorText && _params.validator && !_params.validator(text())) (void)validate();
}

void CustomTextField::_onFocusChange() {
    bool floating = false;
    switch (_params.floatingLabelBehavior) {
    case FloatingLabelBehavior::always: floating = true; break;
    case FloatingLabelBehavior::never: floating = false; break;
    case FloatingLabelBehavior::automatic: floating = _editor->hasFocus() || !text().isEmpty(); break;
    }
    if (floating != (_float.target() == 1)) _float.runTo(floating ? 1 : 0, kFloat, glassEase, GlassValue::Pace::whole);
    _frame->update();
}

std::optional<engine::TextStyle> CustomTextField::shownHintStyle() const {
    // The hint shows where the label has made room for it.
    if (_params.hintText.isEmpty() || !text().isEmpty()) return std::nullopt;
    if (!_params.labelText.isEmpty() && _float.target() != 1) return std::nullopt;
    return hintStyle();
}

engine::TextStyle CustomTextField::hintStyle() const {
    if (_params.hintStyle) return *_params.hintStyle;
    const auto& theme = VeskTheme::lightTheme();
    return withColor(theme.textTheme.bodyMedium, engine::colors::withOpacity(theme.colorScheme.onSurface, 0.6));
}

void CustomTextField::paintHint(QPainter& p, const QRectF& box) const {
    const std::optional<engine::TextStyle> style = shownHintStyle();
    if (!style) return;
    engine::TextStyle s = *style;
    s.lineHeight = 0;
    // Where the editor puts its first character: a line edit keeps 2 px inside, a text area none.
    const double left = box.left() + _editor->geometry().left() + (_line ? 2 : 0);
    const double height = QFontMetricsF(fontOf(s)).height();
    const double centre = _area ? box.top() + _padding.top() + QFontMetricsF(_area->font()).height() / 2
                                : box.top() + _editor->geometry().center().y() + 0.5;
    engine::TextLayout::paint(p, QRectF(left, centre - height / 2, box.right() - _padding.right() - left, height),
                              _params.hintText, s, Qt::AlignLeft | Qt::AlignVCenter, _area ? _params.maxLines : 1);
}

engine::TextStyle CustomTextField::labelStyleAt(double t) const {
    const auto& theme = VeskTheme::lightTheme();
    // Resting in the field the label stands where a hint would and must not read as typed text.
    const engine::TextStyle rest = withColor(theme.textTheme.bodyMedium, hintStyle().color);
    const engine::TextStyle up = theme.controls.inputDecoration.floatingLabel;
    engine::TextStyle s = t < 0.5 ? rest : up;
    s.pixelSize = rest.pixelSize + (up.pixelSize - rest.pixelSize) * t;
    s.color = engine::colors::lerp(rest.color, up.color, t);
    s.lineHeight = 0;
    if (!isEnabled()) s.color = theme.disabled;
    return s;
}

QRectF CustomTextField::restingLabelBox(const QRectF& box) const {
    const double left = _editor->geometry().left() + (_line ? 2 : 0);
    const double lineHeight = QFontMetricsF(fontOf(labelStyleAt(0))).height();
    const double centre = _area ? box.top() + _padding.top() + lineHeight / 2 : box.center().y();
    return QRectF(box.left() + left, centre - lineHeight / 2, box.width() - left - _padding.right(), lineHeight);
}

std::optional<LabelGap> CustomTextField::labelGap() const {
    if (_params.labelText.isEmpty()) return std::nullopt;
    const double extent = engine::TextLayout::measure(_params.labelText, labelStyleAt(1)).width();
    return LabelGap{double(_padding.left()), extent, glassEase(_float.value())};
}

void CustomTextField::paintLabel(QPainter& p, const QRectF& box) const {
    if (_params.labelText.isEmpty()) return;
    const double t = glassEase(_float.value());
    const engine::TextStyle style = labelStyleAt(t);
    const QRectF rest = restingLabelBox(box);
    const double height = QFontMetricsF(fontOf(style)).height();
    // From its place in the field to the middle of the top edge, in the notch.
    const double x = rest.left() + (box.left() + _padding.left() - rest.left()) * t;
    const double cy = rest.center().y() + (box.top() - rest.center().y()) * t;
    engine::TextLayout::paint(p, QRectF(x, cy - height / 2, box.right() - x, height), _params.labelText, style,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
}

bool CustomTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) _onFocusChange();
    return QWidget::eventFilter(watched, event);
}

void CustomTextField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_params.autofocus && !_focusedOnce) {
        _focusedOnce = true;
        _editor->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace vesk
