#pragma once

#include "platform/login_items.h"
#include "platform/permissions.h"

#include <QList>

#include <functional>
#include <vector>

namespace vesk::platform {

// Permissions as a test scripts them: every state, prompts that wait for an answer, and
// answers delivered from a thread of their own.
class HeadlessPermissions final : public Permissions {
public:
    [[nodiscard]] bool isAccessibilityTrusted(bool prompt) override;
    [[nodiscard]] MicrophoneAuthorization microphoneAuthorization() override { return _microphone; }
    // Determined states answer at once; an undetermined one shows a prompt that waits for
    // answerMicrophonePrompt.
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
    [[nodiscard]] bool openSettings(SettingsSection section) override;
    [[nodiscard]] bool canOpenSettings(SettingsSection /*section*/) override { return _settingsAvailable; }

    void setAccessibilityTrusted(bool trusted) { _trusted = trusted; }
    [[nodiscard]] QStringList accessibilityMissing() override { return _trusted ? QStringList() : _missing; }
    void setAccessibilityMissing(QStringList missing) { _missing = std::move(missing); }
    [[nodiscard]] int accessibilityPromptCount() const { return _accessibilityPrompts; }

    void setMicrophoneAuthorization(MicrophoneAuthorization status) { _microphone = status; }
    [[nodiscard]] int microphonePromptCount() const { return _microphonePrompts; }
    [[nodiscard]] bool microphonePromptShown() const { return !_pending.empty(); }
    // The user's choice on the open prompt: the status follows and every waiting request is answered.
    void answerMicrophonePrompt(bool granted);
    // Answers are then given from another thread (joined before the call returns).
    void setAnswersOnOtherThread(bool on) { _otherThread = on; }

    void setSettingsAvailable(bool available) { _settingsAvailable = available; }
    [[nodiscard]] const QList<SettingsSection>& openedSettings() const { return _opened; }

private:
    void deliver(const std::function<void(bool)>& done, bool granted) const;

    bool _trusted = false;
    QStringList _missing;
    int _accessibilityPrompts = 0;
    MicrophoneAuthorization _microphone = MicrophoneAuthorization::NotDetermined;
    int _microphonePrompts = 0;
    std::vector<std::function<void(bool)>> _pending;
    bool _otherThread = false;
    bool _settingsAvailable = true;
    QList<SettingsSection> _opened;
};

// Launch at login kept in memory; a scripted failure makes the next change fail.
class HeadlessLoginItems final : public LoginItems {
public:
    [[nodiscard]] bool isEnabled() override { return _enabled; }
    [[nodiscard]] std::optional<LoginItemError> enable() override { return change(true); }
    [[nodiscard]] std::optional<LoginItemError> disable() override { return change(false); }

    void setEnabled(bool enabled) { _enabled = enabled; }
    void failNextChange(QString description) { _failure = LoginItemError{std::move(description)}; }

private:
    std::optional<LoginItemError> change(bool enabled);

    bool _enabled = false;
    std::optional<LoginItemError> _failure;
};

} // namespace vesk::platform
