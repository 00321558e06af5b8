#pragma once

#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
} // namespace vesk::engine

namespace vesk::host {

class DictationOverlayController;

// The host's end of `dictation_overlay`: the library's calls become the controller's
// operations, and the controller's calls go back to the library. Closing it (destroying it)
// leaves the channel without a handler.
class DictationOverlayChannel {
public:
    DictationOverlayChannel(engine::BinaryMessenger& messenger, DictationOverlayController& controller);
    ~DictationOverlayChannel();
    DictationOverlayChannel(const DictationOverlayChannel&) = delete;
    DictationOverlayChannel& operator=(const DictationOverlayChannel&) = delete;

    void send(const char* method, engine::EncodableValue arguments);

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

} // namespace vesk::host
