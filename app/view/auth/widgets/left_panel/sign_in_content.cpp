/*
 * Builds the first sign-in panel as one column from top to bottom and turns its clicks and
 * submissions into signals, without starting a sign-in itself. The constructor creates the
 * widgets, binds the email field to the screen's text model and ends by applying the busy state.
 * Afterwards the setters change the stored parameters and refresh just what depends on them. Busy
 * combines the screen's own loading flag with the login controller's status, and it both gates the
 * signals and decides which controls are enabled.
 */
#include "app/view/auth/widgets/left_panel/sign_in_content.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/round_button.h"
#include "app/config/components/social_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/login/login_controller.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vesk {

namespace {

// A plain QWidget paints no background of its own here, so the line shows only because auto-fill
// draws the palette's Window colour.
QWidget* rule(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor(0xFFE8E8E8));
    line->setPalette(palette);
    return line;
}

} // namespace

SignInContent::SignInContent(Params params, LoginController* login, QWidget* parent)
    : AuthPanel(login, parent), _params(std::move(params)) {
    setObjectName(QStringLiteral("SignInContent"));
    const double s = _params.scale;
    // Layout spacing takes whole pixels, hence the rounding. px(28, 16) gives 22 at scale 0.8
    // (22.4 rounded), 16 at 0.5 (14 raised to the minimum) and 28 at any scale of 1 or more.
    auto px = [s](double a, double b) { return static_cast<int>(std::round(scaledSize(a, b, s))); };
    // The labels are created empty and then looked up by object name, because addTitle returns
    // nothing. Both lookups must succeed before retitle(), which uses the pointers unchecked.
    addTitle(QString(), QString(), scaledSize(32, 22, s), scaledSize(16, 12, s));
    _title = findChild<VeskText*>(QStringLiteral("panelTitle"));
    _subtitle = findChild<VeskText*>(QStringLiteral("panelSubtitle"));
    retitle();

    column()->addSpacing(px(28, 16));
    const double socialHeight = scaledSize(52, 44, s);
    _google = new SocialButton({QStringLiteral("Google"), Qt::black, scaledSize(18, 14, s), socialHeight, false}, this);
    _google->setObjectName(QStringLiteral("googleButton"));
    column()->addWidget(_google);
    column()->addSpacing(px(12, 8));
    _apple = new SocialButton({QStringLiteral("Apple"), Qt::white, scaledSize(18, 14, s), socialHeight, false}, this);
    _apple->setObjectName(QStringLiteral("appleButton"));
    column()->addWidget(_apple);
    connect(_google, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit socialLoginRequested(QStringLiteral("Google"));
    });
    connect(_apple, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit socialLoginRequested(QStringLiteral("Apple"));
    });

    column()->addSpacing(px(28, 16));
    auto* divider = new QWidget(this);
    auto* row = new QHBoxLayout(divider);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Equal stretch on both rules shares the leftover width, which keeps "OR" centred.
    row->addWidget(rule(divider), 1, Qt::AlignVCenter);
    engine::TextStyle orStyle = VeskTheme::lightTheme().textTheme.bodyMedium;
    orStyle.pixelSize = scaledSize(14, 11, s);
    orStyle.color = QColor(0xFF757575);
    row->addWidget(new VeskText(QStringLiteral("OR"), orStyle, divider));
    row->addWidget(rule(divider), 1, Qt::AlignVCenter);
    column()->addWidget(divider);

    column()->addSpacing(px(28, 16));
    CustomTextField::Params field;
    field.hintText = QStringLiteral("Enter an email address");
    field.keyboardType = Qt::ImhEmailCharactersOnly;
    engine::TextStyle text = VeskTheme::lightTheme().textTheme.bodyLarge;
    text.pixelSize = scaledSize(14, 12, s);
    text.color = Qt::black;
    field.style = text;
    // The field gets its height through padding, from the same 52 to 44 range as the buttons, so
    // they line up at every scale.
    field.contentPadding = paddingFor(scaledSize(52, 44, s), text.pixelSize);
    field.validator = &SignInContent::validateEmail;
    // Enter takes the same route as the Continue button. The signal carries no address and
    // validate() has not run at this point; the text is in emailController.
    field.onFieldSubmitted = [this](const QString&) {
        if (!isBusy()) emit continueRequested();
    };
    _email = new CustomTextField(field, this);
    _email->setObjectName(QStringLiteral("emailField"));
    bindField(_email, _params.emailController);
    column()->addWidget(_email);

    column()->addSpacing(px(8, 6));
    engine::TextStyle note = VeskTheme::lightTheme().textTheme.bodySmall;
    note.pixelSize = scaledSize(12, 10, s);
    note.color = QColor(0xFF757575);
    auto* hint = new VeskText(QStringLiteral("Use your school or work email to access team features"), note, this);
    hint->setMaxLines(0);
    column()->addWidget(hint);

    column()->addSpacing(px(24, 14));
    _continue = addMainButton(QStringLiteral("Continue with Email"), scaledSize(52, 44, s), scaledSize(15, 12, s),
                              QStringLiteral("continueButton"));
    connect(_continue, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit continueRequested();
    });

    // The gap is added only together with the terms, so a panel without a web site has no empty
    // space at its end.
    if (auto* terms = TermsText::create(_params.siteUrl, this)) {
        column()->addSpacing(px(28, 16));
        column()->addWidget(terms);
    }
    // Must come after every control exists, since it touches them all; it also covers a panel
    // created while a sign-in is already running.
    refreshBusy();
}

std::optional<QString> SignInContent::validateEmail(const QString& value) {
    if (value.trimmed().isEmpty()) return QStringLiteral("Please enter your email");
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    if (!pattern.match(value.trimmed()).hasMatch()) return QStringLiteral("Please enter a valid email");
    return std::nullopt;
}

bool SignInContent::isBusy() const {
    // login() can be null, in which case the screen's flag alone decides.
    return _params.isLoading || (login() && login()->authStatus().status == Status::loading);
}

void SignInContent::setLoading(bool loading) {
    if (_params.isLoading == loading) return;
    _params.isLoading = loading;
    refreshBusy();
}

void SignInContent::setFirstName(const QString& firstName) {
    if (_params.firstName == firstName) return;
    _params.firstName = firstName;
    retitle();
}

QString SignInContent::title() const { return _title ? _title->text() : QString(); }

void SignInContent::retitle() {
    const bool named = !_params.firstName.isEmpty();
    // An empty name brings back the general greeting.
    _title->setText(named ? QStringLiteral("Nice to meet you, ") + _params.firstName
                          : QStringLiteral("Get started with Vesk"));
    _subtitle->setText(named ? QStringLiteral("Save your spot — it takes a few seconds.")
                             : QStringLiteral("Write faster in every app using your voice."));
}

void SignInContent::refreshBusy() {
    const bool busy = isBusy();
    // Runs before the field is disabled, while the focus can still be remembered. Continue can
    // hold it only during the screen's own check; in a browser sign-in that button is disabled
    // too, so there is no holder.
    holdFocusWhileBusy(busy, _params.isLoading ? _continue : nullptr);
    _google->setLoading(busy);
    _apple->setLoading(busy);
    _email->setEnabled(!busy);
    // Only the screen's own check shows on this button; a browser sign-in only disables it.
    _continue->setLoading(_params.isLoading);
    // Busy with its own check, it keeps the focus it was pressed with.
    _continue->setEnabled(!busy || _params.isLoading);
}

} // namespace vesk
