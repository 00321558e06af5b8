#pragma once

#include "platform/media/aac_encoder.h"
#include "platform/media/media_error.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace vesk::platform::media {

// Encodes interleaved 32-bit float samples to AAC in an M4A file that is already open for
// writing. The file needs no name: everything goes through the handle given.
class AacFileWriter {
public:
    using Format = AacFormat;

    // Takes the file; the reason instead when the encoder or the container cannot be set up
    // (the file is closed then).
    [[nodiscard]] static MediaResult<std::unique_ptr<AacFileWriter>> open(std::unique_ptr<QFile> file, Format format);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Appends whole frames; the first failure again once any write has failed.
    MediaStatus write(const float* samples, qint64 frames);
    // Encodes what is left, writes the trailer and closes the file; a failure when the file is
    // incomplete. Only the first call does anything; later ones tell the same.
    MediaStatus finish();

    [[nodiscard]] qint64 framesWritten() const;

private:
    struct State;
    explicit AacFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
