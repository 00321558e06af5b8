/*
 * Checks the NativeService wrappers against a scripted host: the arguments they send, the answers
 * they pass on and the defaults they give when the host fails or is absent. Four fake channels
 * play the host, and the fixture's finish() brings each task to its end on virtual time. The
 * expected defaults are kept in one helper, so a failing host and a missing messenger are held to
 * the same values. The last tests cover LocalStorage, first over the same storage channel with a
 * store behind it, then its flag check without any channel.
 */
#include "channel_fixture.h"

#include "app/utils/local_storage.h"
#include "support/host_store_double.h"
#include "support/log_capture.h"

using vesk::LocalStorage;
using vesk::NativeService;
using vesk::engine::EncodableMap;
using vesk::engine::EncodableValue;
using vesk::engine::MethodResult;

namespace {

// What a finished read gave; "unfinished" when it never finished.
const std::optional<QString> kNoValue;

class NativeServiceTest : public ChannelFixture {
protected:
    FakeHostChannel storage{host, "native_storage"};
    FakeHostChannel microphone{host, "microphone_settings"};
    FakeHostChannel accessibility{host, "accessibility_settings"};
    FakeHostChannel loginItems{host, "login_items"};

    // There are two optionals here: the outer one says whether the task finished, the inner one
    // whether a value was found. Merging them would make a read that hangs look like a key without
    // a value, so a hang gives the text "unfinished" instead.
    std::optional<QString> read(QCoro::Task<std::optional<QString>> task) {
        auto out = finish(std::move(task));
        return out ? *out : std::optional<QString>("unfinished");
    }

    void answerEverything(const MethodResult& r) {
        // Every name is scripted on all four channels, so the list need not say which channel owns
        // which method. The surplus entries do no harm, as an answer is looked up only when its
        // method is called.
        for (auto* ch : {&storage, &microphone, &accessibility, &loginItems})
            for (const char* m : {"readValue", "setValue", "clearValue", "microphoneAuthorizationStatus",
                                  "checkMicrophoneStatus", "requestMicrophonePermission", "openMicrophoneSettings",
                                  "showMicrophoneHelper", "checkAccessibilityStatus", "requestAccessibilityPermission",
                                  "openAccessibilitySettings", "showAccessibilityHelper", "hideAccessibilityHelper",
                                  "isLoginItemEnabled", "enableLoginItem", "disableLoginItem"})
                ch->answers[m] = r;
    }

    // Every wrapper's result when the host gives nothing usable.
    void expectDefaults() {
        EXPECT_EQ(read(NativeService::readStorageValue("user_data")), kNoValue);
        // finish() gives an optional here, and an empty optional is not equal to false, so a task
        // that never ended fails this check.
        EXPECT_EQ(finish(NativeService::setStorageValue("k", "v")), false);
        EXPECT_EQ(finish(NativeService::clearStorageValue("k")), false);
        EXPECT_EQ(finish(NativeService::microphoneStatus()), QString("undetermined"));
        EXPECT_EQ(finish(NativeService::checkMicrophoneStatus()), false);
        EXPECT_EQ(finish(NativeService::showMicrophoneHelper()), false);
        EXPECT_EQ(finish(NativeService::checkAccessibilityStatus()), false);
        EXPECT_EQ(finish(NativeService::showAccessibilityHelper()), false);
        EXPECT_EQ(finish(NativeService::isLoginItemEnabled()), false);
        // An EXPECT_TRUE directly on finish() checks only that the task ended in spite of the
        // host's failure.
        EXPECT_TRUE(finish(NativeService::requestMicrophonePermission()));
        EXPECT_EQ(finish(NativeService::openMicrophoneSettings()), true) << "only the host's own false is none";
        EXPECT_TRUE(finish(NativeService::requestAccessibilityPermission()));
        EXPECT_TRUE(finish(NativeService::hideAccessibilityHelper()));
        EXPECT_TRUE(finish(NativeService::enableLoginItem()));
        EXPECT_TRUE(finish(NativeService::disableLoginItem()));
    }
};

} // namespace

TEST_F(NativeServiceTest, FailingHostGivesNeutralDefaultsWithoutLogging) {
    const MethodResult failures[] = {MethodResult::notImplemented(), MethodResult::error("UNAVAILABLE", "x"),
                                     MethodResult::error("FAIL", "y")};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.errorCode);
        answerEverything(failure);
        // A new capture for each kind of failure, so each one must leave the log empty by itself.
        LogCapture logs;
        expectDefaults();
        EXPECT_EQ(logs.take(), "");
    }
    // Empty answers count as no value too.
    answerEverything(MethodResult::success());
    // expectDefaults() does not fit here: an empty success counts as true for
    // showAccessibilityHelper(), as the test of passed answers shows.
    EXPECT_EQ(read(NativeService::readStorageValue("k")), kNoValue);
    EXPECT_EQ(finish(NativeService::setStorageValue("k", "v")), false);
    EXPECT_EQ(finish(NativeService::microphoneStatus()), QString("undetermined"));
    EXPECT_EQ(finish(NativeService::isLoginItemEnabled()), false);
}

TEST_F(NativeServiceTest, WithoutMessengerEveryCallFallsBack) {
    // Undoes what the fixture's constructor set. The fake channels stay in place, so the empty
    // call list below shows that the storage host was not reached.
    NativeService::setMessenger(nullptr);
    expectDefaults();
    EXPECT_TRUE(storage.calls.empty());
}

