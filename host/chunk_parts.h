#pragma once

#include "platform/media/aac_encoder.h"
#include "platform/media/audio_track_reader.h"
#include "platform/media/media_error.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk::platform::media {
class M4aMuxer;
} // namespace vesk::platform::media

namespace vesk::host {

// One stretch of a chunk encoded by an encoder of its own, in samples from the chunk's start.
// An AAC frame overlaps its neighbours, so the encoder is fed from a little before the stretch
// (the warm-up, whose packets are dropped) to a little past it (so the last packet kept was
// coded knowing what follows), and the packets kept join those of the stretch before into the
// stream one encoder would have given.
struct ChunkPart {
    qint64 readFrom = 0;
    qint64 readTo = 0;
    qint64 skipPackets = 0;
    qint64 keepPackets = -1; // -1: all that follow
};

// About 2 s: room for a decoder that starts cold after its seek and for the second of input a
// reader may drop to start its resampler in step.
constexpr qint64 kWarmUpFrames = 32 * 1024;
// The last packet kept overlaps one frame past the cut; without it the join clicks.
constexpr qint64 kLookAheadFrames = 2 * 1024;

// The parts of a chunk of `frames` samples, at most `maxParts` of at least `minPartFrames`, for
// an encoder of `frameSize` samples a packet that puts `priming` samples before the sound; one
// part when the chunk is short or the encoder's packets cannot be cut at frame boundaries.
[[nodiscard]] std::vector<ChunkPart> planChunkParts(qint64 frames, int frameSize, int priming, qint64 minPartFrames,
                                                    int maxParts);

// The parts' packets into one muxer in order: the part whose turn it is writes straight
// through, later ones hold theirs until the parts before them are done. Thread-safe.
class PacketJoiner {
public:
    PacketJoiner(platform::media::M4aMuxer& muxer, std::size_t parts);
    platform::media::MediaStatus add(std::size_t part, platform::media::AacPacket&& packet);
    // The part gave all its packets; any held ones of the parts after it go out now.
    platform::media::MediaStatus finishPart(std::size_t part);

private:
    // A part's packets while it waits for its turn, in blocks filled to their reserved size, so
    // an hour of them costs what it holds rather than the doubling of one growing buffer.
    struct Held {
        std::vector<QByteArray> blocks;
        std::vector<std::pair<qsizetype, qint64>> packets; // size and duration, in order
        bool done = false;
    };
    platform::media::MediaStatus flushLocked();

    std::mutex _mutex;
    platform::media::M4aMuxer& _muxer;
    std::vector<Held> _held;
    std::size_t _writing = 0;
    platform::media::MediaStatus _status;
};

// Decodes [from, to) (seconds) of `reader` on a thread of its own, a few one-second blocks
// ahead, and hands the samples to `encode` on the caller's thread. Stops early once `stop` is
// set; the first failure is the answer.
[[nodiscard]] platform::media::MediaStatus
pumpRange(platform::media::AudioTrackReader& reader, double from, double to,
          std::optional<platform::media::AudioTrackReader::InputSample> alignTo,
          const std::function<platform::media::MediaStatus(const float* samples, qint64 frames)>& encode,
          const std::atomic<bool>& stop);

} // namespace vesk::host
