#pragma once

// Hostile media files, made by the test: headers that claim far more than the file holds, a
// sample rate no recording has, a pipe that never ends.
#include "support/audio/audio_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>

namespace vesk::test {

// A 16-bit mono PCM WAV whose data chunk claims `declaredBytes` (as RF64 with a ds64 chunk when
// the claim does not fit in 32 bits) and holds `realBytes` of a 440 Hz tone.
inline bool writeCraftedWav(const QString& path, std::uint64_t declaredBytes, int sampleRate, int realBytes) {
    auto le32 = [](QByteArray& out, std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto le64 = [](QByteArray& out, std::uint64_t v) {
        char b[8];
        qToLittleEndian(v, b);
        out.append(b, 8);
    };
    const bool rf64 = declaredBytes > 0xFFFFFFFFull;
    QByteArray out(rf64 ? "RF64" : "RIFF");
    le32(out, 0xFFFFFFFFu);
    out += "WAVE";
    if (rf64) {
        out += "ds64";
        le32(out, 28);
        le64(out, declaredBytes + 36 + 36);
        le64(out, declaredBytes);
        le64(out, declaredBytes / 2);
        le32(out, 0);
    }
    out += "fmt ";
    le32(out, 16);
    out.append("\x01\x00\x01\x00", 4); // PCM, one channel
    le32(out, std::uint32_t(sampleRate));
    le32(out, std::uint32_t(sampleRate) * 2);
    out.append("\x02\x00\x10\x00", 4); // block align 2, 16 bits
    out += "data";
    le32(out, rf64 ? 0xFFFFFFFFu : std::uint32_t(declaredBytes));
    for (int i = 0; i < realBytes / 2; ++i) {
        const auto sample = std::int16_t(8000 * std::sin(2 * M_PI * 440 * i / double(sampleRate)));
        char b[2];
        qToLittleEndian(sample, b);
        out.append(b, 2);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

// An MP4 of `seconds` whose movie header claims 0xFFFFFFFF s at a timescale of 1.
inline QString writeMp4ClaimingForever(const QString& path, double seconds) {
    if (QString e = writeVideo(path, seconds, seconds); !e.isEmpty()) return e;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return QStringLiteral("cannot reopen ") + path;
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("mvhd");
    if (at < 0 || bytes[at + 4] != 0) return QStringLiteral("no version 0 mvhd");
    qToBigEndian(std::uint32_t(1), bytes.data() + at + 16);
    qToBigEndian(std::uint32_t(0xFFFFFFFFu), bytes.data() + at + 20);
    f.seek(0);
    return f.write(bytes) == bytes.size() ? QString() : QStringLiteral("cannot write ") + path;
}

// A one-second AAC track whose header and sample table claim far more than 48 hours: each
// packet's timestamp is 2^30 ticks after the one before, and no edit list cuts them short.
inline QString writeM4aClaimingDays(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1:r=16000", "-c:a", "aac",
                                            "-b:a", "32k", "-f", "mp4", path});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return QStringLiteral("ffmpeg could not make ") + path;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return QStringLiteral("cannot reopen ") + path;
    QByteArray bytes = f.readAll();
    const qsizetype mvhd = bytes.indexOf("mvhd");
    const qsizetype stts = bytes.indexOf("stts");
    if (mvhd < 0 || bytes[mvhd + 4] != 0 || stts < 0) return QStringLiteral("no version 0 mvhd or no stts");
    qToBigEndian(std::uint32_t(1), bytes.data() + mvhd + 16);
    qToBigEndian(std::uint32_t(0xFFFFFFFFu), bytes.data() + mvhd + 20);
    // stts: version and flags, entry count, then (count, delta) pairs.
    if (qFromBigEndian<std::uint32_t>(bytes.constData() + stts + 8) == 0) return QStringLiteral("empty stts");
    qToBigEndian(std::uint32_t(0x40000000u), bytes.data() + stts + 16);
    for (qsizetype at = bytes.indexOf("edts"); at >= 0; at = bytes.indexOf("edts", at + 4)) bytes.replace(at, 4, "free");
    f.seek(0);
    return f.write(bytes) == bytes.size() ? QString() : QStringLiteral("cannot write ") + path;
}

inline bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

} // namespace vesk::test
