#include "host/voice_intro_seam.h"

#include "engine/method_channel.h"

namespace vesk::host {

VoiceIntroSeam::VoiceIntroSeam() = default;

VoiceIntroSeam::~VoiceIntroSeam() {
    if (_channel) _channel->removeMethodCallHandler();
}

void VoiceIntroSeam::registerWith(engine::BinaryMessenger& messenger, MainWindow&) {
    _channel = std::make_unique<engine::MethodChannel>(messenger, QStringLiteral("voice_onboarding"));
    _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method == "isIntroActive") return reply.success(window() != nullptr);
        reply.notImplemented();
    });
}

} // namespace vesk::host
