// `accessibility_settings`, `microphone_settings` and `login_items` over a real messenger
// pair, against the scriptable headless backend.
#include "channel_test_support.h"

#include "host/channels/helper_panel.h"
#include "host/channels/permission_channels.h"
#include "platform/headless/headless_permissions.h"

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableValue;
using engine::MethodResult;
using platform::MicrophoneAuthorization;
using platform::SettingsSection;

namespace {

class RecordingPanel final : public host::HelperPanel {
public:
    void show(host::HelperKind kind) override {
        calls.push_back(kind == host::HelperKind::Accessibility ? "show accessibility" : "show microphone");
    }
    void hide() override { calls.push_back("hide"); }
    std::vector<std::string> calls;
};

class PermissionChannelsTest : public ::testing::Test {
protected:
    PermissionChannelsTest() { host.pairWith(library); }

    MethodResult call(const char* channel, const std::string& method, EncodableValue arguments = {}) {
        return test::callHost(library, scheduler, QString::fromLatin1(channel), method, std::move(arguments));
    }
    // Sends without waiting; `answer` is filled in when the host replies.
    void send(const char* channel, const std::string& method, std::optional<MethodResult>& answer) {
        library.send(
            QString::fromLatin1(channel), engine::StandardMethodCodec::encodeMethodCall({method, {}}),
            [&answer](const QByteArray& reply) { answer = engine::StandardMethodCodec::decodeEnvelope(reply); });
    }

    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    platform::HeadlessPermissions permissions;
    platform::HeadlessLoginItems loginItems;
    std::shared_ptr<host::HelperPanel> panel = std::make_shared<host::SettingsOnlyHelperPanel>(permissions);
    host::PermissionChannels channels{host, permissions, loginItems, panel};
};

} // namespace

TEST_F(PermissionChannelsTest, AccessibilityTrustWithAndWithoutThePrompt) {
    EXPECT_EQ(call("accessibility_settings", "checkAccessibilityStatus").value, EncodableValue(false));
    EXPECT_EQ(permissions.accessibilityPromptCount(), 0);
    EXPECT_EQ(call("accessibility_settings", "requestAccessibilityPermission").value, EncodableValue(false));
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1);

    permissions.setAccessibilityTrusted(true);
    EXPECT_EQ(call("accessibility_settings", "requestAccessibilityPermission", EncodableValue("ignored")).value,
              EncodableValue(true));
    EXPECT_EQ(call("accessibility_settings", "checkAccessibilityStatus").value, EncodableValue(true));
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1) << "a trusted process sees no prompt";
    EXPECT_TRUE(call("accessibility_settings", "openMicrophoneSettings").isNotImplemented());
}

TEST_F(PermissionChannelsTest, OpeningSettingsAndTheHelperWithoutItsCard) {
    MethodResult opened = call("accessibility_settings", "openAccessibilitySettings");
    EXPECT_TRUE(opened.ok() && opened.value.isNull());
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1) << "asks the trust question with the prompt first";
    EXPECT_EQ(call("microphone_settings", "openMicrophoneSettings").value, EncodableValue(true));
    EXPECT_EQ(permissions.openedSettings(),
              QList<SettingsSection>({SettingsSection::Accessibility, SettingsSection::Microphone}));

    for (const auto& [channel, method] : {std::pair{"accessibility_settings", "showAccessibilityHelper"},
                                          {"accessibility_settings", "hideAccessibilityHelper"},
                                          {"microphone_settings", "showMicrophoneHelper"},
                                          {"microphone_settings", "hideMicrophoneHelper"}}) {
        const MethodResult result = call(channel, method);
        EXPECT_TRUE(result.ok() && result.value.isNull()) << method;
    }
    EXPECT_EQ(permissions.openedSettings().size(), 4) << "showing the helper opens the settings of its kind";
    EXPECT_EQ(permissions.openedSettings()[2], SettingsSection::Accessibility);
    EXPECT_EQ(permissions.openedSettings()[3], SettingsSection::Microphone);

    permissions.setSettingsAvailable(false);
    opened = call("accessibility_settings", "openAccessibilitySettings");
    ASSERT_TRUE(opened.isError());
    EXPECT_EQ(opened.errorCode, "UNAVAILABLE");
    EXPECT_EQ(opened.errorMessage, "Cannot open settings");
    EXPECT_TRUE(opened.errorDetails.isNull());
    EXPECT_EQ(call("microphone_settings", "openMicrophoneSettings").value, EncodableValue(false));

    // No card pointing at sound settings that cannot open.
    auto recording = std::make_shared<RecordingPanel>();
    channels.setHelperPanel(recording);
    const MethodResult helper = call("microphone_settings", "showMicrophoneHelper");
    ASSERT_TRUE(helper.isError());
    EXPECT_EQ(helper.errorCode, "UNAVAILABLE");
    EXPECT_EQ(helper.errorMessage, "No sound settings program found");
    EXPECT_TRUE(call("accessibility_settings", "showAccessibilityHelper").ok()) << "its card is the whole help";
    permissions.setSettingsAvailable(true);
    (void)call("microphone_settings", "showMicrophoneHelper");
    (void)call("accessibility_settings", "hideAccessibilityHelper");
    EXPECT_EQ(recording->calls, std::vector<std::string>({"show accessibility", "show microphone", "hide"}));
}

