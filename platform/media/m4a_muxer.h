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
    // Writes the file's head at the start of `file`, which is open for writing and outlives the
    // muxer; the reason instead when it cannot.
    [[nodiscard]] static MediaResult<std::unique_ptr<M4aMuxer>> open(QFile& file, const AacTrack& track);
    ~M4aMuxer();
    M4aMuxer(const M4aMuxer&) = delete;
    M4aMuxer& operator=(const M4aMuxer&) = delete;

    MediaStatus add(const AacPacket& packet);
    // Fills in the media data's size and writes the index; the file stays open. Only the first
    // call does anything.
    MediaStatus finish();

private:
    struct State;
    explicit M4aMuxer(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
