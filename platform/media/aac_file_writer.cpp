/*
 * Joins the AAC encoder and the M4A muxer, so that samples given to write() end up in the file.
 * Packets go from the encoder through toFile into the muxer, and a muxer error travels back the
 * same way into the one status kept here. The index is written by finish() alone; destroying the
 * writer just drops the muxer and closes the file.
 */
#include "platform/media/aac_file_writer.h"

#include "platform/media/aac_encoder.h"
#include "platform/media/m4a_muxer.h"

#include <QFile>

namespace vesk::platform::media {

struct AacFileWriter::State {
    std::unique_ptr<QFile> file;
    std::unique_ptr<AacEncoder> encoder;
    std::unique_ptr<M4aMuxer> muxer;
    AacEncoder::PacketSink toFile;
    bool finished = false;
    MediaStatus status; // the first failure

    ~State() {
        // The muxer was opened on this file, so it goes before the file is closed.
        muxer.reset();
        if (file && file->isOpen()) file->close();
    }
    void keep(const MediaStatus& outcome) {
        // A later success does not clear a failure, nor does a later failure replace it.
        if (status && !outcome) status = outcome;
    }
};

AacFileWriter::AacFileWriter(std::unique_ptr<State> state) : _s(std::move(state)) {}

AacFileWriter::~AacFileWriter() = default;

MediaResult<std::unique_ptr<AacFileWriter>> AacFileWriter::open(std::unique_ptr<QFile> file, Format format) {
    auto s = std::make_unique<State>();
    // Taken over before the checks, so each early return closes the file through the State.
    s->file = std::move(file);
    if (!s->file || !s->file->isOpen()) return MediaError{QStringLiteral("the file is not open")};
    auto encoder = AacEncoder::open(format);
    if (!encoder) return MediaError{encoder.message()};
    s->encoder = std::move(encoder.value());
    auto muxer = M4aMuxer::open(*s->file, s->encoder->track());
    if (!muxer) return MediaError{muxer.message()};
    s->muxer = std::move(muxer.value());
    // The raw pointer stays good: State owns the muxer, and moving the State's pointer does not
    // move the muxer.
    s->toFile = [muxer = s->muxer.get()](AacPacket&& packet) { return muxer->add(packet); };
    return std::unique_ptr<AacFileWriter>(new AacFileWriter(std::move(s)));
}

MediaStatus AacFileWriter::write(const float* samples, qint64 frames) {
    State& s = *_s;
    if (s.finished) return s.status ? MediaStatus::failure(QStringLiteral("the file is already complete")) : s.status;
    if (!s.status) return s.status;
    s.keep(s.encoder->write(samples, frames, s.toFile));
    return s.status;
}

MediaStatus AacFileWriter::finish() {
    State& s = *_s;
    if (s.finished) return s.status;
    s.finished = true;
    // Skipped after an earlier failure, while the muxer is finished in either case.
    if (s.status) s.keep(s.encoder->finish(s.toFile));
    // The index is what makes the file playable; it is written even after an encoding error
    // so the audio before it stays readable.
    s.keep(s.muxer->finish());
    // Flushed explicitly because close() returns nothing, and an error in writing out the buffer
    // would go unreported.
    if (!s.file->flush()) s.keep(MediaStatus::failure(s.file->errorString()));
    s.file->close();
    return s.status;
}

qint64 AacFileWriter::framesWritten() const { return _s->encoder->framesWritten(); }

} // namespace vesk::platform::media
