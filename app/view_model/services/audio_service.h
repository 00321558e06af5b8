#pragma once

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class PluginRegistry;
}

// The dictation sounds, through one player of the host's sound playback made on first use.
// A missing asset or a player failure is thrown to the caller.
class AudioService {
public:
    static constexpr const char* kStartSound = "audio/dictation_start.wav";
    static constexpr const char* kEndSound = "audio/dictation_end.mp3";
    static constexpr const char* kErrorSound = "audio/dictation_error.wav";

    // Where the host's sound playback is found; set once at start-up.
    static void setPlugins(engine::PluginRegistry* plugins);

    static QCoro::Task<void> playStart();
    static QCoro::Task<void> playEnd();
    static QCoro::Task<void> playError();
};

} // namespace vesk
