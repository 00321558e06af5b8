#pragma once

#include "app/models/ai/ai_routing_config.h"

#include <QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AiProvider;
class ConfigController;

// What the AI clients need of the configuration: the routing document, the provider keys and
// the two refreshes. Read anew for every request, since a refresh may replace both.
class AiConfigSource {
public:
    virtual ~AiConfigSource();

    // The current routing configuration, or the compiled default document when there is none.
    [[nodiscard]] virtual AiRoutingConfig aiConfig() const = 0;
    [[nodiscard]] virtual std::optional<QString> keyForProvider(const AiProvider& provider) const = 0;
    // Neither fails; a refresh that went wrong leaves things as they were.
    virtual QCoro::Task<void> refreshAiConfig(bool force) = 0;
    virtual QCoro::Task<void> refreshKeys() = 0;
    // Before a request: waits for the session's first fetch while there is no configuration, so
    // the compiled default is only what a failed fetch leaves. Never fails.
    virtual QCoro::Task<void> ensureConfigured();

    // Over ConfigController::instance().
    [[nodiscard]] static AiConfigSource& controller();
};

// Over one configuration controller.
class ControllerAiConfigSource final : public AiConfigSource {
public:
    explicit ControllerAiConfigSource(ConfigController& controller) : _controller(controller) {}
    [[nodiscard]] AiRoutingConfig aiConfig() const override;
    [[nodiscard]] std::optional<QString> keyForProvider(const AiProvider& provider) const override;
    QCoro::Task<void> refreshAiConfig(bool force) override;
    QCoro::Task<void> refreshKeys() override;
    QCoro::Task<void> ensureConfigured() override;

private:
    ConfigController& _controller;
};

} // namespace vesk
