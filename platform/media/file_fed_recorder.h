#pragma once

#include "platform/media/audio_decoder.h"
#include "platform/media/audio_recorder.h"

#include <memory>
#include <optional>

namespace vesk::platform::media {

// The headless recorder: its microphone hears a sound file (silence without one, and
// after the file's end), captured in step with the scheduler's clock, so a recording of
// 2 s of virtual time holds 2 s of the file. Writes real M4A files like the device one.
class FileFedRecorder final : public AudioRecorder {
    Q_OBJECT
public:
    // Starts with the sound file named by VESK_HEADLESS_MICROPHONE, when set.
    explicit FileFedRecorder(engine::Scheduler& scheduler, QObject* parent = nullptr);
    ~FileFedRecorder() override;

    // What the microphone hears from the next start on; empty on success, else why the
    // file cannot be decoded (the input is unchanged then). An empty path means silence.
    [[nodiscard]] MediaStatus setInputFile(const QString& path);
    // The next start fails with this reason, as a device that cannot be opened does.
    void failNextStart(QString reason) { _failure = std::move(reason); }
    // The source breaks off now, as an unplugged device does.
    void breakCapture() { captureFailed(QStringLiteral("the microphone stopped delivering audio")); }

protected:
    MediaStatus openCapture() override;
    void pump() override;
    void closeCapture() override { pump(); }

private:
    std::shared_ptr<const PcmBuffer> _input;
    std::optional<QString> _failure;
    std::chrono::milliseconds _startedAt{0};
    qint64 _fed = 0;
    std::vector<float> _chunk;
};

} // namespace vesk::platform::media
