#include "app/repositories/ai/ai_config_source.h"

#include "app/view_model/controllers/config/config_controller.h"

#include <QCoroTask>

namespace vesk {

AiConfigSource::~AiConfigSource() = default;

AiConfigSource& AiConfigSource::controller() {
    static ControllerAiConfigSource source(ConfigController::instance());
    return source;
}

AiRoutingConfig ControllerAiConfigSource::aiConfig() const { return _controller.effectiveAiConfig(); }

std::optional<QString> ControllerAiConfigSource::keyForProvider(const AiProvider& provider) const {
    return _controller.keyForProvider(provider);
}

QCoro::Task<void> ControllerAiConfigSource::refreshAiConfig(bool force) { return _controller.refreshAiConfig(force); }

QCoro::Task<void> ControllerAiConfigSource::refreshKeys() { return _controller.refreshKeys(); }

} // namespace vesk
