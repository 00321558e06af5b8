#pragma once

#include "app/view/dashboard/tabs/settings/tabs/general/general_view.h"

#include "engine/scheduler.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class CustomTextField;
class GlassButton;

// A value of the account shown on one line, cut with an ellipsis, the whole value as tooltip; a
// click copies it.
class CopyableValue : public QAbstractButton {
    Q_OBJECT
public:
    explicit CopyableValue(QWidget* parent = nullptr);

    void setValue(const QString& value);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The account page: e-mail and user id to copy, the name saved a second after the last
// keystroke, the deletion request and signing out.
class AccountView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kNameSaveDelay{1000};

    explicit AccountView(SettingsServices services, QWidget* parent = nullptr);
    ~AccountView() override;

    // First and last name of a stored name: the first piece at single spaces, and the rest.
    struct NameParts {
        QString first, last;
    };
    [[nodiscard]] static NameParts splitName(const QString& name);

    [[nodiscard]] CopyableValue* emailValue() const { return _email; }
    [[nodiscard]] CopyableValue* userIdValue() const { return _userId; }
    [[nodiscard]] GlassButton* copyEmailButton() const { return _copyEmail; }
    [[nodiscard]] GlassButton* copyUserIdButton() const { return _copyUserId; }
    [[nodiscard]] CustomTextField* firstNameField() const { return _firstName; }
    [[nodiscard]] CustomTextField* lastNameField() const { return _lastName; }
    [[nodiscard]] GlassButton* deleteAccountButton() const { return _deleteAccount; }
    [[nodiscard]] GlassButton* signOutButton() const { return _signOut; }

private:
    void _updateName(std::optional<QString> firstName, std::optional<QString> lastName);
    void _saveName();
    void _showLogoutConfirmation();
    static QCoro::Task<void> _handleLogout(QPointer<AccountView> self, QPointer<SessionController> session);
    void _copy(const std::optional<QString>& value, const QString& toast);
    void refresh();

    SettingsServices _services;
    QPointer<SessionController> _session;
    CopyableValue* _email = nullptr;
    CopyableValue* _userId = nullptr;
    GlassButton* _copyEmail = nullptr;
    GlassButton* _copyUserId = nullptr;
    CustomTextField* _firstName = nullptr;
    CustomTextField* _lastName = nullptr;
    GlassButton* _deleteAccount = nullptr;
    GlassButton* _signOut = nullptr;
    bool _namesShown = false;
    // The pending save: the parts edited since the last one, and whose name they are.
    engine::TaskHandle _nameTimer;
    std::optional<QString> _pendingFirst, _pendingLast;
    QString _pendingUid;
};

} // namespace vesk
