// What decoding the program's MP3 sounds costs in resident memory of FFmpeg's libraries (and
// the ones only its demuxer library pulls in), and how long one decode of the end cue takes.
// A program, not a test: `platform_sound_decode_memory_bench [source dir]`.
#include "platform/media/audio_decoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace vesk::platform::media;

namespace {

// Resident kB per shared library whose file name matches, from this process's smaps.
std::map<QString, qint64> residentByLibrary() {
    // The prefix must open the last part of the path: /usr/lib/libavcodec.so matches, while a file
    // inside a folder named libav does not, since no further slash may follow.
    static const QRegularExpression wanted(QStringLiteral(
        "/(libav|libsw|libgnutls|libsrt|libzmq|libopenmpt|libssh|libbluray|libxml2|libgme|librabbitmq|libchromaprint)"
        "[^/]*$"));
    std::map<QString, qint64> kb;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    // Without smaps the map is empty, and print then shows a total of 0.
    if (!smaps.open(QIODevice::ReadOnly)) return kb;
    static const QRegularExpression mapping(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+ +(.*)$"));
    QString current;
    QTextStream in(&smaps);
    for (QString line; in.readLineInto(&line);) {
        // A mapping's header line decides where the lines after it belong. A header with another
        // path, or an empty one, clears the name, so its Rss is not added to the library before
        // it.
        if (const QRegularExpressionMatch m = mapping.match(line); m.hasMatch()) {
            const QString path = m.captured(1);
            current = wanted.match(path).hasMatch() ? path.section(QLatin1Char('/'), -1) : QString();
        } else if (!current.isEmpty() && line.startsWith(QLatin1String("Rss:"))) {
            // A library has several mappings, so their values are summed. "Rss:    124 kB" splits
            // into three parts, of which the second is 124.
            kb[current] += line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(1).toLongLong();
        }
    }
    return kb;
}

// This process's whole resident memory, in kB.
qint64 residentTotal() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // Skips the six characters of the label, trims the padding and takes the number before the
    // unit. The result is -1 if the file or the line is missing.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void print(const char* when, const std::map<QString, qint64>& kb) {
    qint64 total = 0;
    std::printf("%s (process %lld kB resident):\n", when, static_cast<long long>(residentTotal()));
    for (const auto& [name, k] : kb) {
        std::printf("  %-34s %6lld kB\n", qPrintable(name), static_cast<long long>(k));
        total += k;
    }
    std::printf("  %-34s %6lld kB\n", "all of these", static_cast<long long>(total));
}

} // namespace

int main(int argc, char** argv) {
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("VESK_SOURCE_DIR");
    // The end cue must stay first: the second report and the timing below both take it from the
    // front of the list.
    QStringList sounds{source + QStringLiteral("/assets/audio/dictation_end.mp3")};
    for (const QString& name : QDir(source + QStringLiteral("/assets/voice")).entryList({QStringLiteral("*.mp3")}))
        sounds << source + QStringLiteral("/assets/voice/") + name;
    // Taken before the first decode, as the baseline for the two later reports.
    print("before any decode", residentByLibrary());
    for (const QString& sound : sounds) {
        // The decoded samples are dropped at the end of this condition, so they do not pile up
        // over the clips.
        if (!decodeAudioFile(sound).pcm) {
            std::fprintf(stderr, "could not decode %s\n", qPrintable(sound));
            return 1;
        }
        if (sound == sounds.front()) print("after the end cue", residentByLibrary());
    }
    print("after the end cue and every voice clip", residentByLibrary());
    std::vector<qint64> ns;
    // The libraries have already been used by now, so the runs leave out the cost of the first
    // decode.
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        const DecodeResult r = decodeAudioFile(sounds.front());
        // The result outlives the reading of the timer, so freeing its samples is not counted.
        ns.push_back(t.nsecsElapsed());
        if (!r.pcm) return 1;
    }
    std::sort(ns.begin(), ns.end());
    // In 200 sorted values index 100 is the upper of the two middle ones, and index 180 has 180
    // values before it. Dividing by 1000 turns nanoseconds into microseconds.
    std::printf("end cue decode: median %.1f us, p90 %.1f us (200 runs)\n", double(ns[100]) / 1000,
                double(ns[180]) / 1000);
    return 0;
}
