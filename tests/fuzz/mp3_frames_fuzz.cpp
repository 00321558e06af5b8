// libFuzzer target for the MP3 frame reader: any bytes give either nothing or frames that lie
// inside the file in order, without overlap, each starting at a frame sync, of one rate and
// channel count; what is trimmed at either end stays within what the frames hold.
#include "platform/media/mp3_frames.h"

#include <cstdlib>

using namespace vesk::platform::media;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Not copied, so that a read past the end is the sanitizer's to see.
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Mp3Stream> stream = readMp3Frames(file);
    if (!stream) return 0;
    check(!stream->frames.empty());
    check(stream->channels == 1 || stream->channels == 2);
    check(stream->samplesPerFrame == 576 || stream->samplesPerFrame == 1152);
    check(stream->sampleRate >= 8000 && stream->sampleRate <= 48000);
    check(stream->skipSamples >= 0 && stream->skipSamples <= 4095 + 529);
    qsizetype end = 0;
    for (std::size_t i = 0; i < stream->frames.size(); ++i) {
        const Mp3Frame& f = stream->frames[i];
        check(f.offset >= end && f.size >= 4 && f.offset + f.size <= file.size());
        check(data[f.offset] == 0xff && (data[f.offset + 1] & 0xe0) == 0xe0);
        const int padding = stream->paddingIn(i);
        check(padding >= 0 && padding <= stream->samplesPerFrame);
        end = f.offset + f.size;
    }
    return 0;
}
