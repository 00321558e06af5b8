#pragma once

#include "app/view/auth/widgets/left_panel/panel_kit.h"

namespace vesk {

class GlassButton;

// The password step of an existing account.
class LoginContent : public AuthPanel {
    Q_OBJECT
public:
    struct Params {
        TextController* emailController = nullptr;
        TextController* passwordController = nullptr;
        double scale = 1;
        QString siteUrl; // the product's web site, for the terms; empty: none
    };
    LoginContent(Params params, LoginController* login, QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool panelBusy() const override { return isBusy(); }
    [[nodiscard]] static std::optional<QString> validatePassword(const QString& value);
    // "Forgot password?": the reset mail to the address of the first step.
    void forgotPassword();

    [[nodiscard]] CustomTextField* emailField() const { return _email; }
    [[nodiscard]] CustomTextField* passwordField() const { return _password; }
    [[nodiscard]] GlassButton* signInButton() const { return _signIn; }
    [[nodiscard]] PanelTextButton* forgotButton() const { return _forgot; }
    [[nodiscard]] PanelTextButton* backButton() const { return _back; }

signals:
    void signInRequested();
    void backRequested();

protected:
    void refreshBusy() override;

private:
    Params _params;
    CustomTextField* _email = nullptr;
    CustomTextField* _password = nullptr;
    PanelTextButton* _forgot = nullptr;
    GlassButton* _signIn = nullptr;
    PanelTextButton* _back = nullptr;
};

} // namespace vesk
