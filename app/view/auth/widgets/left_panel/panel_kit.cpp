/*
 * Supplies what the sign-in steps share: a text model, a text button, the panel base, the terms
 * line and the logo. AuthPanel stacks widgets in one column in the order its add functions are
 * called, ties fields to TextController models, keeps the list that validate() walks and looks
 * after the keyboard focus during busy periods. A change of the login controller calls the virtual
 * refreshBusy(), where a derived panel updates its controls. TermsText draws its own pieces and
 * uses the same boxes to find the link under the mouse.
 */
#include "app/view/auth/widgets/left_panel/panel_kit.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/round_button.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/login/login_controller.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

// Equal text emits nothing. That ends the circle bindField() sets up, where the field and the
// model each write to the other.
void TextController::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    emit textChanged(_text);
}

double scaledSize(double a, double b, double s) { return std::clamp(a * s, b, a); }

PanelTextButton::PanelTextButton(QString label, engine::TextStyle style, QWidget* parent)
    : GlassControl(parent), _style(std::move(style)) {
    setText(label);
    setAccessibleName(label);
    drawFocusRingAround(4);
}

void PanelTextButton::setTextOpacity(double opacity) {
    if (opacity == _opacity) return;
    _opacity = opacity;
    update();
}

void PanelTextButton::setShowsDots(bool dots, double dotSize) {
    // Asking for the state already shown changes nothing, so a different dotSize has no effect
    // while dots are up.
    if (dots == showsDots()) return;
    if (dots) {
        _dots = new VeskDots(_style.color, dotSize, this);
        // A child added to a widget that is already visible stays hidden until it is shown
        // explicitly.
        _dots->show();
        _dots->move((width() - _dots->sizeHint().width()) / 2, (height() - _dots->sizeHint().height()) / 2);
    } else {
        delete _dots;
        _dots = nullptr;
    }
    update();
}

// Adds 2 pixels to the width and keeps the height at 20 or more: text measuring 80.3 by 17 asks
// for 83 by 20.
QSize PanelTextButton::sizeHint() const {
    const QSizeF size = engine::TextLayout::measure(text(), _style);
    return {static_cast<int>(std::ceil(size.width() + 2)), static_cast<int>(std::ceil(std::max(size.height(), 20.0)))};
}

void PanelTextButton::paintEvent(QPaintEvent*) {
    if (_dots) {
        // Centred again on each paint, as the button may have been resized since the dots were
        // made. The label isn't drawn while they run.
        _dots->move((width() - _dots->sizeHint().width()) / 2, (height() - _dots->sizeHint().height()) / 2);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(_opacity);
    engine::TextLayout::paint(p, rect(), text(), _style, Qt::AlignCenter, 1);
}

AuthPanel::AuthPanel(LoginController* login, QWidget* parent) : QWidget(parent), _login(login) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The panel is the context object, so the connection ends with it. This only answers later
    // changes; a derived constructor calls refreshBusy() itself once its widgets exist.
    if (login) connect(login, &LoginController::changed, this, [this] { refreshBusy(); });
}

void AuthPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A new step starts on its first field still to fill, else on its first control. A window
    // not active yet focuses on activation what it was given: without it, the window's first control.
    if (!window()->isActiveWindow()) (void)focusFirstControl(this, Qt::OtherFocusReason, FirstFocus::emptyField);
    focusFirstControlSoon(this, Qt::OtherFocusReason, FirstFocus::emptyField);
}

LoginController* AuthPanel::login() const { return _login; }

// Checks the bound fields and puts the focus on the first wrong one, unless that already has it.
// First means the order of the bindField() calls, not the place in the column. A panel with no
// fields passes.
bool AuthPanel::validate() {
    CustomTextField* firstWrong = nullptr;
    // validate() on a field is true when its value is wrong. It stands before the !firstWrong test
    // so that the fields after the first wrong one are checked too.
    for (const auto& field : _fields)
        if (field && field->validate() && !firstWrong) firstWrong = field;
    if (firstWrong && !firstWrong->editor()->hasFocus()) firstWrong->editor()->setFocus(Qt::OtherFocusReason);
    return firstWrong == nullptr;
}

