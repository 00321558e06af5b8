// A dictation's recording through the host's overlay controller, driven over the messenger
// as the library drives it, on the default input device (the test services' virtual
// microphone): from "showRecording" to the first captured audio, and from "showProcessing"
// to the library's "processDictation", which is sent once the file is closed. Each
// repetition also measures the bare recorder (start to first audio, stop to closed file) as
// the reference. Goals: 50 ms and 30 ms (medians of 20 repetitions).
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "engine/standard_codec.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/dictation/dictation_paste.h"
#include "host/dictation/dictation_recording.h"
#include "platform/headless/headless_platform.h"
#include "platform/media/microphone_recorder.h"
#include "platform/media/process_exit.h"
#include "support/desktop_services.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "support/bench_main.h"
#include "support/latency_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

using namespace std::chrono_literals;
using vesk::platform::media::MicrophoneRecorder;

using vesk::bench::spin;
using vesk::bench::spinFor;

// The controller with the device recorder; permissions and paste from the headless backend.
struct Dictation {
    // The two messengers are paired first, so what the library side sends reaches the controller's
    // side and the controller's own calls come back to the handler at the end. The recording and
    // paste services then move into the controller, which is attached to the host messenger before
    // any command can be sent.
    Dictation() {
        host.pairWith(library);
        desktop.permissions().setAccessibilityTrusted(true);
        desktop.permissions().setMicrophoneAuthorization(vesk::platform::MicrophoneAuthorization::Authorized);
        auto device = std::make_unique<MicrophoneRecorder>(scheduler);
        // Kept before the unique_ptr is moved away below. Ownership goes through
        // DictationRecording and the services into the controller, so this pointer is good only
        // while the controller lives.
        recorder = device.get();
        // The lambda holds this, so the object has to stay at one address. The static in
        // dictation() sees to that.
        QObject::connect(recorder, &MicrophoneRecorder::firstFrameCaptured, [this] { captured = true; });
        vesk::host::DictationOverlayServices services;
        services.scheduler = &scheduler;
        services.permissions = &desktop.permissions();
        services.recording = std::make_unique<vesk::host::DictationRecording>(
            scheduler, desktop.permissions(),
            [] {
                return nlohmann::ordered_json{{"provider", "google"}};
            },
            std::move(device), dir.filePath(QStringLiteral("veskvoice_recording.m4a")));
        services.paste = std::make_unique<vesk::host::DictationPaste>(
            scheduler, desktop.permissions(), desktop.workspace(), desktop.pasteboard(), desktop.pasteKeystroke());
        controller = std::make_unique<vesk::host::DictationOverlayController>(std::move(services));
        controller->initialize(host);
        // Stands in for the library. Every method gets an empty success reply, and only
        // processDictation leaves a mark, which is the end point of the closing benchmark.
        channel.setMethodCallHandler([this](const vesk::engine::MethodCall& call, vesk::engine::MethodResponder reply) {
            if (call.method == "processDictation") processed = true;
            reply.success();
        });
    }
    // Sends a method call with a null argument and takes no reply. The benchmarks watch the flags
    // instead to learn when the command has had its effect.
    void send(const std::string& method) {
        library.send(QStringLiteral("dictation_overlay"),
                     vesk::engine::StandardMethodCodec::encodeMethodCall({method, vesk::engine::EncodableValue()}));
    }

    // Members are destroyed in reverse order, so the controller goes before the channel, the
    // messengers, the headless desktop and the folder that it was built on.
    vesk::engine::Scheduler& scheduler = vesk::engine::Scheduler::instance();
    QTemporaryDir dir;
    vesk::platform::HeadlessPlatform desktop;
    vesk::engine::BinaryMessenger host{scheduler};
    vesk::engine::BinaryMessenger library{scheduler};
    vesk::engine::MethodChannel channel{library, QStringLiteral("dictation_overlay")};
    MicrophoneRecorder* recorder = nullptr;
    std::unique_ptr<vesk::host::DictationOverlayController> controller;
    // Both flags are only ever raised by the callbacks. A benchmark must lower them before the
    // command it times, or the wait ends at once on the previous repetition's event.
    bool captured = false;
    bool processed = false;
};

// Built on first use, which is inside a benchmark and so after main has made the application
// object. Both benchmarks share this one controller and its recorder.
Dictation& dictation() {
    static Dictation d;
    return d;
}

// The bare recorder: start to first audio, or stop to closed file after a second.
double referenceMs(bool stopping) {
    // Declared before the recorder, so the recorder is destroyed before its folder is removed,
    // also when it is still recording on return.
    QTemporaryDir dir;
    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    bool captured = false;
    QObject::connect(&recorder, &MicrophoneRecorder::firstFrameCaptured, [&] { captured = true; });
    QElapsedTimer t;
    t.start();
    // A recorder that does not start gives a reference of 0.
    if (!recorder.start(dir.filePath(QStringLiteral("reference.m4a")), 900s)) return 0;
    spin([&] { return captured; });
    double ms = double(t.nsecsElapsed()) / 1e6;
    // The second of audio gives the file something to close. Restarting the timer afterwards keeps
    // that second and the start-up out of the result.
    if (stopping) {
        spinFor(1000);
        t.restart();
        recorder.stop();
        ms = double(t.nsecsElapsed()) / 1e6;
    }
    return ms;
}

void ShowRecordingToFirstCapturedFrame(benchmark::State& state) {
    Dictation& d = dictation();
    double reference = 0;
    for (auto _ : state) {
        d.captured = false;
        QElapsedTimer t;
        t.start();
        d.send("showRecording");
        if (!spin([&] { return d.captured; })) {
            state.SkipWithError("no audio arrived");
            return;
        }
        // The benchmark library wants seconds while the counters are in milliseconds: 42,000,000
        // ns is passed as 0.042. The value is taken before the clean-up, so cancelling and the
        // reference run do not count.
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        d.send("cancelRecording");
        // The controller's recorder must have stopped before the reference opens the same input
        // device, and before the next showRecording.
        spin([&] { return !d.recorder->isRecording(); });
        reference = referenceMs(false);
        state.ResumeTiming();
    }
    // This is the reference of the last iteration, not a mean over them.
    state.counters["reference_ms"] = reference;
    state.counters["goal_ms"] = 50;
}

void ShowProcessingToClosedFile(benchmark::State& state) {
    Dictation& d = dictation();
    double reference = 0;
    for (auto _ : state) {
        state.PauseTiming();
        d.captured = false;
        d.processed = false;
        d.send("showRecording");
        if (!spin([&] { return d.captured; })) {
            state.SkipWithError("no audio arrived");
            return;
        }
        // As long as the recording in referenceMs(true), so both close a file with about the same
        // amount of audio.
        spinFor(1000);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        // The timed span covers the command's way to the controller, the stop, the closing of the
        // file and the call back to the library.
        d.send("showProcessing");
        if (!spin([&] { return d.processed; })) {
            state.SkipWithError("no processDictation");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        reference = referenceMs(true);
        state.ResumeTiming();
    }
    state.counters["reference_ms"] = reference;
    state.counters["goal_ms"] = 30;
}

BENCHMARK(ShowRecordingToFirstCapturedFrame)->Apply(vesk::bench::latencyRuns);
BENCHMARK(ShowProcessingToClosedFile)->Apply(vesk::bench::latencyRuns);

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed.
    // A value already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!vesk::test::hasPulseAudio()) {
        std::puts("no PulseAudio server: start scripts/services first");
        return 1;
    }
    vesk::platform::media::exitAfterSoundDevices(vesk::bench::runBenchmarks(argc, argv));
}
