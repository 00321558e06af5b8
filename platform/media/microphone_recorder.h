#pragma once

#include "platform/media/audio_recorder.h"

#include <QByteArray>
#include <QPointer>

#include <vector>

class QAudioSource;
class QIODevice;

namespace vesk::platform::media {

// Qt Multimedia lists at least one capture device (through whichever sound backend it uses).
[[nodiscard]] bool qtListsAudioInput();

// Records the default input device through Qt Multimedia (PulseAudio or PipeWire).
class MicrophoneRecorder final : public AudioRecorder {
    Q_OBJECT
public:
    // The capture buffer: PulseAudio's default fragment holds back the first second or so
    // of audio; a small one hands samples over as they come.
    static constexpr int kBufferMs = 20;

    explicit MicrophoneRecorder(engine::Scheduler& scheduler, QObject* parent = nullptr);
    ~MicrophoneRecorder() override;

protected:
    MediaStatus openCapture() override;
    void pump() override;
    void closeCapture() override;

private:
    void releaseSource();
    void pollForFirstAudio(int attemptsLeft);

    QPointer<QAudioSource> _source;
    // The last source stopped, deleted once the next capture opens (or with the recorder).
    QPointer<QAudioSource> _stopped;
    QPointer<QIODevice> _io;
    QByteArray _carry; // an odd byte left from the last read
    std::vector<float> _samples;
};

} // namespace vesk::platform::media