// Lends the focus to holder while the panel is busy and returns it afterwards. Call it before
// disabling the controls: later the focused widget would already have lost the focus, and there
// would be nothing to remember. Focus outside the panel, or a null holder, is left alone.
void AuthPanel::holdFocusWhileBusy(bool busy, QWidget* holder) {
    QWidget* now = QApplication::focusWidget();
    const bool inside = now && isAncestorOf(now);
    if (busy) {
        if (!inside || !holder) return;
        // The busy action itself pressed from the keyboard keeps it, and gets it back if lost.
        _focusBeforeBusy = now;
        if (now != holder) holder->setFocus(Qt::OtherFocusReason);
        return;
    }
    QPointer<QWidget> back = _focusBeforeBusy;
    _focusBeforeBusy = nullptr;
    // Only where the focus still waits for it: the user may have moved on.
    if (back && (!now || now == holder || !inside))
        QMetaObject::invokeMethod(
            this,
            [back] {
                // Queued because callers enable their controls only after this function returns,
                // and setFocus() does nothing on a disabled widget. By then the widget may also be
                // destroyed or hidden, hence the fresh checks.
                if (back && back->isEnabled() && back->isVisible()) back->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
}

// Enters the field for validate() even when there is no model. With one, the model's text replaces
// the field's at the start, and from then on a change on either side reaches the other.
void AuthPanel::bindField(CustomTextField* field, TextController* model) {
    _fields.emplace_back(field);
    if (!model) return;
    field->setText(model->text());
    // A field without a line edit still follows the model, but nothing is written back from it.
    if (QLineEdit* line = field->lineEdit()) {
        connect(line, &QLineEdit::textChanged, model, &TextController::setText);
    }
    connect(model, &TextController::textChanged, field, [field](const QString& text) {
        // The comparison keeps a keystroke that comes back from the model from rewriting the line
        // being typed in.
        if (field->text() != text) field->setText(text);
    });
}

// Also sweeps out entries whose field has been destroyed in the meantime.
void AuthPanel::leaveForm(CustomTextField* field) {
    std::erase_if(_fields, [field](const QPointer<CustomTextField>& f) { return f == field || !f; });
}

// A size left out keeps the theme's own; the weights and colours are set here in either case.
void AuthPanel::addTitle(const QString& title, const QString& subtitle, std::optional<double> titleSize,
                         std::optional<double> subtitleSize) {
    const VeskTheme& theme = VeskTheme::lightTheme();
    engine::TextStyle t = theme.textTheme.headlineMedium;
    if (titleSize) t.pixelSize = *titleSize;
    t.weight = 800;
    t.letterSpacing = -1.2;
    t.color = Qt::black;
    auto* titleText = new VeskText(title, t, this);
    titleText->setObjectName(QStringLiteral("panelTitle"));
    titleText->setHeadingLevel(1);
    titleText->setMaxLines(0);
    _column->addWidget(titleText);
    _column->addSpacing(4);
    engine::TextStyle st = theme.textTheme.bodyLarge;
    if (subtitleSize) st.pixelSize = *subtitleSize;
    st.weight = 400;
    st.color = QColor(0xFF757575);
    auto* subtitleText = new VeskText(subtitle, st, this);
    subtitleText->setObjectName(QStringLiteral("panelSubtitle"));
    subtitleText->setMaxLines(0);
    _column->addWidget(subtitleText);
}

GlassButton* AuthPanel::addMainButton(const QString& label, double height, double fontSize, const QString& name) {
    RoundButton::Params params;
    params.label = label;
    params.color = Qt::white;
    params.height = height;
    params.fontSize = fontSize;
    auto* button = new RoundButton(params, this);
    button->setObjectName(name);
    _column->addWidget(button);
    return button;
}

// The address is shown for reference: it starts disabled, has no validator and follows the model
// like the other fields.
CustomTextField* AuthPanel::addAddressField(const QMargins& padding, TextController* model) {
    CustomTextField::Params params;
    params.labelText = QStringLiteral("Email");
    params.enabled = false;
    params.contentPadding = padding;
    auto* field = new CustomTextField(params, this);
    field->setObjectName(QStringLiteral("emailField"));
    // Shown, not edited: a reader hears it as read-only, and Tab passes it.
    if (QLineEdit* line = field->lineEdit()) {
        line->setReadOnly(true);
        line->setFocusPolicy(Qt::NoFocus);
    }
    bindField(field, model);
    _column->addWidget(field);
    return field;
}

CustomTextField* AuthPanel::addPasswordField(const QString& label, const QString& hint, const QMargins& padding,
                                             std::optional<QString> (*validator)(const QString&),
                                             TextController* model) {
    CustomTextField::Params params;
    params.labelText = label;
    params.hintText = hint;
    params.obscureText = true;
    params.isPassword = true;
    params.contentPadding = padding;
    params.validator = validator;
    // panelBusy() is asked at the moment of the submit, not when the field is made, and derived
    // panels override it. A submit during a request is dropped.
    params.onFieldSubmitted = [this](const QString&) {
        if (!panelBusy()) emit passwordSubmitted();
    };
    auto* field = new CustomTextField(params, this);
    field->setObjectName(QStringLiteral("passwordField"));
    bindField(field, model);
    _column->addWidget(field);
    return field;
}

// Splits what one text line of 1.4 times the font size leaves of the height: 52 with size 14 gives
// (52 - 19.6) / 2 = 16.2, so 16 above and below. It never goes under 4.
QMargins AuthPanel::paddingFor(double height, double fontSize) {
    const int vertical = std::max(4, static_cast<int>(std::round((height - fontSize * 1.4) / 2)));
    return {16, vertical, 16, vertical};
}

} // namespace vesk

#include "app/main.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/auth/setup_kit.h"

#include "engine/async.h"

#include <QCoroTask>
#include <QMouseEvent>

namespace vesk {

namespace {

engine::TextStyle termsStyle(bool link) {
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.bodySmall;
    style.color = link ? QColor(Qt::black) : QColor(0xFF757575);
    return style;
}

} // namespace

// Without a site there is nothing to link to, so the result is null and the caller has to test it
// before adding it to a layout.
TermsText* TermsText::create(const QString& site, QWidget* parent) {
    if (site.isEmpty()) return nullptr;
    return new TermsText(site, parent);
}

TermsText::TermsText(QString site, QWidget* parent) : QWidget(parent), _site(std::move(site)) {
    setObjectName(QStringLiteral("termsText"));
    installKitAccessibility();
    // Without tracking, move events come only while a button is held, and the cursor wouldn't
    // change on hovering over a link.
    setMouseTracking(true);
    // The order is the reading order, shared by layout, painting and spokenText(). An empty link
    // marks plain text, and the boxes stay empty until layoutPieces() runs.
    _pieces = {{QStringLiteral("By signing up, you agree to our "), {}, {}},
               {QStringLiteral("Terms of Service"), _site + QLatin1String(kTermsPath), {}},
               {QStringLiteral(" and "), {}, {}},
               {QStringLiteral("Privacy Policy"), _site + QLatin1String(kPrivacyPath), {}},
               {QStringLiteral("."), {}, {}}};
}

QString TermsText::spokenText() const {
    QString said;
    for (const auto& piece : _pieces) said += piece.text;
    return said;
}

// Sets the pieces side by side on one line, then shifts them to the centre: 160 pixels of text in
// a width of 200 start at 20. Text wider than the widget starts at 0. Painting and both mouse
// handlers call this first, so the boxes fit the current width.
void TermsText::layoutPieces() {
    double total = 0;
    for (auto& piece : _pieces) {
        const QSizeF size = engine::TextLayout::measure(piece.text, termsStyle(!piece.link.isEmpty()));
        piece.box = QRectF(total, 0, size.width(), size.height());
        total += size.width();
    }
    const double x0 = std::max(0.0, (width() - total) / 2);
    for (auto& piece : _pieces) piece.box.translate(x0, 0);
}

QSize TermsText::sizeHint() const {
    double total = 0, height = 0;
    for (const auto& piece : _pieces) {
        const QSizeF size = engine::TextLayout::measure(piece.text, termsStyle(!piece.link.isEmpty()));
        total += size.width();
        height = std::max(height, size.height());
    }
    return {static_cast<int>(std::ceil(total)), static_cast<int>(std::ceil(height))};
}

// Empty when the point lies on plain text or beside the line. It reads the boxes as they stand, so
// layoutPieces() must have run.
QString TermsText::linkAt(const QPointF& point) const {
    for (const auto& piece : _pieces)
        if (!piece.link.isEmpty() && piece.box.contains(point)) return piece.link;
    return {};
}

void TermsText::paintEvent(QPaintEvent*) {
    layoutPieces();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& piece : _pieces) {
        const bool link = !piece.link.isEmpty();
        engine::TextLayout::paint(p, piece.box.adjusted(0, 0, 1, 0), piece.text, termsStyle(link),
                                  Qt::AlignLeft | Qt::AlignTop, 1);
        if (link) {
            p.setPen(QPen(Qt::black, 1));
            const double y = piece.box.bottom() - 2.5;
            p.drawLine(QPointF(piece.box.left(), y), QPointF(piece.box.right(), y));
        }
    }
}

void TermsText::mouseMoveEvent(QMouseEvent* event) {
    layoutPieces();
    setCursor(linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void TermsText::mouseReleaseEvent(QMouseEvent* event) {
    layoutPieces();
    const QString link = linkAt(event->position());
    if (link.isEmpty()) return;
    // The root view holds the link opener; the sign-in pages lie under it while they take clicks.
    const MyApp* app = MyApp::of(this);
    // The lambda captures nothing, because it is gone while its coroutine may still be suspended;
    // the launcher and the link go in as parameters, which the coroutine keeps. Without a MyApp
    // above this widget a default launcher is used.
    engine::fireAndForget([](UrlLauncherUtils urls, QString url) -> QCoro::Task<void> {
        auto open = urls.openUrl(url);
        co_await open;
    }(app ? app->urls() : UrlLauncherUtils(), link), "TermsText: opening a page");
}

// Mark, gap and word size grow together: scale 0.5 gives a mark of 22, a gap of 4 and text of 16
// pixels. The letter spacing stays fixed, and the stretch at the end keeps the logo to the left.
LogoWidget::LogoWidget(double scale, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("logoWidget"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* mark = new VeskMark(44 * scale, Qt::black, this);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addSpacing(static_cast<int>(std::round(8 * scale)));
    engine::TextStyle word = VeskTheme::lightTheme().textTheme.headlineMedium;
    word.pixelSize = 32 * scale;
    word.weight = 800;
    word.letterSpacing = -1.0;
    word.color = Qt::black;
    row->addWidget(new VeskText(QStringLiteral("Vesk"), word, this), 0, Qt::AlignVCenter);
    row->addStretch(1);
}

} // namespace vesk
