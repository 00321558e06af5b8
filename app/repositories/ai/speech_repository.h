#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AiConfigSource;
class AiProvider;
class HttpTransport;

struct SpeechRepositoryOptions {
    // The whole answer must have arrived by then.
    std::chrono::milliseconds requestTimeout{120'000};
    // Spends a rate-limit wait; the scheduler's delay when unset.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
};

// Turns one audio file into text through the routing configuration's speech-to-text chain:
// one request per provider, one more after an authentication refusal or a rate limit, the
// next provider after any other failure. Keeps no state between calls.
class SpeechRepository {
public:
    // 25 MiB; a larger file stops the whole chain.
    static constexpr qint64 kUploadLimitBytes = 26'214'400;

    using Options = SpeechRepositoryOptions;

    // Over ConfigController::instance().
    SpeechRepository();
    explicit SpeechRepository(AiConfigSource& config, Options options = {});
    ~SpeechRepository();
    SpeechRepository(const SpeechRepository&) = delete;
    SpeechRepository& operator=(const SpeechRepository&) = delete;

    // The transcript as the provider gave it, never blank. Throws when the chain is empty,
    // at once for a file over the limit, and otherwise the first provider's error once every
    // provider failed (AiAccessBlockedException when that provider refused access).
    QCoro::Task<QString> transcribe(QString audioPath);

private:
    QCoro::Task<QString> attempt(AiProvider provider, QString audioPath);
    // False when the provider asked for too long a wait; nothing was waited then.
    QCoro::Task<bool> rateLimitWait(QByteArray body);

    AiConfigSource& _config;
    Options _options;
    std::unique_ptr<HttpTransport> _transport;
};

} // namespace vesk
