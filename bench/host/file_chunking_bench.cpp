// The file chunker against the ffmpeg command line writing the same chunks (mono 16 kHz AAC at
// 32 kbit/s in M4A) in the same run, on WAV files made at run time:
//   OneChunk    an hour of stereo 44.1 kHz: one chunk, decoded and encoded on two threads
//               (goal: at least 1.2 times the command line's speed)
//   ThreeChunks three hours of mono 16 kHz: three chunks of an hour, written at once, against
//               the command line writing them one after another (goal: at least 2 times)
// Each row gives the chunker's speed as a share of the command line's from the median wall times,
// and both sides' CPU seconds (the command line's are its processes'). Under load the wall times
// say more about the scheduler than about the code, so speed_by_cpu gives the ratio the CPU
// seconds allow: the command line's against the chunker's busiest thread, or its whole CPU
// spread over the cores it may use, whichever is more.
#include "host/file_transcription_service.h"
#include "support/audio/audio_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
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

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double wall = 0;
    double cpu = 0;
    double busiestThreadCpu = 0;
    bool ok = false;
};

// The CPU seconds each thread of this process spent, by thread id.
std::map<int, double> threadCpuSeconds() {
    std::map<int, double> seconds;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The fields after the parenthesised name: state is the third, utime the 14th, stime the 15th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) seconds[tid.toInt()] = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return seconds;
}

// Samples every thread's CPU time while it lives; threads end inside the chunker.
class ThreadCpuWatch {
public:
    ThreadCpuWatch() : _before(threadCpuSeconds()), _last(_before) {
        _sampler = std::thread([this] {
            while (!_stop) {
                for (const auto& [tid, cpu] : threadCpuSeconds())
                    if (tid != ::gettid()) _last[tid] = cpu;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    double busiest() {
        _stop = true;
        _sampler.join();
        for (const auto& [tid, cpu] : threadCpuSeconds()) _last[tid] = cpu;
        double most = 0;
        for (const auto& [tid, cpu] : _last) {
            const auto before = _before.find(tid);
            most = std::max(most, cpu - (before == _before.end() ? 0.0 : before->second));
        }
        return most;
    }

private:
    std::map<int, double> _before, _last;
    std::atomic<bool> _stop{false};
    std::thread _sampler;
};

Run runChunker(const QString& source, std::size_t chunks) {
    const FileTranscriptionService service;
    ThreadCpuWatch threads;
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const auto outcome = service.prepareChunksSync(source);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double spent = cpuSeconds(RUSAGE_SELF) - cpu;
    Run run{.wall = wall,
            .cpu = spent,
            .busiestThreadCpu = threads.busiest(),
            .ok = !outcome.error && outcome.chunks.size() == chunks};
    QStringList paths;
    for (const auto& chunk : outcome.chunks) paths << chunk.filePath;
    service.cleanup(paths);
    return run;
}

// The same ranges as the chunker plans, one ffmpeg run after another.
Run runCommandLine(const Source& s, const QString& source, std::size_t chunks) {
    const auto ranges = FileTranscriptionService::planRanges(s.seconds, FileTranscriptionService::maxChunkSeconds);
    if (ranges.size() != chunks) return {};
    const QString output = setup().folder.filePath(QStringLiteral("reference.m4a"));
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    for (const auto& [from, to] : ranges) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-ss"), QString::number(from, 'f', 6), QStringLiteral("-i"),
                      source, QStringLiteral("-t"), QString::number(to - from, 'f', 6), QStringLiteral("-vn"),
                      QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"),
                      QStringLiteral("-f"), QStringLiteral("ipod"), output});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return {};
        QFile::remove(output);
    }
    return {.wall = std::chrono::duration<double>(Clock::now() - start).count(),
            .cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu,
            .ok = true};
}

// The chunker and the command line take turns, so a change in the machine's load touches both.
void againstCommandLine(benchmark::State& state, const Source& s, std::size_t chunks, double goal) {
    const QString& source = setup().source(s);
    std::vector<double> ours, theirs, oursCpu, theirsCpu, oursBusiest;
    for (auto _ : state) {
        const Run a = runChunker(source, chunks);
        const Run b = runCommandLine(s, source, chunks);
        if (!a.ok || !b.ok) return state.SkipWithError(a.ok ? "ffmpeg failed (is it on PATH?)" : "the chunker failed");
        ours.push_back(a.wall);
        theirs.push_back(b.wall);
        oursCpu.push_back(a.cpu);
        theirsCpu.push_back(b.cpu);
        oursBusiest.push_back(a.busiestThreadCpu);
    }
    const double cores = QThread::idealThreadCount();
    state.counters["chunker_s"] = median(ours);
    state.counters["command_line_s"] = median(theirs);
    state.counters["chunker_cpu_s"] = median(oursCpu);
    state.counters["command_line_cpu_s"] = median(theirsCpu);
    state.counters["chunker_busiest_thread_cpu_s"] = median(oursBusiest);
    state.counters["speed_vs_command_line"] = median(theirs) / median(ours);
    state.counters["speed_by_cpu"] = median(theirsCpu) / std::max(median(oursBusiest), median(oursCpu) / cores);
    state.counters["goal"] = goal;
    state.counters["threads"] = cores;
}

void OneChunk(benchmark::State& state) { againstCommandLine(state, kOneChunk, 1, 1.2); }
void ThreeChunks(benchmark::State& state) { againstCommandLine(state, kThreeChunks, 3, 2.0); }

BENCHMARK(OneChunk)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(ThreeChunks)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace
