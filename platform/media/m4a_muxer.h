#pragma once

#include "platform/media/aac_encoder.h"
#include "platform/media/media_error.h"

#include <QtGlobal>

#include <memory>

class QFile;

namespace vesk::platform::media {

// AAC packets into an M4A file (MPEG-4, M4A brand): the media data as it comes, the index at
// the end, with an edit list that hides the encoder's priming. Written by hand rather than by
// FFmpeg's muxer because libavformat and the libraries it loads cost megabytes resident for
// the whole run, and a dictation needs nothing else of it.
class M4aMuxer {
public:
    // The largest file written: every offset and size stays 32 bits wide.
    static constexpr quint64 maxFileBytes = 0xffffffffu;

    // Writes the file's head at the start of `file`, which is open for writing and outlives the
    // muxer; the reason instead when it cannot. A packet that would take the file past
    // `byteLimit` bytes (at most maxFileBytes) or 2^32 samples is refused.
    [[nodiscard]] static MediaResult<std::unique_ptr<M4aMuxer>> open(QFile& file, const AacTrack& track,
                                                                     quint64 byteLimit = maxFileBytes);
    ~M4aMuxer();
    M4aMuxer(const M4aMuxer&) = delete;
    M4aMuxer& operator=(const M4aMuxer&) = delete;

    // After a refusal or a failed write every later packet is refused too.
    MediaStatus add(const AacPacket& packet);
    // Fills in the media data's size and writes the index, also after a refusal, so the audio
    // before it stays readable; the file stays open. Only the first call does anything.
    MediaStatus finish();

private:
    struct State;
    explicit M4aMuxer(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
