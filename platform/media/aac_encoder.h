#pragma once

#include "platform/media/media_error.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace vesk::platform::media {

struct AacFormat {
    int sampleRate = 16000;
    int channels = 1;
    int bitRate = 48000;
};

// One coded frame: `duration` samples per channel once decoded.
struct AacPacket {
    QByteArray data;
    qint64 duration = 0;
};

// What a container stores of the stream to let a player decode it.
struct AacTrack {
    AacFormat format;
    int priming = 0;          // samples the encoder puts before the audio
    QByteArray decoderConfig; // the AudioSpecificConfig
};

// AAC-LC from interleaved 32-bit float samples, packet by packet; no container.
class AacEncoder {
public:
    // Each packet as it is completed; a failure stops the encoding with it.
    using PacketSink = std::function<MediaStatus(AacPacket&& packet)>;

    [[nodiscard]] static MediaResult<std::unique_ptr<AacEncoder>> open(AacFormat format);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // Takes whole frames; the first failure again once any has failed.
    MediaStatus write(const float* samples, qint64 frames, const PacketSink& sink);
    // Encodes what is left and drains the encoder. Only the first call does anything.
    MediaStatus finish(const PacketSink& sink);

    [[nodiscard]] const AacTrack& track() const;
    [[nodiscard]] int frameSize() const;
    [[nodiscard]] qint64 framesWritten() const;

private:
    struct State;
    explicit AacEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
