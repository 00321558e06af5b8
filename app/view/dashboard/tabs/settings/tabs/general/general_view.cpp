/*
 * Builds the general settings page and keeps its rows in step with the controllers behind them.
 * The constructor creates the rows and wires the buttons; refresh() then fills the language and
 * login rows from the session and permissions, while _buildUpdateRow() fills the update row from
 * the update service. Both run again when their sources report a change. Clicks mostly go to a
 * controller or open a dialog, and the rows follow when the change is reported back. Dialogs and
 * requests run as detached coroutines, so what they use after a wait is guarded or copied.
 */
#include "app/view/dashboard/tabs/settings/tabs/general/general_view.h"

#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/round_button.h"
#include "app/config/components/vesk_text.h"
#include "app/main.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/language_selection_dialog.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/permissions/permissions_controller.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/update_service.h"
#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/colors.h"

#include <QCoroTask>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

QColor dialogBarrier() { return engine::colors::withOpacity(Qt::black, 0.4); }

// The version the update rows name: the display version, else the build's, else none.
std::optional<QString> versionOf(const UpdateService& updates) {
    // An item with an empty version counts as none, so the update row falls back to wording
    // without a number instead of showing a bare "v".
    const auto& item = updates.currentItem();
    if (!item) return std::nullopt;
    QString shown = item->shownVersion();
    if (shown.isEmpty()) return std::nullopt;
    return shown;
}

// Opens the dialog and lets it run on its own; its result is discarded. The builder is moved into
// the coroutine's parameters, so it outlives the caller's statement.
void openDialog(QWidget* context, VeskDialogBuilder builder, const char* what) {
    engine::fireAndForget(
        [](QWidget* on, VeskDialogBuilder build) -> QCoro::Task<void> {
            auto shown = showVeskDialog(on, std::move(build), dialogBarrier());
            (void)co_await shown;
        }(context, std::move(builder)),
        what);
}

} // namespace

// Collects the app's controllers into one bundle that the settings pages take in their
// constructors. It creates nothing and hands over no ownership, and the pages test the pointers
// before use.
SettingsServices SettingsServices::of(MyApp& app) {
    SettingsServices services;
    services.session = app.sessionController();
    services.transcriptions = app.transcriptionController();
    services.updates = &UpdateService::instance();
    services.hotKeys = app.hotKeyController();
    services.deleteAccount = app.deleteAccountController();
    services.permissions = app.permissionsController();
    services.urls = app.urls();
    return services;
}

// "auto" is answered before the table is searched. Otherwise the code must match a table entry
// exactly, and an unknown or empty code gets the English label. The table must contain "en", since
// that fallback reads through the pointer found in the loop.
SettingsGeneralView::LanguageLabel SettingsGeneralView::languageLabel(const QString& code) {
    if (code == QLatin1String("auto")) return {QStringLiteral("✨"), QStringLiteral("Auto Detect")};
    const contract::VoiceLanguage* english = nullptr;
    for (const auto& language : contract::kVoiceLanguages) {
        if (code == QLatin1String(language.code))
            return {QString::fromUtf8(language.flag), QString::fromUtf8(language.name)};
        // Noted in passing, so an unknown code needs no second search.
        if (QLatin1String(language.code) == QLatin1String("en")) english = &language;
    }
    return {QString::fromUtf8(english->flag), QString::fromUtf8(english->name)};
}

// Turns the service's state into texts, colour and click action without touching a widget. An
// empty action is meaningful: _buildUpdateRow disables the button for it.
UpdateRowContent SettingsGeneralView::_updateRowContent(UpdateService& updates, const UrlLauncherUtils& urls) {
    const auto& look = settingsLook();
    // The action is stored in the page and may be called later, so it holds a guarded pointer and
    // does nothing once the service is gone.
    QPointer<UpdateService> service(&updates);
    auto checkNow = [service] {
        if (service) service->checkNow();
    };
    // With version "1.4" the available row reads "v1.4 is available. Click to view details and
    // install"; without one it begins "A new version is available".
    const auto version = versionOf(updates);
    const QString details = QStringLiteral(". Click to view details and install");
    // A build without a feed cannot check: it says so, without a button that would only fail.
    if (!updates.hasFeed())
        return {QStringLiteral("Updates are not available in this build"), QStringLiteral("Check for Updates"),
                look.grey, {}};
    // Idle, up to date, available and downloaded all hand over the same checkNow; only text and
    // colour differ, and the service decides what the call leads to.
    switch (updates.status()) {
    case UpdateStatus::idle:
        return {QStringLiteral("Keep Vesk up to date for the best experience"), QStringLiteral("Check for Updates"),
                look.teal, checkNow};
    // No action while a check runs, so the button is disabled and a click cannot ask for a second
    // one.
    case UpdateStatus::checking:
        return {QStringLiteral("Checking for updates..."), QStringLiteral("Checking..."), look.grey, {}};
    case UpdateStatus::upToDate:
        return {QStringLiteral("You are on the latest version"), QStringLiteral("Check for Updates"), look.teal,
                checkNow};
    case UpdateStatus::available:
        return {(version ? QStringLiteral("v%1 is available").arg(*version) : QStringLiteral("A new version is available"))
                    + details,
                QStringLiteral("Update Now"), look.teal, checkNow};
    case UpdateStatus::downloaded:
        return {version ? QStringLiteral("v%1 is ready. Click to install and relaunch").arg(*version)
                        : QStringLiteral("Update ready. Click to install and relaunch"),
                QStringLiteral("Install & Relaunch"), look.green, checkNow};
    // Here the button opens the download page instead of calling the service. If the service has
    // no URL the action stays empty and the button is shown disabled.
    case UpdateStatus::installerError: {
        UpdateRowContent content{QStringLiteral("Auto-install failed. Download and install manually"),
                                 QStringLiteral("Download"), look.orange, {}};
        if (const auto url = updates.downloadURL())
            content.action = [urls, link = *url] {
                // Launcher and link are passed as parameters, which the coroutine's frame keeps.
                // The stored action may be replaced by the next status change while the link is
                // still opening.
                engine::fireAndForget(
                    [](UrlLauncherUtils opener, QString l) -> QCoro::Task<void> {
                        auto opened = opener.openUrl(l);
                        (void)co_await opened;
                    }(urls, link),
                    "SettingsGeneralView._openURL");
            };
        return content;
    }
    }
    // Reached only by a status outside the cases above; it gives blank texts and a disabled
    // button.
    return {};
}

