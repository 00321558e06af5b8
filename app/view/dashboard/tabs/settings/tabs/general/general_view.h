#pragma once

#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/tabs/settings/settings_parts.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vesk {

class DeleteAccountController;
class GlassToggle;
class HotKeyController;
class MyApp;
class PermissionsController;
class SessionController;
class TranscriptionController;
class UpdateService;
class VeskText;

// What the settings pages work through; the dashboard hands over the root view's.
struct SettingsServices {
    SessionController* session = nullptr;
    TranscriptionController* transcriptions = nullptr;
    UpdateService* updates = nullptr;
    HotKeyController* hotKeys = nullptr; // null: the root view's
    PermissionsController* permissions = nullptr;
    DeleteAccountController* deleteAccount = nullptr;
    UrlLauncherUtils urls; // the manual download of an update

    // The root view's controllers and the process's update service.
    [[nodiscard]] static SettingsServices of(MyApp& app);
};

// The "App Updates" row for one moment of the update service.
struct UpdateRowContent {
    QString description;
    QString buttonText;
    QColor color;
    std::function<void()> action; // empty: the button is disabled
};

// The general settings: launch at login, the dictation key, the language, the updates and
// deleting every local transcript.
class SettingsGeneralView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralView(SettingsServices services, QWidget* parent = nullptr);

    // The flag and name the language button shows for a stored code.
    struct LanguageLabel {
        QString flag, name;
    };
    [[nodiscard]] static LanguageLabel languageLabel(const QString& code);
    [[nodiscard]] static UpdateRowContent _updateRowContent(UpdateService& updates, const UrlLauncherUtils& urls);

    [[nodiscard]] GlassToggle* launchToggle() const { return _toggle; }
    [[nodiscard]] const SettingsButton& hotKeyButton() const { return _hotKey; }
    [[nodiscard]] const SettingsButton& languageButton() const { return _language; }
    [[nodiscard]] const SettingsButton& updateButton() const { return _update; }
    [[nodiscard]] VeskText* updateDescription() const { return _updateDescription; }
    [[nodiscard]] const SettingsButton& deleteAllButton() const { return _deleteAllButton; }

private:
    void _showHotkeyBinding();
    void _showLanguageSelection();
    void _buildUpdateRow();
    void _deleteAll();
    void refresh();

    SettingsServices _services;
    QPointer<SessionController> _session;
    QPointer<UpdateService> _updates;
    QPointer<PermissionsController> _permissions;
    GlassToggle* _toggle = nullptr;
    SettingsButton _hotKey, _language, _update, _deleteAllButton;
    VeskText* _updateDescription = nullptr;
    std::function<void()> _updateAction;
};

} // namespace vesk
