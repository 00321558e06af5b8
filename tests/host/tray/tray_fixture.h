#pragma once

// The host on a given platform with the library's end of the menu channel played by the
// library's own handler, and the tray menu read back as the user sees it.
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "engine/fake_scheduler.h"
#include "host/channels/channel_test_support.h"
#include "host/channels/host_channels.h"
#include "host/host_application.h"
#include "host/tray/menu_bar_item.h"
#include "platform/platform.h"
#include "platform/single_instance.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {

// A title as the menu draws it: "&&" is one "&"; a lone "&" would turn the next letter into an
// underlined shortcut and vanish, shown here as "_".
inline std::string shownText(const QAction* action) {
    const QString text = action->text();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') ++i;
            else {
                out += u'_';
                continue;
            }
        }
        out += text[i];
    }
    return out.toStdString();
}

// The visible entries: "---" for a separator, "[x] " for a tick, " (off)" when disabled,
// " >" for a submenu, the shortcut after a tab.
inline std::vector<std::string> describe(const QMenu* menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        if (action->isSeparator()) {
            out.push_back("---");
            continue;
        }
        std::string line = (action->isChecked() ? "[x] " : "") + shownText(action);
        if (action->menu()) line += " >";
        if (!action->isEnabled()) line += " (off)";
        if (!action->shortcut().isEmpty()) line += "\t" + action->shortcut().toString().toStdString();
        out.push_back(line);
    }
    return out;
}

inline QAction* findAction(const QMenu* menu, const std::string& shown) {
    for (QAction* action : menu->actions())
        if (shownText(action) == shown) return action;
    return nullptr;
}

class TrayFixture {
public:
    explicit TrayFixture(platform::Platform& platform)
        : host(platform, scheduler, qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets"),
               home.filePath(QStringLiteral("store.json"))) {
        MenuBarNavigationService::initialize(host.engine().libraryMessenger());
        MenuBarNavigationService& menu = MenuBarNavigationService::instance();
        QObject::connect(&menu, &MenuBarNavigationService::onChangeLanguage, &receivers,
                         [this](const QString& code) { library.push_back("changeLanguage " + code.toStdString()); });
        QObject::connect(&menu, &MenuBarNavigationService::onDeepLink, &receivers,
                         [this](const QString& url) { library.push_back("onDeepLink " + url.toStdString()); });
        QObject::connect(&menu, &MenuBarNavigationService::onCheckUpdates, &receivers,
                         [this] { library.push_back("checkUpdates"); });
        host.start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }
    ~TrayFixture() { MenuBarNavigationService::instance().disconnect(&receivers); }

    // What the library stores or reports, as it would send it.
    void call(const char* channel, const std::string& method, engine::EncodableValue arguments = {}) {
        EXPECT_TRUE(callHost(host.engine().libraryMessenger(), scheduler, QString::fromLatin1(channel), method,
                             std::move(arguments))
                        .ok());
        settle();
    }
    void store(const char* key, const char* value) {
        call("native_storage", "setValue", engine::EncodableMap{{"key", key}, {"value", value}});
    }
    // Runs what the channels queued, then what the library received.
    void settle() { test::drainEvents(&scheduler); }
    [[nodiscard]] QMenu* menu() const { return host.menuBarItem() ? host.menuBarItem()->menu() : nullptr; }

    engine::FakeScheduler scheduler;
    QTemporaryDir home;
    host::HostApplication host;
    std::vector<std::string> library;
    QObject receivers; // the context of the menu's receivers above
};

} // namespace vesk::test
