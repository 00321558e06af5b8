/*
 * Declares the panel that offers two social sign-ins or an email address. Its owner passes the
 * starting state in Params, listens to the two signals, and reports progress back through
 * setLoading and setFirstName.
 */
#pragma once

#include "app/view/auth/widgets/left_panel/panel_kit.h"

namespace vesk {

class CustomTextField;
class GlassButton;
class SocialButton;

// The first step: Google, Apple, or an e-mail address.
class SignInContent : public AuthPanel {
    Q_OBJECT
public:
    // Scale, site and text model are read only during construction; isLoading and firstName can
    // change later through their setters.
    struct Params {
        TextController* emailController = nullptr;
        bool isLoading = false;
        QString firstName; // empty when the voice intro gave none
        double scale = 1;  // responsiveScale
        QString siteUrl;   // the product's web site, for the terms; empty: none
    };
    SignInContent(Params params, LoginController* login, QWidget* parent = nullptr);

    void setLoading(bool loading);
    void setFirstName(const QString& firstName);
    // True during the screen's own check or while the login controller is loading; the panel emits
    // neither signal then.
    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] static std::optional<QString> validateEmail(const QString& value);

    [[nodiscard]] CustomTextField* emailField() const { return _email; }
    [[nodiscard]] GlassButton* continueButton() const { return _continue; }
    [[nodiscard]] SocialButton* googleButton() const { return _google; }
    [[nodiscard]] SocialButton* appleButton() const { return _apple; }
    [[nodiscard]] QString title() const;

signals:
    void continueRequested();
    void socialLoginRequested(const QString& provider);

protected:
    void refreshBusy() override;

private:
    void retitle();
    Params _params;
    VeskText* _title = nullptr;
    VeskText* _subtitle = nullptr;
    // Created with the panel as parent, so Qt deletes them with it.
    SocialButton* _google = nullptr;
    SocialButton* _apple = nullptr;
    CustomTextField* _email = nullptr;
    GlassButton* _continue = nullptr;
};

} // namespace vesk
