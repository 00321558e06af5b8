#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace vesk::host {

// The microphone recorder the pill's recording drives.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // Starts recording into `path` (AAC, 16 kHz, mono, replacing the file), stopping by itself
    // after `limit`. Nothing when it started, else why not.
    [[nodiscard]] virtual std::optional<QString> record(const QString& path, std::chrono::milliseconds limit) = 0;
    // Stops and closes the file.
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;
    // Average power of the first channel in dB over the last metering interval.
    [[nodiscard]] virtual double averagePower() = 0;
};

// Stands where the desktop's recorder goes until it exists: nothing can be recorded.
class UnavailableAudioRecorder final : public AudioRecorder {
public:
    [[nodiscard]] std::optional<QString> record(const QString&, std::chrono::milliseconds) override {
        return QStringLiteral("no recorder on this platform");
    }
    void stop() override {}
    [[nodiscard]] bool isRecording() const override { return false; }
    [[nodiscard]] double averagePower() override { return -160.0; }
};

} // namespace vesk::host
