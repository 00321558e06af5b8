#pragma once

#include "engine/change_notifier.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace vesk::host {

// One entry of the language list the library publishes; a missing value is the empty text.
struct MenuLanguage {
    QString name;
    QString code;
    QString flag;
    friend bool operator==(const MenuLanguage&, const MenuLanguage&) = default;
};

struct MenuItemState {
    QString title;
    bool visible = true;
    bool checked = false;
};

struct LanguageMenuEntry {
    QString title;
    QString code;
    bool checked = false;
    friend bool operator==(const LanguageMenuEntry&, const LanguageMenuEntry&) = default;
};

// The parts of the tray menu that change while the application runs. The storage and
// update-status channels keep it current; the tray item draws it and calls its actions.
// Every change that shows emits changed().
class MenuModel final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    MenuModel();

    [[nodiscard]] const MenuItemState& totalWordsItem() const { return _totalWords; }
    [[nodiscard]] const MenuItemState& savedMinutesItem() const { return _savedMinutes; }
    [[nodiscard]] const MenuItemState& lastTranscriptionItem() const { return _lastTranscription; }
    [[nodiscard]] const MenuItemState& checkUpdatesItem() const { return _checkUpdates; }
    // The language submenu: "✨ Auto Detect" first, then one entry per published language,
    // after a separator when there are any.
    [[nodiscard]] const QList<LanguageMenuEntry>& languageEntries() const { return _languageEntries; }
    [[nodiscard]] bool hasLanguageSeparator() const { return _languageEntries.size() > 1; }

    [[nodiscard]] const QList<MenuLanguage>& availableLanguages() const { return _availableLanguages; }
    [[nodiscard]] const QString& selectedLanguageCode() const { return _selectedLanguageCode; }
    // Both take effect in the submenu at its next updateLanguageMenu.
    void setAvailableLanguages(QList<MenuLanguage> languages) { _availableLanguages = std::move(languages); }
    void setSelectedLanguageCode(QString code) { _selectedLanguageCode = std::move(code); }

    // Hidden exactly at 0.
    void updateTotalWordsMenuItem(qint64 count);
    // Hidden at 0 or less, keeping its title.
    void updateSavedMinutesMenuItem(qint64 seconds);
    void updateLanguageMenu();
    void markUpdateAvailable(const QString& version);
    void markUpdateDownloaded(const QString& version);
    void markUpToDate();
    // A build without an update feed: the update item goes.
    void markUpdatesUnavailable();
    // Once shown it stays.
    void showLastTranscriptionItem();
    // Moves the tick at once; the link that asks the library to switch, nothing when the
    // code does not form one.
    [[nodiscard]] std::optional<QUrl> languageSelected(const QString& code);

    // "0.5", "1", "1.5", "10" for 30, 60, 90 and 599 seconds.
    [[nodiscard]] static QString formatSavedMinutes(qint64 seconds);

private:
    MenuItemState _totalWords;
    MenuItemState _savedMinutes;
    MenuItemState _lastTranscription;
    MenuItemState _checkUpdates;
    QList<MenuLanguage> _availableLanguages;
    QString _selectedLanguageCode = QStringLiteral("auto");
    QList<LanguageMenuEntry> _languageEntries;
};

} // namespace vesk::host
