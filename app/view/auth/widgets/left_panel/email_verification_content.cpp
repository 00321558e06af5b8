/*
 * Builds the step that waits for a confirmed address and turns two flags, checking and resending,
 * into the look of its three buttons. It hands AuthPanel no login controller, so nothing refreshes
 * it by itself: the owner calls setBusy(), which stores the flags and runs refreshBusy(). Clicks
 * leave as signals, and only while neither flag is set; the panel itself neither checks nor sends
 * mail.
 */
#include "app/view/auth/widgets/left_panel/email_verification_content.h"

#include "app/config/components/round_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

EmailVerificationContent::EmailVerificationContent(Params params, QWidget* parent)
    : AuthPanel(nullptr, parent), _params(std::move(params)) {
    setObjectName(QStringLiteral("EmailVerificationContent"));
    addTitle(QStringLiteral("Check your email"), QStringLiteral("You need to verify your account"));

    column()->addSpacing(48);
    const engine::TextStyle body = interStyle(14, 400, QColor(0xFF1A1A1A), 0, 1.6);
    engine::TextStyle strong = body;
    strong.weight = 600;
    auto* sentRow = new QHBoxLayout;
    sentRow->setSpacing(0);
    sentRow->addWidget(new VeskText(QStringLiteral("We sent an email to "), body, this));
    auto* address = new VeskText(QLatin1Char('\'') + _params.email + QLatin1Char('\''), strong, this);
    address->setObjectName(QStringLiteral("verificationAddress"));
    sentRow->addWidget(address, 1);
    column()->addLayout(sentRow);
    // The gap is one blank line of body text: 14 * 1.6 = 22.4, cut to 22 pixels.
    column()->addSpacing(static_cast<int>(body.pixelSize * body.lineHeight));
    auto* steps = new VeskText(QStringLiteral("1. Click 'Verify account' to finish signing up. You can do this from any "
                                              "device.\n2. Come back here when you're done. This page will auto-reload"),
                               body, this);
    steps->setMaxLines(0);
    column()->addWidget(steps);

    column()->addSpacing(48);
    _continue = addMainButton(QStringLiteral("Continue"), 44, 14, QStringLiteral("continueButton"));
    connect(_continue, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit continueRequested();
    });

    column()->addSpacing(12);
    const engine::TextStyle quiet = interStyle(14, 500, QColor(0xFF757575));
    _resend = new PanelTextButton(QStringLiteral("Resend Verification Email"), quiet, this);
    _resend->setObjectName(QStringLiteral("resendButton"));
    column()->addWidget(_resend, 0, Qt::AlignHCenter);
    connect(_resend, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit resendRequested();
    });

    column()->addSpacing(16);
    _back = new PanelTextButton(QStringLiteral("Try a different email or login method"), quiet, this);
    _back->setObjectName(QStringLiteral("backButton"));
    column()->addWidget(_back, 0, Qt::AlignHCenter);
    connect(_back, &QAbstractButton::clicked, this, [this] {
        if (!isBusy()) emit backRequested();
    });

    column()->addSpacing(32);
    engine::TextStyle small = VeskTheme::lightTheme().textTheme.bodySmall;
    small.color = QColor(0xFF757575);
    auto* note = new VeskText(footnote(_params.supportEmail), small, this);
    note->setObjectName(QStringLiteral("verificationFootnote"));
    note->setMaxLines(0);
    column()->addWidget(note);
    // The parameters may arrive with a flag already set, so the buttons take their state once
    // here.
    refreshBusy();
}

// With an address the sentence ends in it, without a full stop; with none it ends in the product
// name and a full stop.
QString EmailVerificationContent::footnote(const QString& supportEmail) {
    const QString lead = QStringLiteral("Make sure you check your Spam / Trash for an email from ");
    return supportEmail.isEmpty() ? lead + QStringLiteral("VeskVoice.") : lead + supportEmail;
}

void EmailVerificationContent::setBusy(bool checking, bool resending) {
    // Unchanged flags stop here, so the focus handling and the restyling run once for each real
    // change.
    if (_params.isChecking == checking && _params.isResending == resending) return;
    _params.isChecking = checking;
    _params.isResending = resending;
    refreshBusy();
}

void EmailVerificationContent::refreshBusy() {
    const bool busy = isBusy();
    // Only a check draws the focus to its button. During a resend the null holder means the focus
    // is neither moved nor remembered.
    holdFocusWhileBusy(busy, _params.isChecking ? _continue : nullptr);
    _continue->setLoading(_params.isChecking);
    // Checking, it keeps the focus it was pressed with.
    _continue->setEnabled(!busy || _params.isChecking);
    _resend->setEnabled(!busy);
    _resend->setShowsDots(_params.isResending);
    // A resend needs no fading, because the dots take the place of the label; during a check the
    // label stays and drops to half strength.
    _resend->setTextOpacity(_params.isChecking ? 0.5 : 1);
    _back->setEnabled(!busy);
    _back->setTextOpacity(busy ? 0.5 : 1);
}

} // namespace vesk