SettingsGeneralView::SettingsGeneralView(SettingsServices services, QWidget* parent)
    : QWidget(parent), _services(services), _session(services.session), _updates(services.updates),
      _permissions(services.permissions) {
    setObjectName(QStringLiteral("settingsGeneralView"));
    const auto& look = settingsLook();
    QVBoxLayout* column = nullptr;
    (void)makeTabPage(this, &column);
    column->addWidget(VeskText::heading(QStringLiteral("General"), tabTitleStyle(), 2));
    column->addSpacing(12);

    // Starts off; refresh() sets the real state once there is a session.
    _toggle = new GlassToggle(false);
    _toggle->setObjectName(QStringLiteral("launchAtLoginToggle"));
    // The toggle shows what the controller reports; the system's login item has the last word.
    connect(_toggle, &GlassToggle::changeRequested, this, [this](bool on) {
        if (_permissions)
            engine::fireAndForget(_permissions->setLaunchAtLogin(on), "PermissionsController.setLaunchAtLogin");
    });
    column->addLayout(settingsRow(QStringLiteral("Launch at Login"),
                                  QStringLiteral("Open Vesk automatically when your computer starts"), _toggle));
    column->addWidget(settingsDivider());

    _hotKey = makeSettingsButton(QStringLiteral("icons/keyboard.svg"), QStringLiteral("Change Bindings"), look.teal);
    _hotKey.button->setObjectName(QStringLiteral("changeBindingsButton"));
    connect(_hotKey.button, &QAbstractButton::clicked, this, [this] { _showHotkeyBinding(); });
    column->addLayout(
        settingsRow(QStringLiteral("Choose Hotkeys"),
                    QStringLiteral("Configure custom keyboard shortcuts to trigger dictation actions instantly"),
                    _hotKey.button));
    column->addWidget(settingsDivider());

    // English stands in until refresh() has a session to read the preferred language from.
    const LanguageLabel english = languageLabel(QStringLiteral("en"));
    _language = makeSettingsButton({}, english.name, look.teal, 38, english.flag);
    _language.button->setObjectName(QStringLiteral("languageButton"));
    connect(_language.button, &QAbstractButton::clicked, this, [this] { _showLanguageSelection(); });
    column->addLayout(settingsRow(QStringLiteral("Preferred Language"),
                                  QStringLiteral("Select your default language for dictation. Vesk will prioritize "
                                                 "this language when you speak"),
                                  _language.button));
    column->addWidget(settingsDivider());

    _update = makeSettingsButton(QStringLiteral("icons/arrow.triangle.2.circlepath.svg"),
                                 QStringLiteral("Check for Updates"), look.teal);
    _update.button->setObjectName(QStringLiteral("updateButton"));
    // Looks up _updateAction at click time, so this one connection serves every status and
    // _buildUpdateRow only has to swap the action.
    connect(_update.button, &QAbstractButton::clicked, this, [this] {
        if (_updateAction) _updateAction();
    });
    // The description starts empty; its label comes back through the last argument for
    // _buildUpdateRow to write to.
    column->addLayout(settingsRow(QStringLiteral("App Updates"), QString(), _update.button, 0, &_updateDescription));
    column->addWidget(settingsDivider());

    _deleteAllButton = makeSettingsButton(QStringLiteral("icons/trash.svg"), QStringLiteral("Delete All"), settingsRed());
    _deleteAllButton.button->setObjectName(QStringLiteral("deleteAllButton"));
    connect(_deleteAllButton.button, &QAbstractButton::clicked, this, [this] { _deleteAll(); });
    column->addLayout(settingsRow(QStringLiteral("Delete All Transcripts"),
                                  QStringLiteral("Permanently delete all local transcripts"), _deleteAllButton.button));
    column->addStretch(1);

    // Session and permission changes redraw the language and login rows, while update changes
    // touch only the update row. Each source may be absent, and its connection is then skipped.
    if (_session) connect(_session, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    if (_permissions) connect(_permissions, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    if (_updates) connect(_updates, &engine::ChangeNotifier::changed, this, [this] { _buildUpdateRow(); });
    // Both calls write through widgets created above, so they must stay after the last row is
    // built.
    refresh();
    _buildUpdateRow();
}

// Without a session the rows keep their starting values: English, and the toggle off.
void SettingsGeneralView::refresh() {
    if (!_session) return;
    const LanguageLabel label = languageLabel(_session->user().preferredLanguage);
    _language.leading->setText(label.flag);
    _language.label->setText(label.name);
    // The button shows its name through a separate label, so its accessible name is updated along
    // with it.
    _language.button->setAccessibleName(label.name);
    // The permissions controller's answer wins; the value stored with the user is used only when
    // there is no controller.
    _toggle->setValue(_permissions ? _permissions->launchAtLogin() : _session->user().launchAtLogin);
}

// Applies the whole content at once, so text, colour and action belong to the same status. While
// checking, for example, the button turns grey, reads "Checking..." and is disabled.
void SettingsGeneralView::_buildUpdateRow() {
    if (!_updates) return;
    const UpdateRowContent content = _updateRowContent(*_updates, _services.urls);
    _updateDescription->setText(content.description);
    _update.label->setText(content.buttonText);
    _update.button->setAccessibleName(content.buttonText);
    _update.setColor(content.color);
    _updateAction = content.action;
    // Enabled exactly when there is something to run.
    _update.button->setEnabled(bool(content.action));
}

void SettingsGeneralView::_showHotkeyBinding() {
    // The builder captures guarded copies rather than the page, so it does not depend on the
    // page's lifetime.
    QPointer<SessionController> session(_session);
    QPointer<HotKeyController> hotKeys(_services.hotKeys);
    openDialog(
        this, [session, hotKeys](QWidget*) -> QWidget* { return new HotKeyBindingDialog(session, hotKeys); },
        "SettingsGeneralView._showHotkeyBinding");
}

// Nothing is read back from the dialog here; the button's label changes when the session reports a
// change and refresh() runs.
void SettingsGeneralView::_showLanguageSelection() {
    QPointer<SessionController> session(_session);
    openDialog(
        this, [session](QWidget*) -> QWidget* { return new LanguageSelectionDialog(session); },
        "SettingsGeneralView._showLanguageSelection");
}

void SettingsGeneralView::_deleteAll() {
    // The page is a coroutine parameter, not a capture, so it stays readable after the lambda
    // itself is gone.
    engine::fireAndForget(
        [](QPointer<SettingsGeneralView> self) -> QCoro::Task<void> {
            auto asked = showVeskConfirm(self, QStringLiteral("Delete All Transcripts?"),
                                         QStringLiteral("This action cannot be undone. Are you sure you want to "
                                                        "delete all local transcripts?"),
                                         QStringLiteral("Delete All"));
            const bool yes = co_await asked;
            // The question can stay open for a long time, so page, session and transcription
            // controller are checked only once the answer is in. A refusal ends here as well.
            if (!yes || !self || !self->_session || !self->_services.transcriptions) co_return;
            QPointer<TranscriptionController> transcriptions(self->_services.transcriptions);
            // The uid is read after the confirmation, so it belongs to the user signed in at that
            // moment; a user without one passes an empty string. The page is not used after the
            // wait that follows, so it may close meanwhile.
            auto deleting = transcriptions->deleteAllTranscriptions(self->_session->user().uid.value_or(QString()));
            co_await deleting;
        }(this),
        "SettingsGeneralView._deleteAll");
}

} // namespace vesk
