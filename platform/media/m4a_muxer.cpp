#include "platform/media/m4a_muxer.h"

#include "engine/soft_assert.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace vesk::platform::media {

namespace {

// Players keep to what FFmpeg writes, so the boxes are the ones its M4A muxer writes for one
// AAC track, field for field; only its encoder tag is left out.
constexpr int kMovieTimescale = 1000;
constexpr quint64 kLargestChunk = 1 << 20; // bytes of media data indexed as one chunk
// The head: ftyp, eight bytes of "free" (where FFmpeg would put a 64-bit size of the media data,
// which these files never need), then the media data's own header.
constexpr qint64 kFreeAt = 28;
constexpr qint64 kMediaAt = kFreeAt + 8;
constexpr qint64 kDataAt = kMediaAt + 8;

class Boxes {
public:
    void u8(quint32 v) { _bytes.append(char(v & 0xff)); }
    void u16(quint32 v) {
        u8(v >> 8);
        u8(v);
    }
    void u24(quint32 v) {
        u8(v >> 16);
        u16(v);
    }
    void u32(quint32 v) {
        u16(v >> 16);
        u16(v);
    }
    void zeros(int n) { _bytes.append(n, '\0'); }
    void bytes(const QByteArray& b) { _bytes.append(b); }
    void tag(const char (&fourcc)[5]) { _bytes.append(fourcc, 4); }

    // A box around what `body` writes; "full" boxes start with their version and flags.
    template <class Body>
    void box(const char (&fourcc)[5], Body&& body) {
        const qsizetype start = _bytes.size();
        u32(0);
        tag(fourcc);
        body();
        qToBigEndian<quint32>(quint32(_bytes.size() - start), _bytes.data() + start);
    }
    template <class Body>
    void fullBox(const char (&fourcc)[5], quint32 version, quint32 flags, Body&& body) {
        box(fourcc, [&] {
            u8(version);
            u24(flags);
            body();
        });
    }

    // An MPEG-4 descriptor, its length in the four-byte form FFmpeg writes.
    template <class Body>
    void descriptor(quint32 tagValue, Body&& body) {
        u8(tagValue);
        const qsizetype lengthAt = _bytes.size();
        zeros(4);
        body();
        const quint32 length = quint32(_bytes.size() - lengthAt - 4);
        for (int i = 0; i < 4; ++i) _bytes[lengthAt + i] = char(((length >> (7 * (3 - i))) & 0x7f) | (i < 3 ? 0x80 : 0));
    }

    void matrix() {
        for (quint32 v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    }

    [[nodiscard]] const QByteArray& data() const { return _bytes; }

private:
    QByteArray _bytes;
};

quint64 roundedUp(quint64 value, quint64 to, quint64 from) { return (value * to + from - 1) / from; }

} // namespace

struct M4aMuxer::State {
    QFile* file = nullptr;
    AacTrack track;
    std::vector<quint32> sizes;
    std::vector<quint32> durations;
    quint64 mediaBytes = 0;
    quint64 samples = 0; // of all packets, priming included
    quint64 byteLimit = M4aMuxer::maxFileBytes;
    bool finished = false;
    MediaStatus status;

    bool fail(const QString& why) {
        if (status) status = MediaStatus::failure(why);
        return false;
    }
    // Whether one more packet keeps the media data's box, every chunk offset and the lengths in
    // samples and in the movie's milliseconds within 32 bits.
    [[nodiscard]] bool fits(quint64 bytes, quint64 duration) const {
        const quint64 top = std::numeric_limits<quint32>::max();
        const quint64 rate = quint64(track.format.sampleRate);
        const quint64 after = samples + duration;
        return kDataAt + mediaBytes + bytes <= std::min(top, byteLimit) && after <= top
               && roundedUp(after, kMovieTimescale, rate) <= top;
    }
    bool put(const QByteArray& bytes) {
        return file->write(bytes) == bytes.size() || fail(file->errorString());
    }

