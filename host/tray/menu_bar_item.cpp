/*
 * Builds the tray menu once and from then on only updates it from the model. `setup` asks for a
 * status item, which may be null, and the constructor calls `build`, which ends with a first
 * `sync`; later the model's `changed` signal calls `sync` again. Clicks leave as Qt signals or
 * through the callbacks in `Actions`, links by way of `open`. The language submenu is rebuilt only
 * when its entries differ from the copy kept here.
 */
#include "host/tray/menu_bar_item.h"

#include "engine/log.h"
#include "engine/svg_icon.h"
#include "host/channels/menu_model.h"
#include "platform/status_area.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>

namespace vesk::host {

namespace {

const QString kToolTip = QStringLiteral("VeskVoice – Voice Dictation");

// Of the actions passed here only `_checkUpdates` is checkable, so the others show no tick
// whatever their state holds.
void apply(QAction* action, const MenuItemState& state) {
    action->setText(MenuBarItem::literalTitle(state.title));
    action->setVisible(state.visible);
    action->setChecked(state.checked);
}

} // namespace

std::unique_ptr<MenuBarItem> MenuBarItem::setup(platform::StatusArea& area, MenuModel& model, const QString& assetDir,
                                                Actions actions) {
    std::unique_ptr<platform::StatusItem> item = area.createItem();
    if (item) {
        item->setIcon(icon(assetDir));
        item->setToolTip(kToolTip);
    } else {
        engine::logLine(QStringLiteral("[MenuBar] The desktop has no tray; no menu-bar item"));
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<MenuBarItem>(new MenuBarItem(std::move(item), model, std::move(actions)));
}

MenuBarItem::MenuBarItem(std::unique_ptr<platform::StatusItem> item, MenuModel& model, Actions actions)
    : _item(std::move(item)), _model(model), _actions(std::move(actions)), _menu(std::make_unique<QMenu>()) {
    // The actions must exist before anything can call `sync`, which writes to them without a null
    // check.
    build();
    connect(&_model, &MenuModel::changed, this, &MenuBarItem::sync);
    // `_menu` remains the owner; the status item only gets a pointer to it.
    if (_item) _item->setMenu(_menu.get());
}

MenuBarItem::~MenuBarItem() {
    // The tray lets go of the menu before it goes.
    _item.reset();
}

QString MenuBarItem::literalTitle(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QIcon MenuBarItem::icon(const QString& assetDir) {
    // Trays have no template images; the mark takes the desktop's text colour instead.
    const QString mark = assetDir + QStringLiteral("/icons/menu_bar_icon.svg");
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    // Adds the mark for plain and for double-density screens. A missing or unreadable file leaves
    // the icon null, and the theme's microphone is tried next.
    for (const double ratio : {1.0, 2.0}) {
        if (!QFileInfo::exists(mark)) break;
        const QPixmap pixmap = engine::SvgIcon::tinted(mark, QSize(18, 18), ink, ratio);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    if (!icon.isNull()) return icon;
    icon = QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
    if (!icon.isNull()) return icon;
    QPixmap emoji(36, 36);
    emoji.fill(Qt::transparent);
    QPainter painter(&emoji);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(emoji.rect(), Qt::AlignCenter, QStringLiteral("🎤"));
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(emoji);
}

void MenuBarItem::build() {
    QAction* header = _menu->addAction(QStringLiteral("VeskVoice"));
    header->setEnabled(false);
    _menu->addSeparator();
    // The empty titles here and below are filled by the `sync` at the end.
    _totalWords = _menu->addAction(QString());
    _totalWords->setEnabled(false);
    _savedMinutes = _menu->addAction(QString());
    _savedMinutes->setEnabled(false);
    _lastTranscription = _menu->addAction(QString(), this, &MenuBarItem::pastePreviousTranscriptRequested);
    _menu->addSeparator();
    _languageMenu = _menu->addMenu(QStringLiteral("Preferred Language"));
    _menu->addSeparator();
    _menu->addAction(QStringLiteral("Dashboard"), this,
                     [this] { open(QUrl(QStringLiteral("veskvoice://dashboard"))); });
    _menu->addAction(QStringLiteral("Transcribe File…"), this, &MenuBarItem::transcribeFileRequested);
    _checkUpdates =
        _menu->addAction(QString(), this, [this] { open(QUrl(QStringLiteral("veskvoice://check-updates"))); });
    // A click flips a checkable action's tick by itself; the next `sync` sets it to the model's
    // value again.
    _checkUpdates->setCheckable(true);
    _menu->addSeparator();
    _quit = _menu->addAction(QStringLiteral("Quit VeskVoice"), this, [this] {
        if (_actions.quit) _actions.quit();
    });
    _quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    sync();
}

void MenuBarItem::sync() {
    apply(_totalWords, _model.totalWordsItem());
    apply(_savedMinutes, _model.savedMinutesItem());
    apply(_lastTranscription, _model.lastTranscriptionItem());
    apply(_checkUpdates, _model.checkUpdatesItem());
    syncLanguageMenu();
}

void MenuBarItem::syncLanguageMenu() {
    // The model changes with every dictation's counters; the list itself seldom does.
    const QList<LanguageMenuEntry>& entries = _model.languageEntries();
    // Past this line both lists are equal, and `_languageActions` holds one action per entry in
    // the same order, so the loop can use one index for both.
    if (entries != _languageEntries) return rebuildLanguageMenu(entries);
    // A click flips its own action's tick; the model says where the tick is.
    for (qsizetype i = 0; i < entries.size(); ++i) _languageActions[i]->setChecked(entries[i].checked);
}

void MenuBarItem::rebuildLanguageMenu(const QList<LanguageMenuEntry>& entries) {
    // The chosen entry's own signal may be running: its action goes later, not now.
    for (QAction* old : _languageMenu->actions()) {
        // Taking the action out at once empties the submenu, separator included, before the new
        // entries go in.
        _languageMenu->removeAction(old);
        old->deleteLater();
    }
    // The copy is what the next `syncLanguageMenu` compares with, so it must change together with
    // the actions.
    _languageEntries = entries;
    _languageActions.clear();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Sets the first entry apart from the rest; with one entry or none there is no separator.
        if (i == 1) _languageMenu->addSeparator();
        // The click comes later, when the list may have changed, so the action keeps its own copy
        // of the code.
        const QString code = entries[i].code;
        QAction* action = _languageMenu->addAction(literalTitle(entries[i].title), this, [this, code] {
            if (const std::optional<QUrl> link = _model.languageSelected(code)) open(*link);
        });
        action->setCheckable(true);
        action->setChecked(entries[i].checked);
        _languageActions.append(action);
    }
}

// Without a handler the click does nothing.
void MenuBarItem::open(const QUrl& link) const {
    if (_actions.openLink) _actions.openLink(link);
}

} // namespace vesk::host
