#pragma once

// The frames of an MPEG audio Layer III file, found without FFmpeg's demuxer (its library and
// what it pulls in cost megabytes resident in a program that only plays short sounds).

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::platform::media {

struct Mp3Frame {
    qsizetype offset = 0;
    int size = 0;
};

// A file's audio frames (the last may be cut off) and how much of the decoded sound is the
// encoder's.
struct Mp3Stream {
    int sampleRate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
    std::vector<Mp3Frame> frames; // an encoder's tag frame is not among them
    // Decoded samples to drop at the start: the encoder's delay plus the decoder's own.
    int skipSamples = 0;
    // Samples from here to the end of the stream the tag names are the encoder's padding
    // (0: the file tells none).
    std::int64_t paddingFrom = 0;
    std::int64_t taggedSamples = 0;

    // How many samples at the end of frame `index` are padding.
    [[nodiscard]] int paddingIn(std::size_t index) const;
};

// The stream of an MP3 file's bytes; nothing when it is not a Layer III stream this reader
// can follow (no frames, Layer I or II, free format, a change of rate or channels).
[[nodiscard]] std::optional<Mp3Stream> readMp3Frames(const QByteArray& file);

} // namespace vesk::platform::media