    [[nodiscard]] QByteArray index() const;
    void sampleTable(Boxes& b) const;
};

void M4aMuxer::State::sampleTable(Boxes& b) const {
    const AacFormat& f = track.format;
    const quint32 count = quint32(sizes.size());
    const quint32 average = samples ? quint32(mediaBytes * 8 * quint64(f.sampleRate) / samples) : 0;
    b.fullBox("stsd", 0, 0, [&] {
        b.u32(1);
        b.box("mp4a", [&] {
            b.zeros(6);
            b.u16(1); // data reference
            b.zeros(8);
            b.u16(2);  // channels: MPEG-4 has the decoder configuration tell, this stays 2
            b.u16(16); // bits per sample, likewise
            b.zeros(4);
            b.u32(quint32(f.sampleRate) << 16);
            b.fullBox("esds", 0, 0, [&] {
                b.descriptor(0x03, [&] {
                    b.u16(1); // stream id
                    b.u8(0);
                    b.descriptor(0x04, [&] {
                        b.u8(0x40); // MPEG-4 audio
                        b.u8(0x15); // an audio stream
                        b.u24(0);
                        b.u32(std::max(quint32(std::max(f.bitRate, 0)), average));
                        b.u32(average);
                        b.descriptor(0x05, [&] { b.bytes(track.decoderConfig); });
                    });
                    b.descriptor(0x06, [&] { b.u8(0x02); });
                });
            });
        });
    });
    b.fullBox("stts", 0, 0, [&] {
        std::vector<std::pair<quint32, quint32>> runs;
        for (quint32 d : durations) {
            if (runs.empty() || runs.back().second != d) runs.emplace_back(0, d);
            ++runs.back().first;
        }
        b.u32(quint32(runs.size()));
        for (const auto& [n, d] : runs) {
            b.u32(n);
            b.u32(d);
        }
    });
    // Chunks of up to a megabyte of consecutive packets: the packets per chunk, and where each starts.
    std::vector<quint32> perChunk;
    std::vector<quint64> chunkAt;
    quint64 at = kDataAt, chunkBytes = 0;
    for (quint32 size : sizes) {
        if (chunkAt.empty() || chunkBytes + size >= kLargestChunk) {
            chunkAt.push_back(at);
            perChunk.push_back(0);
            chunkBytes = 0;
        }
        chunkBytes += size;
        ++perChunk.back();
        at += size;
    }
    b.fullBox("stsc", 0, 0, [&] {
        std::vector<std::pair<quint32, quint32>> changes; // first chunk, packets per chunk
        for (size_t i = 0; i < perChunk.size(); ++i)
            if (changes.empty() || changes.back().second != perChunk[i]) changes.emplace_back(quint32(i + 1), perChunk[i]);
        b.u32(quint32(changes.size()));
        for (const auto& [first, n] : changes) {
            b.u32(first);
            b.u32(n);
            b.u32(1);
        }
    });
    b.fullBox("stsz", 0, 0, [&] {
        b.u32(0);
        b.u32(count);
        for (quint32 size : sizes) b.u32(size);
    });
    // add() keeps the whole file within 32-bit offsets.
    b.fullBox("stco", 0, 0, [&] {
        b.u32(quint32(chunkAt.size()));
        for (quint64 o : chunkAt) b.u32(quint32(o));
    });
    // Every packet needs the one before it to decode whole.
    b.fullBox("sgpd", 1, 0, [&] {
        b.tag("roll");
        b.u32(2);
        b.u32(1);
        b.u16(0xffff);
    });
    b.fullBox("sbgp", 0, 0, [&] {
        b.tag("roll");
        b.u32(1);
        b.u32(count);
        b.u32(1);
    });
}

QByteArray M4aMuxer::State::index() const {
    const quint32 rate = quint32(track.format.sampleRate);
    const quint64 total = samples;
    const quint64 heard = total > quint64(track.priming) ? total - quint64(track.priming) : 0;
    const quint64 shown = roundedUp(heard, kMovieTimescale, rate); // in the movie's milliseconds
    // add() keeps both lengths within 32 bits, so every box has its version-0 form.
    const auto duration = [&](Boxes& b, quint64 v) { b.u32(quint32(v)); };
    const auto times = [&](Boxes& b) { b.zeros(8); }; // created, modified: unknown

    Boxes b;
    b.box("moov", [&] {
        b.fullBox("mvhd", 0, 0, [&] {
            times(b);
            b.u32(kMovieTimescale);
            duration(b, shown);
            b.u32(0x00010000); // rate
            b.u16(0x0100);     // volume
            b.zeros(10);
            b.matrix();
            b.zeros(24);
            b.u32(2); // the next track's id
        });
        b.box("trak", [&] {
            b.fullBox("tkhd", 0, 3, [&] { // enabled, in the movie
                times(b);
                b.u32(1); // track id
                b.zeros(4);
                duration(b, shown);
                b.zeros(8);
                b.u16(0);      // layer
                b.u16(1);      // alternate group
                b.u16(0x0100); // volume
                b.zeros(2);
                b.matrix();
                b.u32(0); // width
                b.u32(0); // height
            });
            b.box("edts", [&] {
                b.fullBox("elst", 0, 0, [&] {
                    b.u32(1);
                    duration(b, shown);
                    b.u32(quint32(track.priming));
                    b.u32(0x00010000);
                });
            });
            b.box("mdia", [&] {
                b.fullBox("mdhd", 0, 0, [&] {
                    times(b);
                    b.u32(rate);
                    duration(b, total);
                    b.u16(0x55c4); // "und"
                    b.u16(0);
                });
                b.fullBox("hdlr", 0, 0, [&] {
                    b.u32(0);
                    b.tag("soun");
                    b.zeros(12);
                    b.bytes(QByteArrayLiteral("SoundHandler"));
                    b.zeros(1);
                });
                b.box("minf", [&] {
                    b.fullBox("smhd", 0, 0, [&] { b.zeros(4); });
                    b.box("dinf", [&] {
                        b.fullBox("dref", 0, 0, [&] {
                            b.u32(1);
                            b.fullBox("url ", 0, 1, [] {}); // the data is in this file
                        });
                    });
                    b.box("stbl", [&] { sampleTable(b); });
                });
            });
        });
    });
    return b.data();
}

M4aMuxer::M4aMuxer(std::unique_ptr<State> state) : _s(std::move(state)) {}

M4aMuxer::~M4aMuxer() = default;

MediaResult<std::unique_ptr<M4aMuxer>> M4aMuxer::open(QFile& file, const AacTrack& track, quint64 byteLimit) {
    if (!file.isOpen()) return MediaError{QStringLiteral("the file is not open")};
    if (track.format.sampleRate < 1 || track.format.sampleRate > 0xffff || track.format.channels < 1)
        return MediaError{QStringLiteral("invalid format")};
    auto s = std::make_unique<State>();
    s->file = &file;
    s->track = track;
    s->byteLimit = byteLimit;
    Boxes head;
    head.box("ftyp", [&] {
        head.tag("M4A ");
        head.u32(0x200);
        head.tag("M4A ");
        head.tag("isom");
        head.tag("iso2");
    });
    head.box("free", [] {});
    head.u32(0); // the media data's size, known at the end
    head.tag("mdat");
    if (!file.seek(0) || !s->put(head.data())) return MediaError{s->status.message()};
    return std::unique_ptr<M4aMuxer>(new M4aMuxer(std::move(s)));
}

MediaStatus M4aMuxer::add(const AacPacket& packet) {
    State& s = *_s;
    if (s.finished) return s.status ? MediaStatus::failure(QStringLiteral("the file is already complete")) : s.status;
    if (!s.status) return s.status;
    // The encoder never gives such a packet; one that comes anyway is left out of the file.
    VESK_SOFT_ASSERT(!packet.data.isEmpty() && packet.duration > 0
                         && packet.duration <= std::numeric_limits<quint32>::max(),
                     return {});
    // Past 4 GiB, or 2^32 samples, the file would need the 64-bit forms of its boxes. Days of
    // audio at the rates written here; the packet is refused and what came before stays readable.
    if (!s.fits(quint64(packet.data.size()), quint64(packet.duration))) {
        s.fail(QStringLiteral("the file would pass 4 GiB or 2^32 samples"));
        return s.status;
    }
    if (!s.put(packet.data)) return s.status;
    s.sizes.push_back(quint32(packet.data.size()));
    s.durations.push_back(quint32(packet.duration));
    s.mediaBytes += quint64(packet.data.size());
    s.samples += quint64(packet.duration);
    return {};
}

MediaStatus M4aMuxer::finish() {
    State& s = *_s;
    if (s.finished) return s.status;
    s.finished = true;
    // Even after a failed write the index is written, so the audio before it stays readable.
    const QByteArray index = s.index();
    if (!s.file->seek(kDataAt + qint64(s.mediaBytes)) || !s.put(index)) return s.status;
    Boxes size;
    size.u32(quint32(s.mediaBytes + 8));
    if (!s.file->seek(kMediaAt) || !s.put(size.data()) || !s.file->seek(s.file->size())) s.fail(s.file->errorString());
    return s.status;
}

} // namespace vesk::platform::media
