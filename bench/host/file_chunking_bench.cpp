// The file chunker against the ffmpeg command line writing the same chunks (mono 16 kHz AAC at
// 32 kbit/s in M4A) in the same run, on WAV files made at run time:
//   OneChunk    an hour of stereo 44.1 kHz: one chunk, decoded and encoded on two threads
//               (goal: at least 1.2 times the command line's speed)
//   ThreeChunks three hours of mono 16 kHz: three chunks of an hour, written at once, against
//               the command line writing them one after another (goal: at least 2 times)
// The Speed rows give the chunker's speed as a share of the command line's, from the median
// wall times.
#include "host/file_transcription_service.h"
#include "support/audio/audio_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vesk::host::FileTranscriptionService;

struct Source {
    const char* name;
    double seconds;
    int rate;
    int channels;
};
constexpr Source kOneChunk{"one_chunk", 3600, 44100, 2};
constexpr Source kThreeChunks{"three_chunks", 3 * 3600, 16000, 1};

struct Setup {
    QTemporaryDir folder;
    std::map<std::string, QString> sources;
    Setup() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path())); }

    // Made on first use, so a filter that leaves a case out does not pay for its file.
    const QString& source(const Source& s) {
        auto it = sources.find(s.name);
        if (it != sources.end()) return it->second;
        const QString path = folder.filePath(QString::fromLatin1(s.name) + QStringLiteral(".wav"));
        if (!vesk::test::writeToneWav(path, s.seconds, s.rate, s.channels)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        return sources.emplace(s.name, path).first->second;
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

std::map<std::string, std::vector<double>>& times() {
    static std::map<std::string, std::vector<double>> shared;
    return shared;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void chunker(benchmark::State& state, const Source& s, std::size_t chunks) {
    const QString& source = setup().source(s);
    const FileTranscriptionService service;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto outcome = service.prepareChunksSync(source);
        times()[std::string(s.name) + "/chunker"].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (outcome.error || outcome.chunks.size() != chunks) {
            state.SkipWithError("the chunker failed");
            return;
        }
        state.PauseTiming();
        double kib = 0;
        QStringList paths;
        for (const auto& chunk : outcome.chunks) {
            kib += double(QFile(chunk.filePath).size()) / 1024;
            paths << chunk.filePath;
        }
        state.counters["chunks_KiB"] = kib;
        service.cleanup(paths);
        state.ResumeTiming();
    }
    state.counters["threads"] = QThread::idealThreadCount();
}

// The same ranges as the chunker plans, one ffmpeg run after another.
void commandLine(benchmark::State& state, const Source& s, std::size_t chunks) {
    const QString& source = setup().source(s);
    const auto ranges = FileTranscriptionService::planRanges(s.seconds, FileTranscriptionService::maxChunkSeconds);
    if (ranges.size() != chunks) return state.SkipWithError("the plan is not what the case names");
    const QString output = setup().folder.filePath(QStringLiteral("reference.m4a"));
    for (auto _ : state) {
        const auto start = Clock::now();
        double kib = 0;
        for (const auto& [from, to] : ranges) {
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-ss"), QString::number(from, 'f', 6),
                          QStringLiteral("-i"), source, QStringLiteral("-t"), QString::number(to - from, 'f', 6),
                          QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                          QStringLiteral("16000"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                          QStringLiteral("-b:a"), QStringLiteral("32k"), QStringLiteral("-f"), QStringLiteral("ipod"),
                          output});
            if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
                state.SkipWithError("ffmpeg failed (is it on PATH?)");
                return;
            }
            kib += double(QFile(output).size()) / 1024;
            QFile::remove(output);
        }
        times()[std::string(s.name) + "/command_line"].push_back(
            std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["chunks_KiB"] = kib;
    }
}

void speed(benchmark::State& state, const Source& s, double goal) {
    for (auto _ : state) benchmark::DoNotOptimize(times().size());
    const double ours = median(times()[std::string(s.name) + "/chunker"]);
    const double theirs = median(times()[std::string(s.name) + "/command_line"]);
    if (ours <= 0 || theirs <= 0) return state.SkipWithError("a run above failed");
    state.counters["chunker_s"] = ours;
    state.counters["command_line_s"] = theirs;
    state.counters["speed_vs_command_line"] = theirs / ours;
    state.counters["goal"] = goal;
}

void BM_OneChunk_Chunker(benchmark::State& state) { chunker(state, kOneChunk, 1); }
void BM_OneChunk_CommandLine(benchmark::State& state) { commandLine(state, kOneChunk, 1); }
void BM_OneChunk_Speed(benchmark::State& state) { speed(state, kOneChunk, 1.2); }
void BM_ThreeChunks_Chunker(benchmark::State& state) { chunker(state, kThreeChunks, 3); }
void BM_ThreeChunks_CommandLine(benchmark::State& state) { commandLine(state, kThreeChunks, 3); }
void BM_ThreeChunks_Speed(benchmark::State& state) { speed(state, kThreeChunks, 2.0); }

BENCHMARK(BM_OneChunk_Chunker)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_OneChunk_CommandLine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_OneChunk_Speed)->Iterations(1);
BENCHMARK(BM_ThreeChunks_Chunker)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_ThreeChunks_CommandLine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_ThreeChunks_Speed)->Iterations(1);

} // namespace
