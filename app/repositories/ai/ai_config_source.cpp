#include "app/repositories/ai/ai_config_source.h"

#include "app/view_model/controllers/config/config_controller.h"

#include <QCoroTask>

namespace vesk {

AiConfigSource::~AiConfigSource() = default;

QCoro::Task<void> AiConfigSource::ensureConfigured() { co_return; }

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

QCoro::Task<void> ControllerAiConfigSource::ensureConfigured() {
    if (_controller.aiConfig()) co_return;
    // Unforced: joins a fetch under way, and a new session has not fetched yet.
    auto refresh = _controller.refreshAiConfig(false);
    co_await refresh;
}

} // namespace vesk
