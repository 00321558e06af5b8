/*
 * Declares the panel that waits for the mail confirmation; its owner supplies the two busy flags
 * and answers its three signals.
 */
#pragma once

#include "app/view/auth/widgets/left_panel/panel_kit.h"

namespace vesk {

class GlassButton;

// Waiting for the confirmation mail: continue, resend, or go back.
class EmailVerificationContent : public AuthPanel {
    Q_OBJECT
public:
    struct Params {
        QString email;
        // Either flag makes isBusy() true and holds back all three actions. Checking shows as
        // loading on the continue button, resending as dots on the resend button.
        bool isChecking = false;
        bool isResending = false;
        QString supportEmail; // empty: the mail is named by the product alone
    };
    explicit EmailVerificationContent(Params params, QWidget* parent = nullptr);

    void setBusy(bool checking, bool resending);
    [[nodiscard]] bool isBusy() const { return _params.isChecking || _params.isResending; }

    [[nodiscard]] GlassButton* continueButton() const { return _continue; }
    [[nodiscard]] PanelTextButton* resendButton() const { return _resend; }
    [[nodiscard]] PanelTextButton* backButton() const { return _back; }
    [[nodiscard]] static QString footnote(const QString& supportEmail);

signals:
    void continueRequested();
    void resendRequested();
    void backRequested();

protected:
    void refreshBusy() override;

private:
    Params _params;
    GlassButton* _continue = nullptr;
    PanelTextButton* _resend = nullptr;
    PanelTextButton* _back = nullptr;
};

} // namespace vesk
