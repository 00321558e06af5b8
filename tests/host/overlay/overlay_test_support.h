/*
 * Runs the overlay controller with scripted collaborators, so a test sets their state, moves the
 * fake clock and then reads what they recorded. A call from LibraryPeer crosses the messenger pair
 * to the controller, and what the host sends back collects in the peer. The controller owns the
 * recorder, paste and panel; the fixture keeps plain pointers to them for scripting. Timers and
 * messages share one clock, so after moving it a test has to flush before it looks at results,
 * which the fixture's advance() does.
 */
#pragma once

// The overlay controller on the fake clock, driven by a scripted library over a real
// messenger pair, with a recorder, a paste and a panel the test scripts.
#include "host/channels/channel_test_support.h"

#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/overlay/audio_recorder.h"
#include "host/overlay/dictation_overlay_controller.h"
#include "host/overlay/dictation_paste.h"
#include "host/overlay/dictation_recording.h"
#include "host/overlay/error_sound.h"
#include "host/plugins/sound_player_plugin.h"
#include "platform/headless/headless_permissions.h"
#include "platform/media/capturing_sound_output.h"

#include <QCoreApplication>

// Readable failures for the Qt texts the tests compare.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vesk::test {

class ScriptedRecorder final : public host::AudioRecorder {
public:
    std::optional<QString> record(const QString& path, std::chrono::milliseconds limit) override {
        // A scripted failure returns before anything is noted, so a refused start leaves started,
        // lastLimit and recording as they were. It stays in force until the test resets it.
        if (failure) return failure;
        started.append(path);
        lastLimit = limit;
        recording = true;
        return std::nullopt;
    }
    void stop() override {
        recording = false;
        // Counts calls, not recordings: a stop while nothing is recording adds one too.
        ++stops;
    }
    bool isRecording() const override { return recording; }
    double averagePower() override { return power; }

    std::optional<QString> failure;
    double power = -50;
    bool recording = false;
    QStringList started;
    std::chrono::milliseconds lastLimit{0};
    int stops = 0;
};

// Both ways of delivering text end in the same list, and throughActivation tells them apart.
class ScriptedPaste final : public host::DictationPaste {
public:
    struct Delivery {
        QString text;
        std::optional<host::RunningApplication> app;
        bool throughActivation;
        Done done;
    };

    std::optional<host::RunningApplication> frontmostApplication() override { return front; }
    void deliverResult(const QString& text, std::optional<host::RunningApplication> target, Done done) override {
        record({text, std::move(target), true, std::move(done)});
    }
    void pasteAndConfirm(const QString& text, std::optional<host::RunningApplication> app, Done done) override {
        record({text, std::move(app), false, std::move(done)});
    }
    void copyToClipboard(const QString& text) override { clipboard.append(text); }

    // Answers the last paste now.
    void answer(host::PasteOutcome result) { deliveries.back().done(result, deliveries.back().app); }

    // Empty by default, which stands for no application in front.
    std::optional<host::RunningApplication> front;
    // Answered at once with this outcome, or left waiting when none.
    std::optional<host::PasteOutcome> outcome = host::PasteOutcome::Read;
    // Entries stay after they are answered. answer() takes the back of this list, so it needs at
    // least one delivery.
    std::vector<Delivery> deliveries;
    QStringList clipboard;

private:
    void record(Delivery delivery) {
        // Stored before it is answered, because answer() reads the callback and the target from
        // the back of the list.
        deliveries.push_back(std::move(delivery));
        // With an outcome set, done runs before deliverResult() or pasteAndConfirm() returns. A
        // test that needs a paste in flight clears outcome first and calls answer() later.
        if (outcome) answer(*outcome);
    }
};

class FakePanel final : public host::PillPanel {
public:
    void place() override { ++placements; }
    bool isVisible() const override { return visible; }
    void orderFront() override {
        visible = true;
        ++fronts;
    }
    void setLevel(int value) override { level = value; }

    int placements = 0;
    int fronts = 0;
    // Set by orderFront() and not lowered by any method here.
    bool visible = false;
    int level = 0;
};

// The library's end of `dictation_overlay`: calls the host and keeps what the host sends.
class LibraryPeer {
public:
    LibraryPeer(engine::BinaryMessenger& library, engine::FakeScheduler& clock)
        : _library(library), _clock(clock), _channel(library, QStringLiteral("dictation_overlay")) {
        // The handler captures this, so the peer must stay at one address for as long as the
        // channel can deliver.
        _channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            received.push_back(call);
            // Each call is answered with a plain success, so the host does not meet an error from
            // this side.
            reply.success();
        });
    }

    engine::MethodResult call(const std::string& method, engine::EncodableValue arguments = {}) {
        return callHost(_library, _clock, QStringLiteral("dictation_overlay"), method, std::move(arguments));
    }
    // Sends without waiting for the answer; flush() delivers.
    void send(const std::string& method, engine::EncodableValue arguments = {}) {
        _library.send(QStringLiteral("dictation_overlay"),
                      engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)}));
    }
    void flush() {
        // Work can hop between the two queues: a Qt event may schedule a clock task, and that task
        // may post another event. Five rounds settle such chains up to that depth; a longer one
        // would be left half done.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            _clock.runUntilIdle();
        }
    }
    [[nodiscard]] std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : received) names.push_back(call.method);
        return names;
    }
    [[nodiscard]] int count(const std::string& method) const {
        return int(std::count_if(received.begin(), received.end(), [&](const auto& c) { return c.method == method; }));
    }
    // Points into received, so the result holds only until the next message arrives, when the
    // vector may reallocate. It is null when the method was not received.
    [[nodiscard]] const engine::MethodCall* last(const std::string& method) const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }

    // Nothing here empties this, so count() covers the whole test, including messages sent while
    // the fixture was being built.
    std::vector<engine::MethodCall> received;