TEST_F(PermissionChannelsTest, MicrophoneStatusMapping) {
    struct Row {
        MicrophoneAuthorization status;
        const char* text;
        bool authorized;
    };
    const Row rows[] = {
        {MicrophoneAuthorization::NotDetermined, "undetermined", false},
        {MicrophoneAuthorization::Authorized, "granted", true},
        {MicrophoneAuthorization::Denied, "denied", false},
        {MicrophoneAuthorization::Restricted, "denied", false},
    };
    for (const Row& row : rows) {
        permissions.setMicrophoneAuthorization(row.status);
        EXPECT_EQ(call("microphone_settings", "microphoneAuthorizationStatus").value, EncodableValue(row.text))
            << row.text;
        EXPECT_EQ(call("microphone_settings", "checkMicrophoneStatus").value, EncodableValue(row.authorized))
            << row.text;
    }
    EXPECT_TRUE(call("microphone_settings", "requestAccessibilityPermission").isNotImplemented());
}

TEST_F(PermissionChannelsTest, MicrophoneRequestAnswersWhenTheUserHasChosen) {
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Denied);
    EXPECT_EQ(call("microphone_settings", "requestMicrophonePermission").value, EncodableValue(false));
    EXPECT_EQ(permissions.microphonePromptCount(), 0) << "a denied microphone answers at once, without a prompt";

    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::NotDetermined);
    std::optional<MethodResult> answer;
    send("microphone_settings", "requestMicrophonePermission", answer);
    scheduler.advance(30s);
    EXPECT_FALSE(answer) << "waits for the user";
    EXPECT_TRUE(permissions.microphonePromptShown());
    permissions.answerMicrophonePrompt(true);
    scheduler.runUntilIdle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, EncodableValue(true));
    EXPECT_EQ(call("microphone_settings", "microphoneAuthorizationStatus").value, EncodableValue("granted"));
}

TEST_F(PermissionChannelsTest, LateAnswerFromAnotherThreadIsSentFromTheMainThread) {
    permissions.setAnswersOnOtherThread(true);
    std::optional<MethodResult> answer;
    send("microphone_settings", "requestMicrophonePermission", answer);
    scheduler.runUntilIdle();
    ASSERT_TRUE(permissions.microphonePromptShown());
    permissions.answerMicrophonePrompt(false); // delivered on a worker thread, joined here
    scheduler.runUntilIdle();
    EXPECT_FALSE(answer) << "the answer goes out only once the main thread's event loop runs";
    QCoreApplication::processEvents();
    scheduler.runUntilIdle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, EncodableValue(false));

    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    EXPECT_EQ(call("microphone_settings", "requestMicrophonePermission").value, EncodableValue(true));
}

TEST_F(PermissionChannelsTest, LoginItemRegistrationAndItsFailure) {
    EXPECT_EQ(call("login_items", "isLoginItemEnabled").value, EncodableValue(false));
    MethodResult result = call("login_items", "enableLoginItem");
    EXPECT_TRUE(result.ok() && result.value.isNull());
    EXPECT_EQ(call("login_items", "isLoginItemEnabled").value, EncodableValue(true));

    loginItems.failNextChange("Cannot write /home/u/.config/autostart/veskvoice.desktop: No space left on device");
    result = call("login_items", "disableLoginItem");
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.errorCode, "FAIL");
    EXPECT_EQ(result.errorMessage, "Cannot write /home/u/.config/autostart/veskvoice.desktop: No space left on device");
    EXPECT_TRUE(result.errorDetails.isNull());
    EXPECT_EQ(call("login_items", "isLoginItemEnabled").value, EncodableValue(true))
        << "a failed change keeps the state";

    result = call("login_items", "disableLoginItem");
    EXPECT_TRUE(result.ok() && result.value.isNull());
    EXPECT_EQ(call("login_items", "isLoginItemEnabled").value, EncodableValue(false));
    EXPECT_TRUE(call("login_items", "toggleLoginItem").isNotImplemented());
}
