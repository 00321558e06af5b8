#include "host/chunk_parts.h"

#include "engine/log.h"
#include "platform/media/m4a_muxer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

namespace vesk::host {

using platform::media::AacPacket;
using platform::media::MediaStatus;

namespace {

constexpr qsizetype kHeldBlockBytes = 1 << 20;

// Decoded blocks on their way from the decoding thread to the encoder: a few at a time, so
// decoding runs ahead of encoding without holding the file in memory. A block is a second of
// sound: the decoder's frames are a few hundred samples, and handing each over alone costs both
// threads a wake-up apiece. Blocks the encoder is done with come back to be filled again.
class SampleQueue {
public:
    static constexpr std::size_t kDepth = 8;
    static constexpr std::size_t kBlockSamples = std::size_t(platform::media::AudioTrackReader::kSampleRate);

    // An empty block to fill.
    std::vector<float> take() {
        const std::lock_guard lock(_mutex);
        std::vector<float> block;
        if (!_spare.empty()) {
            block = std::move(_spare.back());
            _spare.pop_back();
        }
        block.clear();
        block.reserve(kBlockSamples);
        return block;
    }
    void giveBack(std::vector<float> block) {
        const std::lock_guard lock(_mutex);
        if (_spare.size() < kDepth) _spare.push_back(std::move(block));
    }
    // Waits for room; false once the encoder takes no more.
    bool push(std::vector<float> block) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _blocks.size() < kDepth || _abandoned; });
        if (_abandoned) return false;
        _blocks.push_back(std::move(block));
        _changed.notify_all();
        return true;
    }
    // The next block; none once the decoder is done and everything was taken.
    std::optional<std::vector<float>> pop() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_blocks.empty() || _closed; });
        if (_blocks.empty()) return std::nullopt;
        std::vector<float> block = std::move(_blocks.front());
        _blocks.pop_front();
        _changed.notify_all();
        return block;
    }
    void close() {
        const std::lock_guard lock(_mutex);
        _closed = true;
        _changed.notify_all();
    }
    void abandon() {
        const std::lock_guard lock(_mutex);
        _abandoned = true;
        _blocks.clear();
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::vector<float>> _blocks;
    std::vector<std::vector<float>> _spare;
    bool _closed = false;
    bool _abandoned = false;
};

} // namespace

std::vector<ChunkPart> planChunkParts(qint64 frames, int frameSize, int priming, qint64 minPartFrames,
                                      int maxParts) {
    // Every cut leaves room for the warm-up before it and the look-ahead after it.
    minPartFrames = std::max(minPartFrames, 2 * (kWarmUpFrames + kLookAheadFrames));
    const qint64 count = std::min<qint64>(maxParts, frames / minPartFrames);
    if (count < 2 || frameSize <= 0 || priming < 0 || priming % frameSize != 0)
        return {ChunkPart{0, frames, 0, -1}};
    std::vector<qint64> cuts{0};
    for (qint64 i = 1; i < count; ++i) cuts.push_back(frames * i / count / frameSize * frameSize);
    cuts.push_back(frames);
    std::vector<ChunkPart> parts;
    for (qint64 i = 0; i < count; ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == count;
        ChunkPart part;
        part.readFrom = first ? 0 : cuts[i] - kWarmUpFrames;
        part.readTo = last ? frames : cuts[i + 1] + kLookAheadFrames;
        // Packet n of an encoder covers its input from n * frameSize - priming on; the first
        // part keeps the priming packets the file starts with.
        part.skipPackets = first ? 0 : (kWarmUpFrames + priming) / frameSize;
        part.keepPackets = last ? -1 : (cuts[i + 1] - cuts[i] + (first ? priming : 0)) / frameSize;
        parts.push_back(part);
    }
    return parts;
}

PacketJoiner::PacketJoiner(platform::media::M4aMuxer& muxer, std::size_t parts) : _muxer(muxer), _held(parts) {}

MediaStatus PacketJoiner::add(std::size_t part, AacPacket&& packet) {
    const std::lock_guard lock(_mutex);
    if (!_status) return _status;
    if (part == _writing) {
        _status = _muxer.add(packet);
        return _status;
    }
    Held& held = _held[part];
    // A packet never straddles two blocks.
    if (held.blocks.empty() || held.blocks.back().capacity() - held.blocks.back().size() < packet.data.size()) {
        held.blocks.emplace_back();
        held.blocks.back().reserve(std::max<qsizetype>(kHeldBlockBytes, packet.data.size()));
    }
    held.blocks.back().append(packet.data);
    held.packets.emplace_back(packet.data.size(), packet.duration);
    return {};
}

MediaStatus PacketJoiner::finishPart(std::size_t part) {
    const std::lock_guard lock(_mutex);
    _held[part].done = true;
    return flushLocked();
}

MediaStatus PacketJoiner::flushLocked() {
    while (_status && _writing < _held.size() && _held[_writing].done) {
        if (++_writing == _held.size()) break;
        Held& next = _held[_writing];
        std::size_t block = 0;
        qsizetype at = 0;
        for (const auto& [size, duration] : next.packets) {
            if (at + size > next.blocks[block].size()) {
                ++block;
                at = 0;
            }
            // A view of the held bytes: the muxer writes them before it returns.
            _status = _muxer.add(AacPacket{QByteArray::fromRawData(next.blocks[block].constData() + at, size), duration});
            if (!_status) break;
            at += size;
        }
        next = Held{{}, {}, next.done};
    }
    return _status;
}

MediaStatus pumpRange(platform::media::AudioTrackReader& reader, double from, double to,
                      std::optional<platform::media::AudioTrackReader::InputSample> alignTo,
                      const std::function<MediaStatus(const float*, qint64)>& encode, const std::atomic<bool>& stop) {
    SampleQueue queue;
    MediaStatus read;
    std::thread decoding([&] {
        try {
            std::vector<float> block = queue.take();
            read = reader.readRange(from, to, [&](const std::int16_t* samples, std::size_t count) {
                if (stop) return MediaStatus::failure(QStringLiteral("stopped"));
                while (count > 0) {
                    const std::size_t n = std::min(count, SampleQueue::kBlockSamples - block.size());
                    for (std::size_t i = 0; i < n; ++i) block.push_back(float(samples[i]) * (1.0f / 32768.0f));
                    samples += n;
                    count -= n;
                    if (block.size() < SampleQueue::kBlockSamples) break;
                    if (!queue.push(std::move(block)))
                        return MediaStatus::failure(QStringLiteral("the encoder stopped"));
                    block = queue.take();
                }
                return MediaStatus();
            }, alignTo);
            // A refused last block means the encoder failed, which is the error told.
            if (read && !block.empty()) (void)queue.push(std::move(block));
        } catch (const std::exception& e) {
            // Its text names a class or library: only the log keeps it.
            engine::logLine(QStringLiteral("[FileTranscription] chunk read error: ") + QString::fromLocal8Bit(e.what()));
            read = MediaStatus::failure(QStringLiteral("the audio could not be read"));
        }
        queue.close();
    });
    MediaStatus written;
    while (std::optional<std::vector<float>> block = queue.pop()) {
        written = encode(block->data(), qint64(block->size()));
        if (!written) {
            queue.abandon();
            break;
        }
        queue.giveBack(std::move(*block));
    }
    decoding.join();
    return written ? read : written;
}

} // namespace vesk::host
