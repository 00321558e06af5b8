/*
 * Declares the sign-up panel and the chip that can stand in for its name field. The panel works on
 * text controllers and a login controller handed to it, and tells its owner what the user wants
 * through two signals. Because the name slot is rebuilt, nameChip() and nameField() are null by
 * turns, and a pointer taken from either goes stale at the next swap.
 */
#pragma once

#include "app/view/auth/widgets/left_panel/panel_kit.h"

class QSpacerItem;

namespace vesk {

class GlassButton;
class GlassFieldSurface;

// "Signing up as <name>" with an "Edit" that turns it back into the name field.
class NameChip : public QWidget {
    Q_OBJECT
public:
    explicit NameChip(const QString& name, QWidget* parent = nullptr);
    [[nodiscard]] PanelTextButton* editButton() const { return _edit; }
    [[nodiscard]] const QString& name() const { return _name; }

signals:
    void editRequested();

private:
    QString _name;
    PanelTextButton* _edit = nullptr;
};

// The new-account step.
class CreateAccountContent : public AuthPanel {
    Q_OBJECT
public:
    struct Params {
        // The panel never deletes these controllers. A null one leaves its field unbound, and
        // without a name controller the chip can't appear.
        TextController* nameController = nullptr;
        TextController* emailController = nullptr;
        TextController* passwordController = nullptr;
        // Permits the chip. When false, the name is asked for in the field even if the controller
        // already holds one.
        bool hasIntroName = false;
        QString siteUrl; // the product's web site, for the terms; empty: none
    };
    CreateAccountContent(Params params, LoginController* login, QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] bool panelBusy() const override { return isBusy(); }
    [[nodiscard]] bool showsNameChip() const { return _chip != nullptr; }
    [[nodiscard]] static std::optional<QString> validateName(const QString& value);
    [[nodiscard]] static std::optional<QString> validatePassword(const QString& value);

    [[nodiscard]] NameChip* nameChip() const { return _chip; }
    [[nodiscard]] CustomTextField* nameField() const { return _name; }
    [[nodiscard]] CustomTextField* emailField() const { return _email; }
    [[nodiscard]] CustomTextField* passwordField() const { return _password; }
    [[nodiscard]] GlassButton* createButton() const { return _create; }
    [[nodiscard]] PanelTextButton* backButton() const { return _back; }

signals:
    void createAccountRequested();
    void backRequested();

protected:
    void refreshBusy() override;

private:
    void showName();
    Params _params;
    // Set by the chip's Edit and never cleared: from then on showName() builds the field, whatever
    // the controller holds.
    bool _editingName = false;
    QWidget* _nameSlot = nullptr;
    QSpacerItem* _topGap = nullptr;
    NameChip* _chip = nullptr;
    CustomTextField* _name = nullptr;
    CustomTextField* _email = nullptr;
    CustomTextField* _password = nullptr;
    GlassButton* _create = nullptr;
    PanelTextButton* _back = nullptr;
};

} // namespace vesk
