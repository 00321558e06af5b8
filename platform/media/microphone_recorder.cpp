#include "platform/media/microphone_recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace vesk::platform::media {

bool qtListsAudioInput() { return !QMediaDevices::audioInputs().isEmpty(); }


namespace {
constexpr std::chrono::milliseconds kFirstAudioPollInterval{4};
constexpr int kFirstAudioPolls = 50;
} // namespace

MicrophoneRecorder::MicrophoneRecorder(engine::Scheduler& scheduler, QObject* parent)
    : AudioRecorder(scheduler, parent) {}

MicrophoneRecorder::~MicrophoneRecorder() { stop(); }

MediaStatus MicrophoneRecorder::openCapture() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return MediaStatus::failure(QStringLiteral("no microphone"));
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return MediaStatus::failure(QStringLiteral("the microphone cannot record 16 kHz mono"));

    _carry.clear();
    if (_stopped) _stopped->deleteLater();
    _source = new QAudioSource(device, format, this);
    _source->setBufferSize(format.bytesForDuration(kBufferMs * 1000));
    _io = _source->start();
    if (!_io || _source->error() != QAudio::NoError || _source->state() == QAudio::StoppedState) {
        releaseSource();
        return MediaStatus::failure(QStringLiteral("the microphone could not be opened"));
    }
    connect(_io, &QIODevice::readyRead, this, &MicrophoneRecorder::pump);
    connect(_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && _source && _source->error() != QAudio::NoError)
            captureFailed(QStringLiteral("the microphone stopped delivering audio"));
    });
    pollForFirstAudio(kFirstAudioPolls);
    return {};
}

// The source signals new audio once per buffer, a buffer after it arrived; until the
// first audio is in, it is fetched as soon as it is there.
void MicrophoneRecorder::pollForFirstAudio(int attemptsLeft) {
    scheduler().postDelayed(kFirstAudioPollInterval,
                            [this, self = QPointer<MicrophoneRecorder>(this), io = _io, attemptsLeft] {
                                if (!self || !io || io != _io || framesInFile() > 0) return;
                                pump();
                                if (framesInFile() == 0 && attemptsLeft > 1) pollForFirstAudio(attemptsLeft - 1);
                            });
}

void MicrophoneRecorder::pump() {
    if (!_io) return;
    QByteArray bytes = _carry + _io->readAll();
    const qsizetype whole = bytes.size() / qsizetype(sizeof(qint16)) * qsizetype(sizeof(qint16));
    _carry = bytes.mid(whole);
    const qsizetype count = whole / qsizetype(sizeof(qint16));
    if (count == 0) return;
    _samples.resize(size_t(count));
    const auto* in = reinterpret_cast<const qint16*>(bytes.constData());
    for (qsizetype i = 0; i < count; ++i) _samples[size_t(i)] = float(in[i]) / 32768.0f;
    consume(_samples.data(), count / kChannels);
}

void MicrophoneRecorder::closeCapture() {
    pump();
    releaseSource();
}

void MicrophoneRecorder::releaseSource() {
    if (!_source) return;
    _source->disconnect(this);
    if (_io) _io->disconnect(this);
    _source->stop();
    // It may be inside one of its own signals right now, and its teardown takes the UI thread a
    // millisecond that the recording just handed over needs more: it goes once the next capture
    // opens.
    if (_stopped) _stopped->deleteLater();
    _stopped = _source;
    _source = nullptr;
    _io = nullptr;
}

} // namespace vesk::platform::media