private:
    engine::BinaryMessenger& _library;
    engine::FakeScheduler& _clock;
    // Declared after received, so it is destroyed first and its handler cannot outlive the list it
    // appends to.
    engine::MethodChannel _channel;
};

// With the variable unset this yields "/assets", since Qt returns an empty string for it.
inline QString sourceAssetDir() { return qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets"); }

class OverlayFixture : public ::testing::Test {
protected:
    OverlayFixture() {
        // Paired before the controller is initialized, so that whatever it sends while starting
        // has a receiver.
        host.pairWith(library);
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        plugins.provide<engine::SoundPlayers>(std::make_shared<host::SoundPlayerPlugin>(sounds, sourceAssetDir()));

        host::DictationOverlayServices services;
        services.scheduler = &clock;
        services.permissions = &permissions;
        auto scriptedRecorder = std::make_unique<ScriptedRecorder>();
        // Taken before the move, which empties the unique_ptr. The pointer is good only while the
        // new owner keeps the recorder; the paste and the panel are handled the same way.
        recorder = scriptedRecorder.get();
        // The user is read through a lambda when asked for, so a test can change or clear it after
        // construction.
        services.recording = std::make_unique<host::DictationRecording>(
            clock, permissions, [this] { return user; }, std::move(scriptedRecorder),
            QStringLiteral("/run/test/veskvoice_recording.m4a"));
        auto scriptedPaste = std::make_unique<ScriptedPaste>();
        paste = scriptedPaste.get();
        services.paste = std::move(scriptedPaste);
        // The fallback callback counts instead of making a sound, which lets a test tell it from
        // sounds played through the plugin.
        services.errorSound = std::make_unique<host::ErrorSound>(&plugins, [this] { ++systemSounds; });
        // The panel pointer is null until the controller calls this factory, and a second call
        // would point it at the newer panel.
        services.createPanel = [this](host::DictationOverlayController&) -> std::unique_ptr<host::PillPanel> {
            auto created = std::make_unique<FakePanel>();
            panel = created.get();
            return created;
        };
        controller = std::make_unique<host::DictationOverlayController>(std::move(services));
        controller->openLink = [this](const QString& url) { links.append(url); };
        controller->initialize(host);
        // Delivers what initialize() queued, so a test body starts from a settled exchange.
        peer.flush();
    }

    host::StatusHUDModel& model() { return controller->hudModel(); }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        peer.flush();
    }
    // True while the notice in view stays exactly `duration` more and then goes.
    ::testing::AssertionResult closesAfter(std::chrono::milliseconds duration) {
        // Checks both sides of the boundary: for 4000 ms the notice must still be up at 3999 and
        // gone at 4000. The clock stays moved afterwards, so later waits count from there.
        advance(duration - std::chrono::milliseconds(1));
        if (model().state() != host::StatusHUDState::Notice)
            return ::testing::AssertionFailure() << "closed before " << duration.count() << " ms";
        advance(std::chrono::milliseconds(1));
        if (model().state() != host::StatusHUDState::Idle)
            return ::testing::AssertionFailure() << "still open at " << duration.count() << " ms";
        return ::testing::AssertionSuccess();
    }
    [[nodiscard]] int errorSoundsPlayed() const { return int(sounds->played().size()); }

    // Declared first because the messengers and the sound output are built from it, and therefore
    // destroyed last.
    engine::FakeScheduler clock;
    engine::BinaryMessenger host{clock};
    engine::BinaryMessenger library{clock};
    platform::HeadlessPermissions permissions;
    std::optional<nlohmann::ordered_json> user = nlohmann::ordered_json{{"provider", "google"}};
    std::shared_ptr<platform::media::CapturingSoundOutput> sounds =
        std::make_shared<platform::media::CapturingSoundOutput>(clock);
    engine::PluginRegistry plugins;
    int systemSounds = 0;
    QStringList links;
    ScriptedRecorder* recorder = nullptr;
    ScriptedPaste* paste = nullptr;
    FakePanel* panel = nullptr;
    LibraryPeer peer{library, clock};
    // Declared last so it is destroyed first, while the clock, permissions, plugins and user it
    // was given still exist.
    std::unique_ptr<host::DictationOverlayController> controller;
};

} // namespace vesk::test
