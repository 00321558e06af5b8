/*
 * Answers calls on three method channels by asking the platform for permission and login item
 * state and turning each result into a reply. The constructor installs one handler per channel.
 * The handlers hold the permissions and login items by reference, so both must outlive this
 * object, and they reach the helper card through a shared slot that can be refilled while they are
 * installed. The answer to a microphone request comes through a callback and is brought back to
 * the main thread before it is sent.
 */
#include "host/channels/permission_channels.h"

#include "contract/channels.h"
#include "engine/method_channel.h"
#include "host/channels/helper_panel.h"
#include "platform/login_items.h"
#include "platform/permissions.h"

#include <QCoreApplication>
#include <QThread>

namespace vesk::host {

using namespace contract;

namespace {

using platform::MicrophoneAuthorization;
using platform::SettingsSection;

// Denied and Restricted share one text, so the caller cannot tell them apart. The switch has no
// default, which lets a compiler warn when an enumerator is added; the last return covers a value
// outside the enum.
const char* statusText(MicrophoneAuthorization status) {
    switch (status) {
    case MicrophoneAuthorization::NotDetermined: return "undetermined";
    case MicrophoneAuthorization::Authorized: return "granted";
    case MicrophoneAuthorization::Denied:
    case MicrophoneAuthorization::Restricted: return "denied";
    }
    return "undetermined";
}

// Answers are sent from the main thread only; the desktop may answer on any.
void answerOnMainThread(engine::MethodResponder reply, bool granted) {
    // Without an application object there is no event loop to post to, so the reply goes out on
    // the current thread.
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        reply.success(granted);
        return;
    }
    // The lambda copies the reply, which must outlive this function: the queued call runs only
    // when the application's thread returns to its event loop.
    QMetaObject::invokeMethod(
        app, [reply, granted] { reply.success(granted); }, Qt::QueuedConnection);
}

// An empty optional means the change succeeded; otherwise the platform's description becomes the
// error message.
void answerChange(const engine::MethodResponder& reply, const std::optional<platform::LoginItemError>& error) {
    if (error) reply.error("FAIL", error->description.toStdString());
    else reply.success();
}

} // namespace

// Opens the system settings page in place of a card. A kind other than Accessibility leads to the
// microphone page, and a failure to open is dropped because show has no result.
void SettingsOnlyHelperPanel::show(HelperKind kind) {
    (void)_permissions.openSettings(kind == HelperKind::Accessibility ? SettingsSection::Accessibility
                                                                      : SettingsSection::Microphone);
}

PermissionChannels::PermissionChannels(engine::BinaryMessenger& messenger, platform::Permissions& permissions,
                                       platform::LoginItems& loginItems, std::shared_ptr<HelperPanel> helper)
    : _helper(std::make_shared<std::shared_ptr<HelperPanel>>(std::move(helper))),
      _accessibility(
          std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(accessibility_settings::kChannel))),
      _microphone(
          std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(microphone_settings::kChannel))),
      _loginItems(std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(login_items::kChannel))) {
    // The handlers keep a weak pointer to the slot, not to the panel in it. They therefore see a
    // panel set later, and skip the action when the slot is gone or holds no panel.
    const std::weak_ptr<std::shared_ptr<HelperPanel>> helperSlot = _helper;
    const auto withHelper = [helperSlot](auto action) {
        if (const auto slot = helperSlot.lock(); slot && *slot) action(**slot);
    };

    _accessibility->setMethodCallHandler(
        [&permissions, withHelper](const engine::MethodCall& call, engine::MethodResponder reply) {
            if (call.method == accessibility_settings::kRequestAccessibilityPermission) {
                reply.success(permissions.isAccessibilityTrusted(true));
            } else if (call.method == accessibility_settings::kCheckAccessibilityStatus) {
                reply.success(permissions.isAccessibilityTrusted(false));
            } else if (call.method == accessibility_settings::kAccessibilityMissing) {
                engine::EncodableList missing;
                for (const QString& part : permissions.accessibilityMissing())
                    missing.emplace_back(part.toStdString());
                reply.success(engine::EncodableValue(std::move(missing)));
            } else if (call.method == accessibility_settings::kShowAccessibilityHelper) {
                // The reply is a success even when there is no panel to show.
                withHelper([](HelperPanel& panel) { panel.show(HelperKind::Accessibility); });
                reply.success();
            } else if (call.method == accessibility_settings::kHideAccessibilityHelper) {
                withHelper([](HelperPanel& panel) { panel.hide(); });
                reply.success();
            } else if (call.method == accessibility_settings::kOpenAccessibilitySettings) {
                (void)permissions.isAccessibilityTrusted(true);
                // A failure to open is an error here, while the microphone counterpart answers
                // false.
                if (permissions.openSettings(SettingsSection::Accessibility)) reply.success();
                else reply.error("UNAVAILABLE", "Cannot open settings");
            } else {
                reply.notImplemented();
            }
        });

    _microphone->setMethodCallHandler(
        [&permissions, withHelper](const engine::MethodCall& call, engine::MethodResponder reply) {
            if (call.method == microphone_settings::kCheckMicrophoneStatus) {
                // True only for Authorized. Undetermined and denied both give false, so a caller
                // that must tell them apart uses the status text instead.
                reply.success(permissions.microphoneAuthorization() == MicrophoneAuthorization::Authorized);
            } else if (call.method == microphone_settings::kRequestMicrophonePermission) {
                // The reply is copied into the callback because the user's answer may come after
                // this handler has returned.
                permissions.requestMicrophoneAccess([reply](bool granted) { answerOnMainThread(reply, granted); });
            } else if (call.method == microphone_settings::kMicrophoneAuthorizationStatus) {
                reply.success(statusText(permissions.microphoneAuthorization()));
            } else if (call.method == microphone_settings::kShowMicrophoneHelper) {
                // A card pointing at settings that cannot open would mislead: the caller tells the user.
                if (!permissions.canOpenSettings(SettingsSection::Microphone)) {
                    reply.error("UNAVAILABLE", "No sound settings program found");
                    return;
                }
                withHelper([](HelperPanel& panel) { panel.show(HelperKind::Microphone); });
                reply.success();
            } else if (call.method == microphone_settings::kHideMicrophoneHelper) {
                withHelper([](HelperPanel& panel) { panel.hide(); });
                reply.success();
            } else if (call.method == microphone_settings::kOpenMicrophoneSettings) {
                reply.success(permissions.openSettings(SettingsSection::Microphone));
            } else {
                reply.notImplemented();
            }
        });

    _loginItems->setMethodCallHandler([&loginItems](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method == login_items::kIsLoginItemEnabled) reply.success(loginItems.isEnabled());
        else if (call.method == login_items::kEnableLoginItem) answerChange(reply, loginItems.enable());
        else if (call.method == login_items::kDisableLoginItem) answerChange(reply, loginItems.disable());
        else reply.notImplemented();
    });
}

// Removes the handlers while the channels still exist, so that no later call reaches the captured
// references to permissions and login items, which this object does not own.
PermissionChannels::~PermissionChannels() {
    for (auto* channel : {_accessibility.get(), _microphone.get(), _loginItems.get()})
        channel->removeMethodCallHandler();
}

// Replaces the content of the shared slot, so the installed handlers use the new panel from their
// next call. A null pointer turns show and hide into calls that do nothing.
void PermissionChannels::setHelperPanel(std::shared_ptr<HelperPanel> helper) { *_helper = std::move(helper); }

} // namespace vesk::host
