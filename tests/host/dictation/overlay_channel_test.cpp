// The dictation_overlay channel: every method's answer and its arguments' defaults.
#include "overlay_test_support.h"

#include "host/pill/pill_layout.h"
#include "host/pill/window_levels.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"
#include "support/mains/main_setup.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <thread>

// The recorder writes one fixed file in the private folder: other binaries running at once must not share it.
VESK_TEST_MAIN(.privateFolders = true);

// Sends calls to the dictation overlay as the library would and checks two sides of them: the
// answer that comes back and the state left in the HUD model. The first test is a table of
// answers, where arguments that are missing or of the wrong type are mostly accepted. The second
// shows what such arguments turn into on the pill.
TEST_F(OverlayControllerTest, EveryMethodAnswersOnceWithItsDefaultsForMissingOrMistypedArguments) {
    // `value` is compared only for successful rows. In the others it is a filler.
    struct Row {
        const char* method;
        EncodableValue arguments;
        MethodResult::Kind kind;
        EncodableValue value;
    };
    const auto ok = MethodResult::Kind::Success;
    const auto error = MethodResult::Kind::Error;
    const auto none = MethodResult::Kind::NotImplemented;
    // dictationResult is the one method here that refuses its arguments: without text under "text"
    // in a map there is nothing to insert. showRecording answers true and the other successful
    // ones null. Names are matched by exact case, so "ShowIdle" is unknown, and so is
    // "processDictation", which the host sends and does not receive.
    const Row rows[] = {
        {"showRecording", EncodableValue(), ok, EncodableValue(true)},
        {"showRecording", EncodableValue("junk"), ok, EncodableValue(true)},
        {"showProcessing", EncodableMap{{"mode", 3}}, ok, EncodableValue()},
        {"cancelRecording", EncodableList{EncodableValue(1)}, ok, EncodableValue()},
        {"dictationResult", EncodableMap{{"text", "hi"}}, ok, EncodableValue()},
        {"dictationResult", EncodableMap{{"text", 5}}, error, EncodableValue()},
        {"dictationResult", EncodableValue(), error, EncodableValue()},
        {"dictationResult", EncodableList{EncodableValue("hi")}, error, EncodableValue()},
        {"showError", EncodableValue(), ok, EncodableValue()},
        {"showIdle", EncodableMap{{"x", 1}}, ok, EncodableValue()},
        {"setHotkeyLabel", EncodableMap{{"hotkeyLabel", 1.5}}, ok, EncodableValue()},
        {"setHandsFree", EncodableMap{{"enabled", "yes"}}, ok, EncodableValue()},
        {"showGreeting", EncodableValue(), ok, EncodableValue()},
        {"showFileProcessing", EncodableMap{{"percent", 2.0}}, ok, EncodableValue()},
        {"updateFileProgress", EncodableValue("x"), ok, EncodableValue()},
        {"processDictation", EncodableValue(), none, EncodableValue()},
        {"ShowIdle", EncodableValue(), none, EncodableValue()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        const MethodResult result = peer.call(row.method, row.arguments);
        // Asserted first, because the value and the error fields have meaning only for the
        // matching kind.
        ASSERT_EQ(result.kind, row.kind);
        if (row.kind == ok) EXPECT_EQ(result.value, row.value);
        if (row.kind == error) {
            EXPECT_EQ(result.errorCode, "ARGS");
            EXPECT_EQ(result.errorMessage, "Missing text");
            EXPECT_TRUE(result.errorDetails.isNull());
        }
    }
}

TEST_F(OverlayControllerTest, MistypedArgumentsTakeTheirDefaults) {
    struct Percent {
        EncodableValue arguments;
        int shown;
    };
    // An integer is what the percent must be: a double counts as missing.
    const Percent percents[] = {{EncodableMap{{"percent", 150}}, 100},
                                {EncodableMap{{"percent", -3}}, 0},
                                {EncodableValue(), 0},
                                {EncodableValue("50"), 0},
                                {EncodableMap{{"percent", 42.0}}, 0},
                                {EncodableMap{{"percent", int64_t(77)}}, 77},
                                {EncodableMap{{"percent", 42}}, 42}};
    for (const Percent& row : percents) {
        (void)peer.call("showFileProcessing", row.arguments);
        EXPECT_EQ(model().progress(), row.shown);
        EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    }
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 55}});
    EXPECT_EQ(model().progress(), 55);
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 12.5}});
    // Falls from 55 to 0: a mistyped percent is replaced by the default, it does not keep the last
    // progress.
    EXPECT_EQ(model().progress(), 0);

    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", "Ctrl Right"}});
    EXPECT_EQ(model().hotkeyLabel(), QStringLiteral("Ctrl Right"));
    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", 5}});
    // The earlier label is cleared, not kept, when the new one is not text.
    EXPECT_EQ(model().hotkeyLabel(), QString());

    (void)peer.call("showError", EncodableMap{{"message", 12}});
    // Without a transcription id the default message itself becomes the title and there is no
    // button. With an id, as below, the title is a fixed text, the default moves into the message,
    // and Retry and History appear.
    EXPECT_EQ(model().notice().title, QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().notice().actionLabel, std::nullopt);
    // The host does not look into the id: an empty one still offers Retry.
    (void)peer.call("showError", EncodableMap{{"transcriptionId", ""}});
    EXPECT_EQ(model().notice().title, QStringLiteral("Dictation failed"));
    EXPECT_EQ(model().notice().message, QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().notice().actionLabel, QStringLiteral("Retry"));
    EXPECT_EQ(model().notice().secondaryActionLabel, QStringLiteral("History"));

    // The id identifies the notice in view. An unknown method, even with plausible arguments, must
    // neither replace it nor change the state.
    const qint64 id = model().notice().id;
    EXPECT_TRUE(peer.call("explode", EncodableMap{{"text", "x"}}).isNotImplemented());
    EXPECT_EQ(model().notice().id, id);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
}

