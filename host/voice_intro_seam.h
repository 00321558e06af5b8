#pragma once

#include <memory>

class QWidget;

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace vesk::engine

namespace vesk::host {

class MainWindow;

// Stands where the voice intro will: it owns `voice_onboarding` and tells the set-up and
// the library that no intro is on screen. The intro itself replaces it.
class VoiceIntroSeam {
public:
    VoiceIntroSeam();
    ~VoiceIntroSeam();
    void registerWith(engine::BinaryMessenger& messenger, MainWindow& window);
    [[nodiscard]] bool shouldShow() const { return false; }
    void start(MainWindow&) {}
    // The open intro window; none while no intro shows.
    [[nodiscard]] QWidget* window() const { return nullptr; }

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

} // namespace vesk::host
