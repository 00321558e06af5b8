// Our M4A writer against FFmpeg's own M4A muxer fed the same packets: both files decode to the
// same samples, as many as were encoded; with the FFmpeg release whose muxer the writer copies
// they are also the same bytes, but for the encoder tag FFmpeg adds.
#include "platform/media/aac_encoder.h"
#include "platform/media/m4a_muxer.h"
#include "support/log_capture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

using namespace vesk::platform::media;

namespace {

// Encodes a quiet sine and returns its packets. `track` is filled only on success; after a failed
// open the result is empty and `track` keeps what the caller passed in.
std::vector<AacPacket> encoded(const AacFormat& format, qint64 frames, AacTrack& track) {
    auto opened = AacEncoder::open(format);
    EXPECT_TRUE(opened) << opened.message().toStdString();
    if (!opened) return {};
    AacEncoder& encoder = *opened.value();
    std::vector<float> samples(size_t(frames * format.channels));
    // The sine runs over the interleaved index, so in stereo the two channels get neighbouring
    // points of the curve and are not identical. A muxer or decoder that mixed them up would show
    // in the samples.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.3 * std::sin(double(i) * 0.05));
    std::vector<AacPacket> packets;
    const AacEncoder::PacketSink keep = [&](AacPacket&& p) {
        packets.push_back(std::move(p));
        return MediaStatus();
    };
    EXPECT_TRUE(encoder.write(samples.data(), frames, keep));
    // Input that does not fill a whole AAC frame comes out here. The case of a single audio frame
    // depends on it for having a packet at all.
    EXPECT_TRUE(encoder.finish(keep));
    track = encoder.track();
    return packets;
}

// Writes the packets with our muxer and returns the file's bytes. Every `add` must answer true,
// also for a packet that the muxer leaves out.
QByteArray ours(const QString& path, const AacTrack& track, const std::vector<AacPacket>& packets) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    auto muxer = M4aMuxer::open(file, track);
    EXPECT_TRUE(muxer) << muxer.message().toStdString();
    if (!muxer) return {};
    for (const AacPacket& p : packets) EXPECT_TRUE(muxer.value()->add(p));
    EXPECT_TRUE(muxer.value()->finish());
    // Closed and opened again, so the bytes returned are those that reached the file, read from
    // its start.
    file.close();
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Does by hand what an encoder would normally set up for FFmpeg's muxer, from the same track and
// packets that `ours()` gets, so that any difference lies in the muxers.
QByteArray ffmpegs(const QString& path, const AacTrack& track, const std::vector<AacPacket>& packets) {
    AVFormatContext* out = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // "ipod" is FFmpeg's name for its M4A muxer.
    EXPECT_GE(avformat_alloc_output_context2(&out, nullptr, "ipod", name.constData()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = track.format.sampleRate;
    av_channel_layout_default(&par->ch_layout, track.format.channels);
    par->bit_rate = track.format.bitRate;
    par->frame_size = 1024;
    par->initial_padding = track.priming;
    // FFmpeg frees this buffer with the stream, so it must come from its own allocator. The zeroed
    // padding after the data is required because its parsers may read past the end.
    par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(track.decoderConfig.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    par->extradata_size = int(track.decoderConfig.size());
    memcpy(par->extradata, track.decoderConfig.constData(), size_t(track.decoderConfig.size()));
    stream->time_base = AVRational{1, track.format.sampleRate};
    EXPECT_GE(avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(out, nullptr), 0);
    // Timestamps begin before zero by the encoder's priming, so the first real sample lands at 0.
    // With a priming of 1024, packets of 1024 start at -1024, 0, 1024 and so on.
    int64_t pts = -track.priming;
    AVPacket* packet = av_packet_alloc();
    for (const AacPacket& p : packets) {
        EXPECT_GE(av_new_packet(packet, int(p.data.size())), 0);
        memcpy(packet->data, p.data.constData(), size_t(p.data.size()));
        // AAC packets are never reordered, so decoding and presentation time are the same.
        packet->pts = packet->dts = pts;
        packet->duration = p.duration;
        packet->stream_index = 0;
        pts += p.duration;
        EXPECT_GE(av_write_frame(out, packet), 0);
        // Releases this packet's bytes; the next round allocates new ones in the same `AVPacket`.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The index is written by the trailer, so the file is complete only after this, and its last
    // bytes reach the disk when the output is closed.
    EXPECT_GE(av_write_trailer(out), 0);
    avio_closep(&out->pb);
    avformat_free_context(out);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// FFmpeg's file without its "udta" box (the encoder tag) inside "moov".
QByteArray withoutTag(QByteArray file) {
    // A box is a 4-byte big-endian size followed by its 4-letter type, so the box starts 4 bytes
    // before the name. The search runs from the end because "moov" comes after the media data,
    // whose bytes could contain the same letters.
    const qsizetype moov = file.lastIndexOf("moov") - 4;
    const qsizetype udta = file.indexOf("udta", moov) - 4;
    // A name that is not found gives -1 - 4 = -5, which one of these tests catches; the file then
    // comes back unchanged.
    if (moov < 0 || udta < moov) return file;
    const quint32 size = qFromBigEndian<quint32>(file.constData() + udta);
    file.remove(udta, size);
    const quint32 moovSize = qFromBigEndian<quint32>(file.constData() + moov);
    // The outer box must shrink by what was cut out of it: a "moov" of 900 bytes with a "udta" of
    // 98 becomes 802. Offsets into the media data stay right because that data lies before the
    // cut.
    qToBigEndian<quint32>(moovSize - size, file.data() + moov);
    return file;
}

// Every sample of the file's audio as FFmpeg decodes it, channels interleaved.
std::vector<float> decodedSamples(const QString& path) {
    std::vector<float> out;
    AVFormatContext* in = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&in, name.constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "FFmpeg cannot open " << name.constData();
        return out;
    }
    EXPECT_GE(avformat_find_stream_info(in, nullptr), 0);
    const int stream = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    EXPECT_GE(stream, 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    EXPECT_GE(avcodec_parameters_to_context(decoder, in->streams[stream]->codecpar), 0);
    // The decoder needs the stream's time base to make sense of packet times when it trims samples
    // at the start.
    decoder->pkt_timebase = in->streams[stream]->time_base;
    EXPECT_GE(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet may give no frame or several, so this empties the decoder each time. The planar
    // floats, one array per channel, are woven into one interleaved list.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < channels; ++c) out.push_back(reinterpret_cast<const float*>(frame->data[c])[i]);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == stream) EXPECT_GE(avcodec_send_packet(decoder, packet), 0);
        av_packet_unref(packet);
        drain();
    }
    // A null packet tells the decoder that the input has ended, so it hands out the frames it
    // still holds.
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
    return out;
}

// The release whose muxer the writer copies byte for byte.
constexpr bool kSameMuxerRelease = LIBAVFORMAT_VERSION_MAJOR == 59;

// Strict only with the FFmpeg release the writer follows. With another one a difference is printed
// and accepted, and the comparison of decoded audio is what can fail.
void expectSameBytes(const QByteArray& a, const QByteArray& b) {
    // The four-iterator form stops at the shorter array, so files of different length are compared
    // without reading past the end. If one is the beginning of the other, the position is the
    // shorter length.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    if (!kSameMuxerRelease) {
        if (a != b) std::printf("FFmpeg %s writes other bytes from byte %td; the decoded audio decides\n",
                                LIBAVFORMAT_IDENT, at);
        return;
    }
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "first difference at byte " << at;
}

struct Case {
    const char* name;
    AacFormat format;
    qint64 frames;
};

} // namespace

TEST(M4aMuxerTest, WritesWhatFfmpegsMuxerWritesForTheSamePackets) {
    QTemporaryDir dir;
    // Each case gives rate, channels, bit rate and the number of frames. The lengths cover a
    // packet's edges: 46 × 1024 fills every packet, while 16000 + 7 is 15 × 1024 plus 647 and
    // leaves the last one partly padded.
    const Case cases[] = {
        {"one frame", {16000, 1, 48000}, 1},
        {"whole frames", {16000, 1, 48000}, 46 * 1024},
        {"a partial last frame", {16000, 1, 32000}, 16000 + 7},
        {"stereo at 44.1 kHz", {44100, 2, 96000}, 44100 * 2 + 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AacTrack track;
        const std::vector<AacPacket> packets = encoded(c.format, c.frames, track);
        ASSERT_FALSE(packets.empty());
        const QByteArray a = ours(dir.filePath("ours.m4a"), track, packets);
        const QByteArray b = withoutTag(ffmpegs(dir.filePath("ffmpeg.m4a"), track, packets));
        expectSameBytes(a, b);
        const std::vector<float> heard = decodedSamples(dir.filePath("ours.m4a"));
        // FFmpeg drops the priming the edit list names; the last frame's padding it keeps.
        const qint64 heardFrames = qint64(heard.size()) / c.format.channels;
        // The surplus must stay below one packet. For the single-frame case that allows from 1 to
        // 1024 decoded frames.
        EXPECT_GE(heardFrames, c.frames);
        EXPECT_LT(heardFrames, c.frames + 1024);
        EXPECT_TRUE(heard == decodedSamples(dir.filePath("ffmpeg.m4a")));
    }
}

TEST(M4aMuxerTest, MoreThanAMegabyteOfMediaIsIndexedInChunks) {
    QTemporaryDir dir;
    AacTrack track;
    (void)encoded({16000, 1, 48000}, 1024, track);
    // The muxers look at sizes and durations only: packets of made-up bytes, not starting as an
    // ADTS header would.
    std::mt19937 random(7);
    std::vector<AacPacket> packets;
    for (int i = 0; i < 700; ++i) {
        // Sizes run from 1500 to 2199 bytes, so even the smallest total, 700 × 1500 = 1,050,000,
        // is above the 1,048,576 checked below. The fixed seed makes every run use the same
        // packets.
        QByteArray data(1500 + int(random() % 700), '\0');
        for (char& ch : data) ch = char(random() % 0x7f);
        // The last packet is shorter than the rest, so the table of durations needs more than one
        // entry.
        packets.push_back({data, i == 699 ? 500 : 1024});
    }
    const QByteArray a = ours(dir.filePath("ours.m4a"), track, packets);
    const QByteArray b = withoutTag(ffmpegs(dir.filePath("ffmpeg.m4a"), track, packets));
    EXPECT_GT(a.size(), 1 << 20);
    expectSameBytes(a, b);
}

TEST(M4aMuxerTest, APacketPastTheLimitsIsRefusedAndTheAudioBeforeItStaysReadable) {
    QTemporaryDir dir;
    AacTrack track;
    const std::vector<AacPacket> packets = encoded({16000, 1, 32000}, 16000, track);
    ASSERT_GT(packets.size(), 4u);
    // Bytes of the four packets that must still fit; the byte limit below is built on this sum.
    const qint64 firstFour = std::accumulate(packets.begin(), packets.begin() + 4, qint64(0),
                                             [](qint64 n, const AacPacket& p) { return n + p.data.size(); });
    struct Limit {
        const char* name;
        // Set one byte below what the fifth packet needs. If the first four take 1000 bytes and
        // the fifth 200, the file would reach 1244 and the limit is 1243.
        quint64 byteLimit;
        // In the "samples" case this is the largest 32-bit value. It fits by itself, but not when
        // added to the durations of the four packets before it.
        qint64 lastDuration; // of the fifth packet
    };
    // The head before the media data is 44 bytes.
    const Limit limits[] = {
        {"bytes", quint64(44 + firstFour + packets[4].data.size() - 1), packets[4].duration},
        {"samples", M4aMuxer::maxFileBytes, qint64(std::numeric_limits<quint32>::max())},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        QFile file(dir.filePath(QStringLiteral("%1.m4a").arg(QLatin1String(l.name))));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        auto muxer = M4aMuxer::open(file, track, l.byteLimit);
        ASSERT_TRUE(muxer);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(muxer.value()->add(packets[size_t(i)]));
        AacPacket fifth = packets[4];
        fifth.duration = l.lastDuration;
        EXPECT_FALSE(muxer.value()->add(fifth));
        EXPECT_FALSE(muxer.value()->add(packets[5])) << "nothing is taken after a refusal";
        // The refusal is reported once more at the end, yet the file must be playable all the
        // same, which the decoding below shows.
        EXPECT_FALSE(muxer.value()->finish());
        file.close();
        EXPECT_EQ(file.size(), QFileInfo(file).size());
        EXPECT_LE(quint64(file.size()), M4aMuxer::maxFileBytes);
        const std::vector<float> heard = decodedSamples(file.fileName());
        const qint64 written = packets[0].duration + packets[1].duration + packets[2].duration + packets[3].duration;
        // The track is mono, so samples and frames are the same count. Four packets of 1024 with a
        // priming of 1024 would leave 3072 to hear.
        EXPECT_EQ(heard.size(), size_t(written - track.priming)) << "the four packets before the refusal";
    }
}

TEST(M4aMuxerTest, APacketWithoutBytesOrLengthIsLoggedAndLeftOut) {
    QTemporaryDir dir;
    AacTrack track;
    std::vector<AacPacket> packets = encoded({16000, 1, 48000}, 4 * 1024, track);
    ASSERT_GE(packets.size(), 3u);
    const QByteArray clean = ours(dir.filePath("clean.m4a"), track, packets);
    std::vector<AacPacket> broken = packets;
    // The order becomes packet 0, one without bytes, one without duration, packet 1 and so on.
    // Both broken ones sit in the middle, where a wrongly kept entry would shift everything after
    // it.
    broken.insert(broken.begin() + 1, AacPacket{QByteArray(), 1024});
    broken.insert(broken.begin() + 2, AacPacket{packets[1].data, 0});
    // Started after the clean file is written, so the log holds only what the broken packets
    // cause: one line for each of the two.
    LogCapture logs;
    const QByteArray written = ours(dir.filePath("broken.m4a"), track, broken);
    const std::string log = logs.take();
    EXPECT_TRUE(written == clean);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("[SoftAssert] !packet.data.isEmpty()"), std::string::npos) << log;
    EXPECT_NE(log.find("m4a_muxer.cpp:"), std::string::npos) << log;
}
