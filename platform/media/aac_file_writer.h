#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace vesk::platform::media {

// Encodes interleaved 32-bit float samples to AAC in an M4A file that is already open for
// writing. The file needs no name: everything goes through the handle given.
class AacFileWriter {
public:
    struct Format {
        int sampleRate = 16000;
        int channels = 1;
        int bitRate = 48000;
    };

    // Takes the file; nothing, and the reason in `error`, when the encoder or the container
    // cannot be set up (the file is closed then).
    [[nodiscard]] static std::unique_ptr<AacFileWriter> open(std::unique_ptr<QFile> file, Format format,
                                                             QString& error);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Appends whole frames; false once any write has failed.
    bool write(const float* samples, qint64 frames);
    // Encodes what is left, writes the trailer and closes the file; false when the file is
    // incomplete. Only the first call does anything.
    bool finish();

    [[nodiscard]] qint64 framesWritten() const;
    [[nodiscard]] QString error() const;

private:
    struct State;
    explicit AacFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
