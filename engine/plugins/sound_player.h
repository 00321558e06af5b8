#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk::engine {

// One player of the library: at most one sound of its own at a time.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Cuts off the sound this player is playing, if any.
    virtual void stop() = 0;
    // Starts an asset (a path relative to the asset folder, e.g. "audio/dictation_start.wav") at
    // the volume (0 to 1); nothing when it started, else why not.
    [[nodiscard]] virtual std::optional<QString> play(const QString& assetKey, double volume = 1.0) = 0;
    // Whether this player's last sound is still playing.
    [[nodiscard]] virtual bool isPlaying() const = 0;
    // Runs on the event loop each time a sound of this player has played to its end (not when
    // it was stopped or replaced). Players that cannot tell never run it.
    virtual void setOnFinished(std::function<void()> onFinished) { (void)onFinished; }
};

// The host's sound playback, which makes players; the host implements it.
class SoundPlayers {
public:
    virtual ~SoundPlayers() = default;
    // A new player of effects and cues, mixed with every other sound of the process.
    [[nodiscard]] virtual std::shared_ptr<SoundPlayer> createPlayer() = 0;
    // A new player of spoken lines (the voice bus, which the host meters); by default an
    // ordinary one.
    [[nodiscard]] virtual std::shared_ptr<SoundPlayer> createVoicePlayer() { return createPlayer(); }
};

} // namespace vesk::engine
