/*
 * Builds the password step, sized by a scale factor, and runs the password reset itself. Sign-in
 * and going back leave as signals, while a reset goes from forgotPassword() into a coroutine that
 * asks the login controller and reports the outcome in a snackbar. The sign-in and the reset
 * status of that controller both count as busy, and its changes reach refreshBusy() through
 * AuthPanel.
 */
#include "app/view/auth/widgets/left_panel/login_content.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/round_button.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/snackbar_utils.h"
#include "app/view_model/controllers/login/login_controller.h"

#include "engine/async.h"

#include <QCoroTask>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Takes its arguments by value, because the coroutine outlives the call that starts it and
// references could dangle once it suspends. The controller must be alive at the start; the guarded
// pointer notices if it is destroyed while the mail is under way.
QCoro::Task<void> sendReset(QPointer<LoginController> login, QString email) {
    auto send = login->forgotPassword(email);
    const bool sent = co_await send;
    if (!login) co_return;
    // A failure is reported only if the controller's status is an error; any other unsuccessful
    // end stays silent.
    if (sent) {
        SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Password reset email sent to ") + email,
                                              SnackbarType::success);
    } else if (login->resetPasswordStatus().status == Status::error) {
        SnackbarUtils::showResponsiveSnackBar(login->resetPasswordStatus().message.value_or(QString()),
                                              SnackbarType::error);
    }
}

} // namespace

LoginContent::LoginContent(Params params, LoginController* login, QWidget* parent)
    : AuthPanel(login, parent), _params(params) {
    setObjectName(QStringLiteral("LoginContent"));
    const double s = _params.scale;
    // Rounds to whole pixels for the layout: px(48, 22) is 48 at scale 1, 24 at 0.5 and stops at
    // 22 for 0.4.
    auto px = [s](double a, double b) { return static_cast<int>(std::round(scaledSize(a, b, s))); };
    addTitle(QStringLiteral("Welcome back"), QStringLiteral("Sign in to your account"), scaledSize(32, 22, s),
             scaledSize(16, 12, s));
    const QMargins padding = paddingFor(scaledSize(52, 44, s), 14);

    column()->addSpacing(px(48, 22));
    _email = addAddressField(padding, _params.emailController);

    column()->addSpacing(px(20, 12));
    _password = addPasswordField(QStringLiteral("Enter your password"), QStringLiteral("Password"), padding,
                                 &LoginContent::validatePassword, _params.passwordController);
    connect(this, &AuthPanel::passwordSubmitted, this, &LoginContent::signInRequested);

    column()->addSpacing(px(8, 4));
    engine::TextStyle quiet = VeskTheme::lightTheme().textTheme.bodyMedium;
    quiet.pixelSize = scaledSize(14, 11, s);
    quiet.color = QColor(0xFF757575);
    _forgot = new PanelTextButton(QStringLiteral("Forgot password?"), quiet, this);
    _forgot->setObjectName(QStringLiteral("forgotButton"));
    column()->addWidget(_forgot, 0, Qt::AlignRight);
    connect(_forgot, &QAbstractButton::clicked, this, &LoginContent::forgotPassword);

    column()->addSpacing(px(32, 16));
    _signIn = addMainButton(QStringLiteral("Sign In"), scaledSize(52, 44, s), scaledSize(15, 12, s),
                            QStringLiteral("signInButton"));
    connect(_signIn, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit signInRequested();
    });

    column()->addSpacing(px(16, 10));
    engine::TextStyle back = VeskTheme::lightTheme().textTheme.bodyMedium;
    back.color = QColor(0xFF757575);
    _back = new PanelTextButton(QStringLiteral("Use a different email or login method"), back, this);
    _back->setObjectName(QStringLiteral("backButton"));
    column()->addWidget(_back, 0, Qt::AlignHCenter);
    connect(_back, &QAbstractButton::clicked, this, &LoginContent::backRequested);

    if (auto* terms = TermsText::create(_params.siteUrl, this)) {
        column()->addSpacing(px(32, 16));
        column()->addWidget(terms);
    }
    refreshBusy();
}

// Only an empty password is refused. The minimum length of the sign-up step isn't applied to an
// existing one, and spaces count as input.
std::optional<QString> LoginContent::validatePassword(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("Please enter your password");
    return std::nullopt;
}

// A running reset blocks signing in as well, and the other way round, since both share this
// answer.
bool LoginContent::isBusy() const {
    return login() && (login()->authStatus().status == Status::loading
                       || login()->resetPasswordStatus().status == Status::loading);
}

// Returns at once while a request runs or without a controller, so sendReset() starts with a live
// one. The address comes trimmed from the read-only field; a blank one gives a message and no
// request.
void LoginContent::forgotPassword() {
    if (isBusy() || !login()) return;
    const QString email = _email->text().trimmed();
    if (email.isEmpty()) {
        SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Please enter your email above"), SnackbarType::error);
        return;
    }
    engine::fireAndForget(sendReset(QPointer<LoginController>(login()), email), "LoginContent: password reset");
}

// The focus moves to the sign-in button first, because disabling the password field would drop it.
// The address field is left out, as it is disabled from the start.
void LoginContent::refreshBusy() {
    const bool busy = isBusy();
    holdFocusWhileBusy(busy, _signIn);
    _password->setEnabled(!busy);
    _forgot->setEnabled(!busy);
    _signIn->setLoading(busy);
    _back->setEnabled(!busy);
}

} // namespace vesk
