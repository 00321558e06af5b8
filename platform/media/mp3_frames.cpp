#include "platform/media/mp3_frames.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::platform::media {

namespace {

struct Mp3FrameHeader {
    int layer = 0;      // 1, 2 or 3
    bool lsf = false;   // MPEG-2 or 2.5: half the samples per Layer III frame
    int sampleRate = 0; // Hz
    int channels = 0;
    int length = 0; // bytes, header included; 0 for a free-format frame, whose header does not tell it
    [[nodiscard]] int samplesPerFrame() const { return layer == 1 ? 384 : layer == 3 && lsf ? 576 : 1152; }
};

// Sync, version, layer and rate: what stays the same from frame to frame of one stream.
constexpr quint32 kStreamBits = 0xfffe0c00;
// How far into a file its first frame is looked for.
constexpr qsizetype kLongestLeadIn = 64 * 1024;
// The decoder's own delay, on top of the encoder's.
constexpr int kDecoderDelay = 529;

constexpr std::array<std::array<std::array<int, 15>, 3>, 2> kBitrates{{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};
constexpr std::array<int, 3> kRates{44100, 48000, 32000};

const unsigned char* bytes(const QByteArray& file) { return reinterpret_cast<const unsigned char*>(file.constData()); }

quint32 be32(const QByteArray& file, qsizetype at) { return qFromBigEndian<quint32>(bytes(file) + at); }

bool startsWith(const QByteArray& file, qsizetype at, const char* text) {
    const auto n = qsizetype(std::strlen(text));
    return at >= 0 && at + n <= file.size() && std::memcmp(file.constData() + at, text, size_t(n)) == 0;
}

// The four bytes at `p` as a frame header, or nothing where they are not one.
std::optional<Mp3FrameHeader> parseHeader(const unsigned char* p) {
    const quint32 h = qFromBigEndian<quint32>(p);
    const int version = (h >> 19) & 3; // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layerBits = (h >> 17) & 3;
    const int bitrateIndex = (h >> 12) & 15;
    const int rateIndex = (h >> 10) & 3;
    if ((h & 0xffe00000) != 0xffe00000 || version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    Mp3FrameHeader header;
    header.layer = 4 - layerBits;
    header.lsf = version != 3;
    header.sampleRate = kRates[size_t(rateIndex)] >> ((header.lsf ? 1 : 0) + (version == 0 ? 1 : 0));
    header.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    const int kbps = kBitrates[header.lsf ? 1 : 0][size_t(header.layer - 1)][size_t(bitrateIndex)];
    const int padding = (h >> 9) & 1;
    if (kbps == 0) return header;
    switch (header.layer) {
    case 1: header.length = (kbps * 12000 / header.sampleRate + padding) * 4; break;
    case 2: header.length = kbps * 144000 / header.sampleRate + padding; break;
    default: header.length = kbps * 144000 / (header.sampleRate << (header.lsf ? 1 : 0)) + padding;
    }
    return header;
}

// A header at `at` whose frame has a length.
std::optional<Mp3FrameHeader> frameAt(const QByteArray& file, qsizetype at, qsizetype end) {
    if (at < 0 || at + 4 > end) return std::nullopt;
    std::optional<Mp3FrameHeader> h = parseHeader(bytes(file) + at);
    if (!h || h->length == 0) return std::nullopt;
    return h;
}

// Where the ID3v2 tags at the start end; each names its length, a footer adds ten bytes.
qsizetype afterId3v2(const QByteArray& file) {
    qsizetype at = 0;
    const unsigned char* p = bytes(file);
    while (at + 10 <= file.size() && startsWith(file, at, "ID3") && p[at + 3] != 0xff && p[at + 4] != 0xff
           && ((p[at + 6] | p[at + 7] | p[at + 8] | p[at + 9]) & 0x80) == 0) {
        const qsizetype body = (qsizetype(p[at + 6]) << 21) | (p[at + 7] << 14) | (p[at + 8] << 7) | p[at + 9];
        at += 10 + body + ((p[at + 5] & 0x10) ? 10 : 0);
    }
    return std::min(at, file.size());
}

// Where the audio ends: before an ID3v1 tag and an APE tag in front of it.
qsizetype beforeTrailingTags(const QByteArray& file, qsizetype start) {
    qsizetype end = file.size();
    if (end - start >= 128 && startsWith(file, end - 128, "TAG")) end -= 128;
    if (end - start >= 32 && startsWith(file, end - 32, "APETAGEX")) {
        const auto* footer = bytes(file) + end - 32;
        const qint64 size = qFromLittleEndian<quint32>(footer + 12); // items and footer
        const bool header = qFromLittleEndian<quint32>(footer + 20) & 0x80000000u;
        const qint64 whole = size + (header ? 32 : 0);
        if (size >= 32 && whole <= end - start) end -= qsizetype(whole);
    }
    return end;
}

// Reads the encoder's tag in the frame at `at` ("Xing" or "Info" after the side information,
// "VBRI" at a fixed place), with the LAME extension's delay and padding. True when the frame
// is a tag and no sound.
bool readEncoderTag(const QByteArray& file, qsizetype at, const Mp3FrameHeader& h, Mp3Stream& stream) {
    const int spf = h.samplesPerFrame();
    const bool mono = h.channels == 1;
    const qsizetype tag = at + 4 + (h.lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
    quint32 frames = 0;
    quint32 size = 0;
    if (tag + 8 <= file.size() && (startsWith(file, tag, "Xing") || startsWith(file, tag, "Info"))) {
        const quint32 flags = be32(file, tag + 4);
        qsizetype p = tag + 8;
        const auto field = [&] {
            const quint32 v = p + 4 <= file.size() ? be32(file, p) : 0;
            p += 4;
            return v;
        };
        if (flags & 1) frames = field();
        if (flags & 2) size = field();
        // A byte count far below what follows the tag is one file glued to another: its frame
        // count does not hold for the rest.
        const qint64 following = file.size() - (at + 4);
        if (following > 0 && size > 0 && following > size && following - size > size >> 4) frames = 0;
        if (flags & 4) p += 100;
        if (flags & 8) p += 4;
        const qsizetype delays = p + 9 + 12;
        if ((startsWith(file, p, "LAME") || startsWith(file, p, "Lavf") || startsWith(file, p, "Lavc"))
            && delays + 3 <= file.size()) {
            const unsigned char* d = bytes(file) + delays;
            const int v = (d[0] << 16) | (d[1] << 8) | d[2];
            stream.skipSamples = (v >> 12) + kDecoderDelay;
            if (frames) {
                stream.taggedSamples = std::int64_t(frames) * spf;
                stream.paddingFrom = stream.taggedSamples - (v & 4095) + kDecoderDelay;
            }
        }
    }
    if (startsWith(file, at + 36, "VBRI") && at + 54 <= file.size()
        && qFromBigEndian<quint16>(bytes(file) + at + 40) == 1) {
        size = be32(file, at + 46);
        frames = be32(file, at + 50);
    }
    return frames != 0 || size != 0;
}

// The first frame at or after `from` (within `within` bytes) that another frame of the same
// stream follows, or that ends the audio; of the stream of `pattern` unless that is 0.
qsizetype findFrame(const QByteArray& file, qsizetype from, qsizetype within, qsizetype end, quint32 bits,
                    quint32 pattern) {
    const qsizetype last = std::min(end - 4, from + within - 1);
    for (qsizetype at = from; at <= last; ++at) {
        const auto h = frameAt(file, at, end);
        if (!h || (pattern != 0 && (be32(file, at) & bits) != (pattern & bits))) continue;
        const qsizetype next = at + h->length;
        if (next == end) return at;
        if (frameAt(file, next, end) && (be32(file, next) & bits) == (be32(file, at) & bits)) return at;
    }
    return -1;
}

} // namespace

int Mp3Stream::paddingIn(std::size_t index) const {
    if (paddingFrom == 0) return 0;
    const std::int64_t start = std::int64_t(index) * samplesPerFrame;
    const std::int64_t end = start + samplesPerFrame;
    if (end < paddingFrom || start >= taggedSamples) return 0;
    return int(std::min<std::int64_t>(end - paddingFrom, samplesPerFrame));
}

std::optional<Mp3Stream> readMp3Frames(const QByteArray& file) {
    Mp3Stream stream;
    qsizetype at = afterId3v2(file);
    const qsizetype end = beforeTrailingTags(file, at);
    bool tagRead = false;
    if (const auto h = frameAt(file, at, end); h && h->layer == 3) {
        tagRead = true;
        if (readEncoderTag(file, at, *h, stream)) at += h->length;
    }
    qsizetype first = findFrame(file, at, kLongestLeadIn, end, kStreamBits, 0);
    if (first < 0) return std::nullopt;
    // A tag frame behind bytes that are none is still a tag.
    if (const Mp3FrameHeader lead = *frameAt(file, first, end);
        !tagRead && lead.layer == 3 && readEncoderTag(file, first, lead, stream)) {
        first = findFrame(file, first + lead.length, kLongestLeadIn, end, kStreamBits, 0);
        if (first < 0) return std::nullopt;
    }
    const Mp3FrameHeader h = *frameAt(file, first, end);
    if (h.layer != 3) return std::nullopt;
    at = first;
    stream.sampleRate = h.sampleRate;
    stream.channels = h.channels;
    stream.samplesPerFrame = h.samplesPerFrame();
    const quint32 pattern = be32(file, at);
    const auto ofStream = [&](const Mp3FrameHeader& f, qsizetype pos) {
        return (be32(file, pos) & kStreamBits) == (pattern & kStreamBits) && f.channels == stream.channels;
    };
    while (at + 4 <= end) {
        const auto f = frameAt(file, at, end);
        if (f && ofStream(*f, at)) {
            // A cut-off last frame goes to the decoder as it is, which makes what it can of it.
            stream.frames.push_back({at, int(std::min<qsizetype>(f->length, end - at))});
            at += f->length;
            continue;
        }
        // Another stream's frame where the next was due: one decoder and resampler cannot play both.
        if (f && f->layer == 3) return std::nullopt;
        at = findFrame(file, at + 1, end, end, kStreamBits, pattern);
        if (at < 0) break;
    }
    if (stream.frames.empty()) return std::nullopt;
    return stream;
}

} // namespace vesk::platform::media
