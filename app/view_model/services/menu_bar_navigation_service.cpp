/*
 * Turns calls on the host's menu channel into Qt signals of one process-wide object. The handler
 * checks the argument where a method takes one, emits the matching signal and then answers, so
 * directly connected receivers have run before the host gets its reply. An argument of the wrong
 * type is answered with an error and emits nothing.
 */
#include "app/view_model/services/menu_bar_navigation_service.h"

#include "contract/channels.h"
#include "engine/log.h"
#include "engine/method_channel.h"

#include <QMetaMethod>

namespace vesk {

namespace {

namespace menu = contract::menu_bar_navigation;

constexpr engine::LogArea menuBarNavigationServiceLog{"MenuBarNavigation", engine::LogArea::Form::Bracketed};

// The single text argument; nullopt for none, an error answer for anything else.
bool textArgument(const engine::MethodCall& call, const engine::MethodResponder& responder,
                  std::optional<QString>* out) {
    // No argument is accepted but leaves `out` empty, so the caller emits no signal and still
    // answers success.
    if (call.arguments.isNull()) return true;
    if (const auto* text = call.arguments.getIf<std::string>()) {
        *out = QString::fromStdString(*text);
        return true;
    }
    // False tells the caller that the answer is already given; it must return without answering
    // again.
    responder.error("ERROR", call.method + " expects a text argument");
    return false;
}

} // namespace

MenuBarNavigationService& MenuBarNavigationService::instance() {
    // Never destroyed: receivers may still disconnect from it while the process ends.
    static auto* service = new MenuBarNavigationService;
    return *service;
}

bool MenuBarNavigationService::takesLanguage() const {
    // Asks Qt for live connections, so the result follows receivers as they connect and
    // disconnect.
    return isSignalConnected(QMetaMethod::fromSignal(&MenuBarNavigationService::onChangeLanguage));
}

void MenuBarNavigationService::initialize(engine::BinaryMessenger& messenger) {
    engine::MethodChannel channel(messenger, QString::fromLatin1(menu::kChannel));
    channel.setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResponder responder) {
        menuBarNavigationServiceLog(QStringLiteral("Received: ") + QString::fromStdString(call.method));
        MenuBarNavigationService& service = instance();
        std::optional<QString> text;
        if (call.method == menu::kOnDeepLink) {
            if (!textArgument(call, responder, &text)) return;
            if (text) emit service.onDeepLink(*text);
        } else if (call.method == menu::kChangeLanguage) {
            if (!textArgument(call, responder, &text)) return;
            if (text) emit service.onChangeLanguage(*text);
        } else if (call.method == menu::kCheckUpdates) {
            emit service.onCheckUpdates();
        }
        // Unknown methods reach this line too.
        responder.success();
    });
    menuBarNavigationServiceLog(QStringLiteral("Initialized"));
}

} // namespace vesk