TEST_F(NativeServiceTest, PassesHostAnswersAndArguments) {
    storage.answers["readValue"] = MethodResult::success("stored");
    storage.answers["setValue"] = MethodResult::success(true);
    loginItems.answers["isLoginItemEnabled"] = MethodResult::success(true);
    microphone.answers["microphoneAuthorizationStatus"] = MethodResult::success("denied");
    // A success without a value is enough for this wrapper to give true, whereas setStorageValue()
    // and isLoginItemEnabled() need an explicit true.
    accessibility.answers["showAccessibilityHelper"] = MethodResult::success();
    // An explicit false is passed on, while a failing host gives true for the same call.
    microphone.answers["openMicrophoneSettings"] = MethodResult::success(false);

    EXPECT_EQ(read(NativeService::readStorageValue("user_data")), std::optional<QString>("stored"));
    EXPECT_EQ(finish(NativeService::setStorageValue("voice_guide_muted", "true")), true);
    EXPECT_EQ(finish(NativeService::isLoginItemEnabled()), true);
    EXPECT_EQ(finish(NativeService::microphoneStatus()), QString("denied"));
    EXPECT_EQ(finish(NativeService::showAccessibilityHelper()), true);
    EXPECT_EQ(finish(NativeService::openMicrophoneSettings()), false);

    // Stops the test when the count is off, since the lines below index the list. Only the two
    // storage calls are counted, as each fake channel keeps its own list.
    ASSERT_EQ(storage.calls.size(), 2u);
    EXPECT_EQ(storage.calls[0].arguments, EncodableValue(EncodableMap{{"key", "user_data"}}));
    EXPECT_EQ(storage.calls[1].arguments,
              EncodableValue(EncodableMap{{"key", "voice_guide_muted"}, {"value", "true"}}));

    // A value that is not text is no value.
    storage.answers["readValue"] = MethodResult::success(int32_t(5));
    EXPECT_EQ(read(NativeService::readStorageValue("k")), kNoValue);
}

TEST_F(NativeServiceTest, MicrophoneStatusFallsBackToTheCheck) {
    // The status text is asked for first, and the yes-or-no check only after that failed. A true
    // from the check becomes "granted", a false becomes "undetermined" and not "denied".
    microphone.answers["microphoneAuthorizationStatus"] = MethodResult::error("FAIL", "no");
    microphone.answers["checkMicrophoneStatus"] = MethodResult::success(true);
    EXPECT_EQ(finish(NativeService::microphoneStatus()), QString("granted"));
    microphone.answers["checkMicrophoneStatus"] = MethodResult::success(false);
    EXPECT_EQ(finish(NativeService::microphoneStatus()), QString("undetermined"));
    // Both methods appear twice, so the failed first question is asked again on the next read and
    // not remembered.
    EXPECT_EQ(microphone.methods(),
              (std::vector<std::string>{"microphoneAuthorizationStatus", "checkMicrophoneStatus",
                                        "microphoneAuthorizationStatus", "checkMicrophoneStatus"}));
}

TEST_F(NativeServiceTest, AccessibilitySettingsOpenOnlyAfterTheRequestWasAnswered) {
    // An error answer ends the request: the task completes, but the settings are not opened.
    accessibility.answers["requestAccessibilityPermission"] = MethodResult::error("FAIL", "no");
    EXPECT_TRUE(finish(NativeService::requestAccessibilityPermission()));
    EXPECT_EQ(accessibility.methods(), std::vector<std::string>{"requestAccessibilityPermission"});

    // Cleared so that the second list holds the calls of the second request alone.
    accessibility.calls.clear();
    // Even false counts as an answer, so the settings call follows. That call has no script and
    // gets not-implemented, yet the task must still complete.
    accessibility.answers["requestAccessibilityPermission"] = MethodResult::success(false);
    EXPECT_TRUE(finish(NativeService::requestAccessibilityPermission()));
    EXPECT_EQ(accessibility.methods(),
              (std::vector<std::string>{"requestAccessibilityPermission", "openAccessibilitySettings"}));
}

// A host store as the real one behaves: flat texts, clear of a missing key is fine.
TEST_F(NativeServiceTest, LocalStorageReadsWhatWasWrittenAndForgetsWhatWasCleared) {
    vesk::test::HostStoreDouble store;
    // Here storage still means the fixture's fake channel. The LocalStorage declared on the next
    // line hides that name for the rest of the test, so the store has to be attached first.
    store.serve(storage.channel);
    const LocalStorage storage;
    EXPECT_EQ(finish(storage.setValue("onboarding_completed_global", "true")), true);
    EXPECT_EQ(read(storage.readValue("onboarding_completed_global")), std::optional<QString>("true"));
    EXPECT_EQ(finish(storage.clearValue("onboarding_completed_global")), true);
    EXPECT_EQ(read(storage.readValue("onboarding_completed_global")), kNoValue);
    EXPECT_EQ(finish(storage.clearValue("never_written")), true);
}

TEST(LocalStorageFlag, OnlyTheExactTextTrueIsSet) {
    EXPECT_TRUE(LocalStorage::isTrue(QString("true")));
    // No trimming and no change of case is allowed: " true" and "TRUE" are both unset, and so are
    // a missing value and an empty text.
    for (const auto& v : {std::optional<QString>(), std::optional<QString>("TRUE"), std::optional<QString>("True"),
                          std::optional<QString>("1"), std::optional<QString>(" true"), std::optional<QString>("")})
        EXPECT_FALSE(LocalStorage::isTrue(v)) << (v ? v->toStdString() : "none");
}
