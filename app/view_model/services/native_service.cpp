/*
 * Wraps the host's method channels in coroutines with plain results. Each request goes through
 * call(), which needs the messenger given to setMessenger(); the helpers around it turn the host's
 * answer into a boolean, a done flag or nothing. Host errors become plain values instead of
 * exceptions here, so a failed permission check, for instance, looks the same to the caller as a
 * negative one.
 */
#include "app/view_model/services/native_service.h"

#include "contract/channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#include <QCoroTask>
#include <QPointer>

namespace vesk {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

using namespace contract;

// Not owned. The guarded pointer turns null when the messenger is destroyed, after which calls are
// answered as not implemented without reaching a channel.
QPointer<engine::BinaryMessenger> appMessenger;

// Arguments and tasks are named locals: g++ 12 mishandles some temporaries that live across
// a co_await.
QCoro::Task<MethodResult> call(const char* channel, std::string method, EncodableValue args = {}) {
    if (!appMessenger) co_return MethodResult::notImplemented();
    const engine::MethodChannel ch(*appMessenger, QString::fromLatin1(channel));
    auto answer = ch.invoke(std::move(method), std::move(args));
    MethodResult result = co_await answer;
    co_return result;
}

// True only for a successful answer that holds the boolean true; an error, a null or another type
// gives false.
QCoro::Task<bool> boolCall(const char* channel, std::string method, EncodableValue args = {}) {
    auto answer = call(channel, std::move(method), std::move(args));
    const MethodResult r = co_await answer;
    const bool* value = r.ok() ? r.value.getIf<bool>() : nullptr;
    co_return value != nullptr&&* value;
}

// An answer, whatever it holds, counts as done.
QCoro::Task<bool> answeredCall(const char* channel, std::string method) {
    auto answer = call(channel, std::move(method));
    const MethodResult r = co_await answer;
    co_return r.ok();
}

// Waits for the answer but drops it, so the caller learns when the call ended and not whether it
// worked.
QCoro::Task<void> voidCall(const char* channel, std::string method) {
    auto answer = call(channel, std::move(method));
    co_await answer;
}

EncodableMap keyArgs(const QString& key) { return {{EncodableValue("key"), EncodableValue(key)}}; }

} // namespace

void NativeService::setMessenger(engine::BinaryMessenger* messenger) { appMessenger = messenger; }

engine::BinaryMessenger* NativeService::messenger() { return appMessenger; }

// Opens boolCall() to callers with a channel of their own, under the same rule: anything but true
// is false.
QCoro::Task<bool> NativeService::boolFromHost(const char* channel, std::string method) {
    auto answer = boolCall(channel, std::move(method));
    co_return co_await answer;
}

// Nullopt stands for an error, a null or a value that is not text; an empty text from the host
// comes back as an empty string.
QCoro::Task<std::optional<QString>> NativeService::readStorageValue(QString key) {
    auto answer = call(native_storage::kChannel, native_storage::kReadValue, keyArgs(key));
    const MethodResult r = co_await answer;
    const std::string* text = r.ok() ? r.value.getIf<std::string>() : nullptr;
    if (text == nullptr) co_return std::nullopt;
    co_return QString::fromStdString(*text);
}

QCoro::Task<bool> NativeService::setStorageValue(QString key, QString value) {
    EncodableMap args = keyArgs(key);
    args[EncodableValue("value")] = EncodableValue(value);
    auto answer = boolCall(native_storage::kChannel, native_storage::kSetValue, std::move(args));
    const bool ok = co_await answer;
    co_return ok;
}

QCoro::Task<bool> NativeService::clearStorageValue(QString key) {
    auto answer = boolCall(native_storage::kChannel, native_storage::kClearValue, keyArgs(key));
    const bool ok = co_await answer;
    co_return ok;
}

