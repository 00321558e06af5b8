/*
 * Passes configuration and key lookups to the controller and puts a time limit on its refreshes.
 * Each refresh runs detached and races a timer in waitBounded, so a slow backend delays a request
 * only up to the bound. The result of the last wait sets the bound of the next, whichever refresh
 * that is.
 */
#include "app/repositories/ai/ai_config_source.h"

#include "app/view_model/controllers/config/config_controller.h"

#include "engine/async.h"
#include "engine/completer.h"
#include "engine/log.h"
#include "engine/scheduler.h"

#include <QCoroTask>

namespace vesk {

namespace {

constexpr engine::LogArea aiConfigSourceLog{"AiConfigSource", engine::LogArea::Form::Colon};

} // namespace

AiConfigSource::~AiConfigSource() = default;

// The default suits a source with nothing to fetch: it reports ready at once.
QCoro::Task<bool> AiConfigSource::ensureConfigured() { co_return true; }

AiConfigSource& AiConfigSource::controller() {
    // Created on the first call and shared from then on, so the memory of a timed-out wait carries
    // over between callers.
    static ControllerAiConfigSource source(ConfigController::instance());
    return source;
}

AiRoutingConfig ControllerAiConfigSource::aiConfig() const { return _controller.effectiveAiConfig(); }

std::optional<QString> ControllerAiConfigSource::keyForProvider(const AiProvider& provider) const {
    return _controller.keyForProvider(provider);
}

QCoro::Task<bool> ControllerAiConfigSource::waitBounded(QCoro::Task<void> refresh) {
    const std::chrono::milliseconds bound = _lastWaitRanOut ? kWaitAfterTimeout : kWait;
    engine::Completer<bool> ended;
    // The lambda captures nothing and takes the task and completer as parameters: those are kept
    // in the coroutine frame, whereas captures would vanish with the temporary lambda at its first
    // suspension.
    engine::fireAndForget(
        [](QCoro::Task<void> running, engine::Completer<bool> done) -> QCoro::Task<void> {
            co_await running;
            done.complete(true);
        }(std::move(refresh), ended),
        "AiConfigSource: refreshing the configuration");
    // The timer and the refresh complete the same completer, and the first of them ends the wait.
    // A timeout does not cancel the refresh.
    engine::TaskHandle timer = engine::Scheduler::instance().postDelayed(bound, [ended] { ended.complete(false); });
    const engine::Future<bool> outcome = ended.future();
    const bool inTime = co_await outcome;
    timer.cancel();
    if (!inTime)
        aiConfigSourceLog(QStringLiteral("The backend did not answer within %1 s; the request goes on without it.")
                              .arg(bound.count() / 1000.0));
    // A timeout cuts the next bound from 5000 to 1000 ms; one refresh that ends in time restores
    // it.
    _lastWaitRanOut = !inTime;
    co_return inTime;
}

QCoro::Task<void> ControllerAiConfigSource::refreshAiConfig(bool force) {
    auto waiting = waitBounded(_controller.refreshAiConfig(force));
    co_await waiting;
}

QCoro::Task<void> ControllerAiConfigSource::refreshKeys() {
    auto waiting = waitBounded(_controller.refreshKeys());
    co_await waiting;
}

QCoro::Task<bool> ControllerAiConfigSource::ensureConfigured() {
    if (_controller.aiConfig()) co_return true;
    // Unforced: joins a fetch under way, and a new session has not fetched yet.
    auto waiting = waitBounded(_controller.refreshAiConfig(false));
    // True means the fetch ended in time, not that it brought a configuration.
    const bool inTime = co_await waiting;
    co_return inTime;
}

} // namespace vesk
