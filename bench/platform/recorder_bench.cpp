// How soon a recording holds audio after start(), and how soon its file is complete after
// stop(), on the default input device (the test services' virtual microphone). Each
// repetition also measures a reference: a bare QAudioSource with Qt's default buffer for the
// first, and an encoder fed the same audio from memory for the second. Goals: first audio
// within 50 ms, file closed within 30 ms (medians of 20 repetitions).
#include "platform/media/aac_file_writer.h"
#include "platform/media/microphone_recorder.h"
#include "platform/media/process_exit.h"

#include "engine/scheduler.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>

#include "support/desktop_services.h"
#include "support/bench_main.h"
#include "support/latency_bench.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using vesk::platform::media::AacFileWriter;
using vesk::platform::media::MicrophoneRecorder;

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}
QString recordingPath() { return folder().filePath(QStringLiteral("veskvoice_recording.m4a")); }

using vesk::bench::spin;
using vesk::bench::spinFor;

// Milliseconds from start() to the first audio a plain QAudioSource with Qt's default buffer
// hands over through readyRead.
double referenceFirstBytesMs() {
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSource source(QMediaDevices::defaultAudioInput(), format);
    QElapsedTimer t;
    t.start();
    QIODevice* io = source.start();
    qint64 got = 0;
    if (io) QObject::connect(io, &QIODevice::readyRead, [&] { got += io->readAll().size(); });
    spin([&] { return got > 0; });
    const double ms = double(t.nsecsElapsed()) / 1e6;
    source.stop();
    return ms;
}

void StartToFirstCapturedFrame(benchmark::State& state) {
    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    bool captured = false;
    QObject::connect(&recorder, &MicrophoneRecorder::firstFrameCaptured, [&] { captured = true; });
    double reference = 0;
    for (auto _ : state) {
        captured = false;
        QElapsedTimer t;
        t.start();
        if (!recorder.start(recordingPath(), 900s)) {
            state.SkipWithError("the recorder did not start");
            return;
        }
        if (!spin([&] { return captured; })) {
            state.SkipWithError("no audio arrived");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        recorder.stop();
        reference = referenceFirstBytesMs();
        state.ResumeTiming();
    }
    state.counters["reference_ms"] = reference;
    state.counters["goal_ms"] = 50;
}

double referenceFinishMs(qint64 frames) {
    QFile* raw = new QFile(folder().filePath(QStringLiteral("reference.m4a")));
    raw->open(QIODevice::WriteOnly | QIODevice::Truncate);
    auto opened = AacFileWriter::open(std::unique_ptr<QFile>(raw), {});
    if (!opened) return 0;
    AacFileWriter& writer = *opened.value();
    std::vector<float> silence(size_t(frames), 0.0f);
    (void)writer.write(silence.data(), frames);
    QElapsedTimer t;
    t.start();
    (void)writer.finish();
    return double(t.nsecsElapsed()) / 1e6;
}

void StopToClosedFile(benchmark::State& state) {
    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    double reference = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!recorder.start(recordingPath(), 900s)) {
            state.SkipWithError("the recorder did not start");
            return;
        }
        spinFor(1000);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const bool complete = recorder.stop();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!complete) {
            state.SkipWithError("the file was not completed");
            return;
        }
        state.PauseTiming();
        reference = referenceFinishMs(recorder.recordedDuration().count() * 16);
        state.ResumeTiming();
    }
    state.counters["reference_ms"] = reference;
    state.counters["goal_ms"] = 30;
}

BENCHMARK(StartToFirstCapturedFrame)->Apply(vesk::bench::latencyRuns);
BENCHMARK(StopToClosedFile)->Apply(vesk::bench::latencyRuns);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!vesk::test::hasPulseAudio()) {
        std::puts("no PulseAudio server: start scripts/services first");
        return 1;
    }
    vesk::platform::media::exitAfterSoundDevices(vesk::bench::runBenchmarks(argc, argv));
}
