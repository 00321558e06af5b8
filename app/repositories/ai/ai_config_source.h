#pragma once

#include "app/models/ai/ai_routing_config.h"

#include <QString>

#include <chrono>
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
    // the compiled default is only what a failed fetch leaves. False when the wait ran out before
    // the fetch ended. Never fails.
    virtual QCoro::Task<bool> ensureConfigured();

    // Over ConfigController::instance().
    [[nodiscard]] static AiConfigSource& controller();
};

// Over one configuration controller. A request waits for the backend a few seconds at most,
// whatever the transport's own timeout: a dictation that cannot be configured ends, and its
// recording is kept for a retry. Once a wait has run out, the next ones are shorter until the
// backend answers in time again.
class ControllerAiConfigSource final : public AiConfigSource {
public:
    static constexpr std::chrono::milliseconds kWait{5000};
    static constexpr std::chrono::milliseconds kWaitAfterTimeout{1000};

    explicit ControllerAiConfigSource(ConfigController& controller) : _controller(controller) {}
    [[nodiscard]] AiRoutingConfig aiConfig() const override;
    [[nodiscard]] std::optional<QString> keyForProvider(const AiProvider& provider) const override;
    QCoro::Task<void> refreshAiConfig(bool force) override;
    QCoro::Task<void> refreshKeys() override;
    QCoro::Task<bool> ensureConfigured() override;

private:
    // Whether the refresh ended within the current bound; it goes on when it did not.
    QCoro::Task<bool> waitBounded(QCoro::Task<void> refresh);

    ConfigController& _controller;
    bool _lastWaitRanOut = false;
};

} // namespace vesk
