// Cutting an hour of stereo 44.1 kHz WAV (made at run time) into the file chunker's AAC
// chunks, against the ffmpeg command line writing the same chunk (mono 16 kHz AAC at
// 32 kbit/s in M4A) in the same run. The last row gives the chunker's speed as a share of the
// command line's (median wall times; the goal is at least 0.9).
#include "host/file_transcription_service.h"
#include "support/audio/audio_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 3600;

struct Setup {
    QTemporaryDir folder;
    QString source;
    Setup() {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        source = folder.filePath(QStringLiteral("hour.wav"));
        if (!vesk::test::writeToneWav(source, kSeconds, 44100, 2)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
            std::exit(1);
        }
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

std::vector<double>& chunkerTimes() {
    static std::vector<double> times;
    return times;
}
std::vector<double>& commandLineTimes() {
    static std::vector<double> times;
    return times;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_FileChunker(benchmark::State& state) {
    Setup& s = setup();
    const vesk::host::FileTranscriptionService service;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto outcome = service.prepareChunksSync(s.source);
        chunkerTimes().push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (outcome.error || outcome.chunks.size() != 1) {
            state.SkipWithError("the chunker failed");
            return;
        }
        state.PauseTiming();
        state.counters["chunk_KiB"] = double(QFile(outcome.chunks[0].filePath).size()) / 1024;
        QFile::remove(outcome.chunks[0].filePath);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FileChunker)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_FfmpegCommandLine(benchmark::State& state) {
    Setup& s = setup();
    const QString output = s.folder.filePath(QStringLiteral("reference.m4a"));
    const QStringList arguments = {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                   QStringLiteral("error"),    QStringLiteral("-y"),
                                   QStringLiteral("-i"),       s.source,
                                   QStringLiteral("-t"),       QString::number(kSeconds),
                                   QStringLiteral("-vn"),      QStringLiteral("-ac"),
                                   QStringLiteral("1"),        QStringLiteral("-ar"),
                                   QStringLiteral("16000"),    QStringLiteral("-c:a"),
                                   QStringLiteral("aac"),      QStringLiteral("-b:a"),
                                   QStringLiteral("32k"),      QStringLiteral("-f"),
                                   QStringLiteral("ipod"),     output};
    for (auto _ : state) {
        const auto start = Clock::now();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        const bool ok = ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
        commandLineTimes().push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("ffmpeg failed (is it on PATH?)");
            return;
        }
        state.PauseTiming();
        state.counters["chunk_KiB"] = double(QFile(output).size()) / 1024;
        QFile::remove(output);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// Last: the chunker's speed as a share of the command line's, from the median wall times above.
void BM_SpeedAgainstCommandLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(chunkerTimes().size());
    const double chunker = median(chunkerTimes());
    const double commandLine = median(commandLineTimes());
    if (chunker <= 0 || commandLine <= 0) return state.SkipWithError("a run above failed");
    state.counters["chunker_s"] = chunker;
    state.counters["command_line_s"] = commandLine;
    state.counters["speed_vs_command_line"] = commandLine / chunker;
}
BENCHMARK(BM_SpeedAgainstCommandLine)->Iterations(1);

} // namespace
