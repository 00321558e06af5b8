#pragma once

#include "host/channels/menu_model.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QIcon;
class QMenu;

namespace vesk::platform {
class StatusArea;
class StatusItem;
} // namespace vesk::platform

namespace vesk::host {

// The tray item: the application's mark and the menu that MenuModel describes. It lives for the
// process; only titles, visibility, ticks and the language entries change. Where the desktop has
// no tray the menu is still built, without an icon, so its commands open from elsewhere (the
// pill's hover card) and its quit shortcut serves the main window.
class MenuBarItem final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        // A veskvoice:// link, handled as one from outside (dashboard, check-updates, change-language).
        std::function<void(const QUrl& link)> openLink;
        std::function<void()> quit;
    };

    // Without an icon when the desktop has no tray.
    [[nodiscard]] static std::unique_ptr<MenuBarItem> setup(platform::StatusArea& area, MenuModel& model,
                                                            const QString& assetDir, Actions actions);
    ~MenuBarItem() override;

    // Whether the menu opens from an icon in the desktop's tray.
    [[nodiscard]] bool inTray() const { return _item != nullptr; }
    [[nodiscard]] QMenu* menu() const { return _menu.get(); }
    // "Quit VeskVoice", with its Ctrl+Q.
    [[nodiscard]] QAction* quitAction() const { return _quit; }
    [[nodiscard]] QMenu* languageMenu() const { return _languageMenu; }

    // A title as the menu must show it, every "&" literal (a lone one marks a shortcut letter).
    [[nodiscard]] static QString literalTitle(const QString& title);
    // The application's mark from `assetDir`, else the desktop's microphone icon, else the
    // microphone emoji drawn as an icon.
    [[nodiscard]] static QIcon icon(const QString& assetDir);

signals:
    void pastePreviousTranscriptRequested();
    void transcribeFileRequested();

private:
    MenuBarItem(std::unique_ptr<platform::StatusItem> item, MenuModel& model, Actions actions);
    void build();
    void sync();
    void syncLanguageMenu();
    void rebuildLanguageMenu(const QList<LanguageMenuEntry>& entries);
    void open(const QUrl& link) const;

    std::unique_ptr<platform::StatusItem> _item;
    MenuModel& _model;
    Actions _actions;
    std::unique_ptr<QMenu> _menu;
    QMenu* _languageMenu = nullptr;
    // What the language submenu was last built from, and its actions in the same order.
    QList<LanguageMenuEntry> _languageEntries;
    QList<QAction*> _languageActions;
    QAction* _totalWords = nullptr;
    QAction* _savedMinutes = nullptr;
    QAction* _lastTranscription = nullptr;
    QAction* _checkUpdates = nullptr;
    QAction* _quit = nullptr;
};

} // namespace vesk::host
