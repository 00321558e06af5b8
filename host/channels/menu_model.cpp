/*
 * Holds the state behind the changing tray menu entries and tells listeners when it is altered.
 * Statistics and update status are written straight into their items, while the language submenu
 * is rebuilt whole from the available languages and the selected code. The setters for those two
 * do not notify, so updateLanguageMenu has to follow them. Choosing a language moves the tick here
 * and returns a link for the caller to pass on.
 */
#include "host/channels/menu_model.h"

#include <cstdio>

namespace vesk::host {

namespace {
const QString kStar = QStringLiteral("✦  ");
const QString kArrow = QStringLiteral("↑ ");
const QString kCheckForUpdates = QStringLiteral("Check for Updates...");
} // namespace

MenuModel::MenuModel()
    : _totalWords{kStar + QStringLiteral("0 words dictated"), false, false},
      _savedMinutes{kStar + QStringLiteral("0m saved"), false, false},
      _lastTranscription{QStringLiteral("Paste Previous Transcript"), false, false}, _checkUpdates{kCheckForUpdates,
                                                                                                   true, false} {
    // Gives the submenu its Auto Detect entry before any language is published.
    updateLanguageMenu();
}

void MenuModel::updateTotalWordsMenuItem(qint64 count) {
    _totalWords.title = kStar + QString::number(count) + QStringLiteral(" words dictated");
    _totalWords.visible = count != 0;
    notifyListeners();
}

QString MenuModel::formatSavedMinutes(qint64 seconds) {
    const double minutes = static_cast<double>(seconds) / 60.0;
    char buffer[64];
    // printf rounds exact halves to even (630 s, 10.5 minutes, give 10), as the title should.
    std::snprintf(buffer, sizeof buffer, minutes >= 10.0 ? "%.0f" : "%.1f", minutes);
    QString text = QString::fromLatin1(buffer);
    // Whole minutes lose their zero: 60 s prints as 1.0 and becomes 1. 599 s is 9.98 minutes,
    // below the limit of 10, so it prints with one decimal as 10.0 and becomes 10.
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text;
}

void MenuModel::updateSavedMinutesMenuItem(qint64 seconds) {
    if (seconds <= 0) {
        _savedMinutes.visible = false;
    } else {
        _savedMinutes.title = kStar + formatSavedMinutes(seconds) + QStringLiteral("m saved");
        _savedMinutes.visible = true;
    }
    notifyListeners();
}

void MenuModel::updateLanguageMenu() {
    _languageEntries.clear();
    // This entry is added on each rebuild, which is why hasLanguageSeparator asks for more than
    // one.
    _languageEntries.append(
        {QStringLiteral("✨ Auto Detect"), QStringLiteral("auto"), _selectedLanguageCode == u"auto"});
    // A selected code that is neither auto nor in the list leaves the submenu without a tick.
    for (const MenuLanguage& language : _availableLanguages)
        _languageEntries.append(
            {language.flag + QLatin1Char(' ') + language.name, language.code, language.code == _selectedLanguageCode});
    notifyListeners();
}

void MenuModel::markUpdateAvailable(const QString& version) {
    _checkUpdates.title = kArrow
                          + (version.isEmpty() ? QStringLiteral("Update Available")
                                               : QStringLiteral("Update Available (v%1)").arg(version));
    // The tick marks an update that is waiting; markUpToDate takes it off and restores the plain
    // title.
    _checkUpdates.checked = true;
    notifyListeners();
}

void MenuModel::markUpdateDownloaded(const QString& version) {
    _checkUpdates.title = kArrow
                          + (version.isEmpty() ? QStringLiteral("Restart to Update")
                                               : QStringLiteral("Restart to Update (v%1)").arg(version));
    _checkUpdates.checked = true;
    notifyListeners();
}

void MenuModel::markUpToDate() {
    _checkUpdates.title = kCheckForUpdates;
    _checkUpdates.checked = false;
    notifyListeners();
}

void MenuModel::markUpdatesUnavailable() {
    // Nothing in this class shows the item again: the other update methods change only title and
    // tick.
    if (!_checkUpdates.visible) return;
    _checkUpdates.visible = false;
    notifyListeners();
}

void MenuModel::showLastTranscriptionItem() {
    if (_lastTranscription.visible) return;
    _lastTranscription.visible = true;
    notifyListeners();
}

std::optional<QUrl> MenuModel::languageSelected(const QString& code) {
    _selectedLanguageCode = code;
    updateLanguageMenu();
    // The code goes out exactly as stored, without percent-escaping.
    const QUrl url(QStringLiteral("veskvoice://change-language?code=") + code, QUrl::StrictMode);
    // StrictMode rejects a malformed link instead of repairing it. The tick has moved by then and
    // stays on the new code even when no link is returned.
    if (!url.isValid()) return std::nullopt;
    return url;
}

} // namespace vesk::host
