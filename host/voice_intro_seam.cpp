#include "host/voice_intro_seam.h"

#include "contract/channels.h"
#include "engine/method_channel.h"

namespace vesk::host {

using namespace contract;

VoiceIntroSeam::VoiceIntroSeam() = default;

VoiceIntroSeam::~VoiceIntroSeam() {
    if (_channel) _channel->removeMethodCallHandler();
}

void VoiceIntroSeam::registerWith(engine::BinaryMessenger& messenger, MainWindow&) {
    _channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(voice_onboarding::kChannel));
    _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method == voice_onboarding::kIsIntroActive) return reply.success(window() != nullptr);
        reply.notImplemented();
    });
}

} // namespace vesk::host