// Prefers the host's own status word. A null answer means undetermined at once; an error or an
// answer of another type falls back to the plain check. That check knows only yes or no, so its
// false cannot be reported as a refusal: an error followed by false gives "undetermined", an error
// followed by true gives "granted".
QCoro::Task<QString> NativeService::microphoneStatus() {
    auto status = call(microphone_settings::kChannel, microphone_settings::kMicrophoneAuthorizationStatus);
    const MethodResult r = co_await status;
    if (r.ok()) {
        if (r.value.isNull()) co_return QStringLiteral("undetermined");
        if (const auto* text = r.value.getIf<std::string>()) co_return QString::fromStdString(*text);
    }
    auto check = checkMicrophoneStatus();
    const bool granted = co_await check;
    co_return granted ? QStringLiteral("granted") : QStringLiteral("undetermined");
}

QCoro::Task<bool> NativeService::checkMicrophoneStatus() {
    return boolCall(microphone_settings::kChannel, microphone_settings::kCheckMicrophoneStatus);
}

QCoro::Task<void> NativeService::requestMicrophonePermission() {
    return voidCall(microphone_settings::kChannel, microphone_settings::kRequestMicrophonePermission);
}

QCoro::Task<bool> NativeService::openMicrophoneSettings() {
    auto answer = call(microphone_settings::kChannel, microphone_settings::kOpenMicrophoneSettings);
    const MethodResult r = co_await answer;
    const bool* value = r.ok() ? r.value.getIf<bool>() : nullptr;
    // Unlike boolCall(), only an explicit false gives false, so a host that answers null counts as
    // having opened the settings.
    co_return value == nullptr || *value;
}

QCoro::Task<bool> NativeService::showMicrophoneHelper() {
    return answeredCall(microphone_settings::kChannel, microphone_settings::kShowMicrophoneHelper);
}

QCoro::Task<bool> NativeService::checkAccessibilityStatus() {
    return boolCall(accessibility_settings::kChannel, accessibility_settings::kCheckAccessibilityStatus);
}

QCoro::Task<void> NativeService::requestAccessibilityPermission() {
    auto request = call(accessibility_settings::kChannel, accessibility_settings::kRequestAccessibilityPermission);
    const MethodResult r = co_await request;
    // The settings are opened only after the request got a successful answer; the value of that
    // answer is not looked at.
    if (!r.ok()) co_return;
    auto open = call(accessibility_settings::kChannel, accessibility_settings::kOpenAccessibilitySettings);
    co_await open;
}

// Sends the same request as requestAccessibilityPermission(), but returns its boolean and does not
// open the settings.
QCoro::Task<bool> NativeService::recheckAccessibility() {
    return boolCall(accessibility_settings::kChannel, accessibility_settings::kRequestAccessibilityPermission);
}

// Items that are not text are left out. An empty list can mean that nothing is missing or that the
// call failed.
QCoro::Task<QStringList> NativeService::accessibilityMissing() {
    auto answer = call(accessibility_settings::kChannel, accessibility_settings::kAccessibilityMissing);
    const MethodResult r = co_await answer;
    QStringList missing;
    if (const auto* list = r.ok() ? r.value.getIf<engine::EncodableList>() : nullptr)
        for (const EncodableValue& item : *list)
            if (const std::string* text = item.getIf<std::string>()) missing << QString::fromStdString(*text);
    co_return missing;
}

QCoro::Task<bool> NativeService::showAccessibilityHelper() {
    return answeredCall(accessibility_settings::kChannel, accessibility_settings::kShowAccessibilityHelper);
}

QCoro::Task<void> NativeService::hideAccessibilityHelper() {
    return voidCall(accessibility_settings::kChannel, accessibility_settings::kHideAccessibilityHelper);
}

QCoro::Task<bool> NativeService::isLoginItemEnabled() {
    return boolCall(login_items::kChannel, login_items::kIsLoginItemEnabled);
}

QCoro::Task<void> NativeService::enableLoginItem() {
    return voidCall(login_items::kChannel, login_items::kEnableLoginItem);
}

QCoro::Task<void> NativeService::disableLoginItem() {
    return voidCall(login_items::kChannel, login_items::kDisableLoginItem);
}

} // namespace vesk
