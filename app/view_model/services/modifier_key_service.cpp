/*
 * Subscribes to the host's key events and routes each one to a single taker. While a raw listener
 * is set it gets every well-formed event and the target key is not looked at; otherwise only
 * events of targetKey reach onKeyDown or onKeyUp. startListening() needs the messenger held by
 * NativeService, and the subscription pointer doubles as the listening state.
 */
#include "app/view_model/services/modifier_key_service.h"

#include "app/view_model/services/native_service.h"

#include "contract/channels.h"
#include "engine/event_channel.h"
#include "engine/log.h"

#include <exception>

namespace vesk {

namespace {

namespace events = contract::modifier_key_events;

constexpr engine::LogArea modifierKeyServiceLog{"ModifierKeyService", engine::LogArea::Form::Colon};

// Gives "code: message", or the code alone when the message is empty.
QString errorText(const engine::MethodResult& error) {
    QString text = QString::fromStdString(error.errorCode);
    if (!error.errorMessage.empty()) text += QStringLiteral(": ") + QString::fromStdString(error.errorMessage);
    return text;
}

// Thrown and caught within handleEvent(), so a field of the wrong type ends up in the log instead
// of with the caller.
struct MalformedEvent : std::exception {
    const char* what() const noexcept override { return "event fields are not text"; }
};

} // namespace

ModifierKeyService::ModifierKeyService() = default;
ModifierKeyService::~ModifierKeyService() = default;

ModifierKeyService& ModifierKeyService::instance() {
    static ModifierKeyService* service = new ModifierKeyService(); // lives for the whole run
    return *service;
}

bool ModifierKeyService::isListening() const { return _subscription != nullptr; }

void ModifierKeyService::startListening() {
    if (_subscription) return;
    engine::BinaryMessenger* messenger = NativeService::messenger();
    // Without a messenger the service stays unsubscribed, so a later call can try again.
    if (messenger == nullptr) return;
    engine::EventChannel channel(*messenger, QString::fromLatin1(events::kChannel));
    // The callback may hold a bare `this` because the instance is never destroyed.
    _subscription = std::make_unique<engine::EventSubscription>(channel.listen(
        {}, [this](const engine::EncodableValue& event) { handleEvent(event); },
        [](const engine::MethodResult& error) {
            modifierKeyServiceLog(QStringLiteral("Error -> ") + errorText(error));
        }));
    modifierKeyServiceLog(QStringLiteral("Started listening for modifier key events"));
}

void ModifierKeyService::stopListening() {
    if (!_subscription) return;
    try {
        _subscription->cancel();
    } catch (const std::exception& e) {
        modifierKeyServiceLog(QStringLiteral("Ignored cancel error -> ") + QString::fromUtf8(e.what()));
    }
    // Dropped even when the cancel threw; otherwise isListening() would stay true and
    // startListening() would do nothing.
    _subscription.reset();
    modifierKeyServiceLog(QStringLiteral("Stopped listening"));
}

// A new listener replaces the current one, whoever owns it.
void ModifierKeyService::setRawListener(const void* owner, RawListener listener) {
    _rawOwner = owner;
    _rawListener = std::move(listener);
}

void ModifierKeyService::clearRawListener(const void* owner) {
    // A former owner that clears late must not remove the listener that replaced its own.
    if (owner != _rawOwner) return;
    _rawOwner = nullptr;
    _rawListener = nullptr;
}

void ModifierKeyService::dispose() {
    stopListening();
    targetKey.reset();
    onKeyDown = nullptr;
    onKeyUp = nullptr;
    _rawListener = nullptr;
    _rawOwner = nullptr;
}

void ModifierKeyService::handleEvent(const engine::EncodableValue& event) {
    try {
        const auto* map = event.getIf<engine::EncodableMap>();
        if (map == nullptr) return;
        const engine::EncodableValue* typeValue = engine::lookup(*map, events::kType);
        const engine::EncodableValue* keyValue = engine::lookup(*map, events::kKey);
        // Missing or null fields are skipped without a log line, unlike fields that hold something
        // other than text.
        if (typeValue == nullptr || keyValue == nullptr || typeValue->isNull() || keyValue->isNull()) return;
        const auto* typeText = typeValue->getIf<std::string>();
        const auto* keyText = keyValue->getIf<std::string>();
        if (typeText == nullptr || keyText == nullptr) throw MalformedEvent();
        const QString type = QString::fromStdString(*typeText);
        const QString key = QString::fromStdString(*keyText);

        if (_rawListener) {
            // A copy, so that a listener that clears itself does not destroy what is running.
            RawListener raw = _rawListener;
            raw(key, type);
            return;
        }
        if (!targetKey || key != *targetKey) return;
        modifierKeyServiceLog(QStringLiteral("Modifier key event -> %1 %2").arg(key, type));
        if (type == QLatin1String(events::kDown)) {
            // Run from a copy, as the handler may replace or clear onKeyDown while it runs.
            if (auto down = onKeyDown) down();
        } else if (type == QLatin1String(events::kUp)) {
            if (auto up = onKeyUp) up();
        }
    } catch (const std::exception& e) {
        modifierKeyServiceLog(QStringLiteral("Error -> ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vesk
