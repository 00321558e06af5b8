/*
 * Uploads an audio file to the speech providers in chain order until one gives text. transcribe()
 * walks the chain and keeps the first error; attempt() deals with one provider, from key lookup to
 * checking the answer, and may repeat its request once; rateLimitWait() decides whether the pause
 * a provider asks for is worth waiting. Exceptions steer the flow: an ordinary one leads to the
 * next provider, while UnretryableTranscriptionError ends the chain.
 */
#include "app/repositories/ai/speech_repository.h"

#include "app/models/ai/ai_access_blocked_exception.h"
#include "app/models/ai/ai_provider.h"
#include "app/models/ai/ai_routing_config.h"
#include "app/remote/http_transport.h"
#include "app/repositories/ai/ai_client_support.h"
#include "app/repositories/ai/ai_config_source.h"

#include "engine/scheduler.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace vesk {

namespace {

using namespace ai_client;

constexpr const char* kSpeechEndpoint = "whisper";
// Both thrown and searched for: the catch in attempt() recognises by this text the failures that
// were already tracked, so thrower and catch must share the constant.
constexpr const char* kStatusErrorMarker = "Transcription API Error:";

// A file the chain must not try elsewhere: every provider would refuse it the same way.
class UnretryableTranscriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString id(const AiProvider& provider) { return QString::fromStdString(provider.id()); }

} // namespace

SpeechRepository::SpeechRepository() : SpeechRepository(AiConfigSource::controller()) {}

SpeechRepository::SpeechRepository(AiConfigSource& config, Options options)
    : _config(config), _options(std::move(options)), _transport(std::make_unique<HttpTransport>()) {}

SpeechRepository::~SpeechRepository() = default;

QCoro::Task<QString> SpeechRepository::transcribe(QString audioPath) {
    auto configured = _config.ensureConfigured();
    // Without the session's providers the compiled default would only send the audio elsewhere.
    if (!co_await configured) throw failure(QStringLiteral("The AI configuration did not arrive in time."));
    // A copy, so a configuration refresh inside attempt() can bring new keys but does not change
    // which providers this run tries.
    std::vector<AiProvider> chain = _config.aiConfig().transcriptionChain();
    // Stands in only when the configuration did arrive but names no transcription provider.
    if (chain.empty()) chain = AiRoutingConfig::compiledDefault().transcriptionChain();
    if (chain.empty()) throw failure(QStringLiteral("No transcription provider is configured."));

    std::exception_ptr firstError;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const AiProvider& provider = chain[i];
        try {
            auto attempting = attempt(provider, audioPath);
            QString text = co_await attempting;
            if (i > 0) trackFailover("transcription_provider_failover", chain, i);
            co_return text;
        } catch (const UnretryableTranscriptionError&) {
            // This handler has to stand before the one for std::exception, a base of the type;
            // otherwise an oversized file would be offered to every provider.
            throw;
        } catch (const std::exception& e) {
            log(QStringLiteral("Speech: %1 failed (%2) — %3").arg(id(provider), errorText(e), nextInChain(chain, i)));
            // Only the first failure is kept for the caller; later ones are just logged.
            if (!firstError) firstError = std::current_exception();
        }
    }
    track("transcription_chain_exhausted", Json{{"providers_tried", chainIds(chain)}});
    // Never null here: the chain is not empty, and a pass that neither returned nor threw has
    // stored an error.
    std::rethrow_exception(firstError);
}

QCoro::Task<QString> SpeechRepository::attempt(AiProvider provider, QString audioPath) {
    const QString providerId = id(provider);
    // Runs at most twice, since each continue below requires retryLeft and the loop step clears
    // it. Auth refusals and rate limits share that one repeat: a 401 followed by a 429 fails
    // without a wait.
    for (bool retryLeft = true;; retryLeft = false) {
        // Stands outside the try below, so an oversized file is tracked once as
        // groq_upload_too_large and not again as an API error. A missing file passes here and is
        // refused before the upload.
        if (const QFileInfo info(audioPath); info.exists()) {
            const qint64 size = info.size();
            // A file of exactly the limit is still sent. For the message, 31457280 bytes become
            // "30.0" MB.
            if (size > kUploadLimitBytes) {
                track("groq_upload_too_large",
                      Json{{"bytes", size}, {"limit_bytes", kUploadLimitBytes}, {"provider_id", provider.id()}});
                const QString megabytes = QString::number(double(size) / 1024 / 1024, 'f', 1);
                throw UnretryableTranscriptionError(
                    str(QStringLiteral("This recording is too long to transcribe in one piece (%1 MB, limit 25 MB). "
                                       "It was most likely left recording by accident.")
                            .arg(megabytes)));
            }
            log(QStringLiteral("Speech: Starting transcription for %1 (%2 KB) via %3")
                    .arg(audioPath, QString::number(double(size) / 1024, 'f', 0), providerId));
        }

        std::optional<QString> key = _config.keyForProvider(provider);
        // A missing key is synced before any request goes out and does not use up retryLeft, so
        // the repeat after a refusal is still available.
        if (!key || key->isEmpty()) {
            log(QStringLiteral("Speech: No key for %1. Syncing from cloud...").arg(providerId));
            auto refreshConfig = _config.refreshAiConfig(true);
            co_await refreshConfig;
            auto refreshKeys = _config.refreshKeys();
            co_await refreshKeys;
            key = _config.keyForProvider(provider);
            // Thrown outside the try as well: transcribe() logs it and goes on, but no API error
            // is tracked.
            if (!key || key->isEmpty())
                throw failure(QStringLiteral("API key is unavailable. Please restart the app or re-login."));
        }

        try {
            // Catches a file that was missing from the start and one that vanished during a key
            // sync or before the repeat.
            if (!QFileInfo::exists(audioPath)) throw failure(QStringLiteral("Audio file not found at ") + audioPath);

            // Built anew on each pass, because the form is moved into the request.
            MultipartForm form;
            form.fields.push_back({"model", QByteArray::fromStdString(provider.model())});
            for (const auto& [name, value] : provider.transcriptionFields())
                form.fields.push_back({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
            MultipartForm::File file;
            file.name = "file";
            file.fileName = QFileInfo(audioPath).fileName();
            file.path = audioPath;
            form.files.push_back(std::move(file));

            HttpRequest request = providerPost(provider.transcriptionUrl(), *key, _options.requestTimeout);
            request.form = std::move(form);
            auto sending = _transport->send(std::move(request));
            const HttpResponse response = co_await sending;
            const int status = response.status;

            // The next pass looks the key up again and so picks up what refreshKeys() brought; the
            // provider stays the copy this coroutine was given.
            if ((status == 401 || status == 403) && retryLeft) {
                log(QStringLiteral("Speech: Auth error %1. Refreshing config and retrying...").arg(status));
                auto refreshConfig = _config.refreshAiConfig(true);
                co_await refreshConfig;
                auto refreshKeys = _config.refreshKeys();
                co_await refreshKeys;
                continue;
            }
            // Reached only when the repeat is spent. A 401 at that point falls through to the
            // general status failure below.
            if (status == 403) {
                track("groq_api_error", Json{{"endpoint", kSpeechEndpoint},
                                             {"status_code", 403},
                                             {"error_type", "access_blocked"},
                                             {"provider_id", provider.id()}});
                throw AiAccessBlockedException(kSpeechEndpoint);
            }
            if (status == 429 && retryLeft) {
                // When the wait is refused, the 429 falls through to the status failure, just as
                // it does on the second pass.
                auto waiting = rateLimitWait(response.body);
                const bool waited = co_await waiting;
                if (waited) continue;
            }
            if (!response.ok()) {
                const QString body = bodyExcerpt(response);
                track("groq_api_error", Json{{"endpoint", kSpeechEndpoint},
                                             {"status_code", status},
                                             {"response", str(body)},
                                             {"provider_id", provider.id()}});
                throw failure(QStringLiteral("%1 status %2, body: %3")
                                  .arg(QLatin1String(kStatusErrorMarker), QString::number(status), body));
            }

            // A cut answer cannot be whole JSON; it is refused like any other broken answer.
            const Json answer =
                response.truncated ? Json(nullptr) : Json::parse(response.body.toStdString(), nullptr, false);
            if (answer.is_discarded() || response.truncated)
                throw failure(QStringLiteral("Transcription answer is not valid JSON"));
            QString text;
            // A missing "text", or one that is no string, leaves the text empty and is refused
            // below like a blank transcript.
            if (answer.is_object()) {
                if (const auto it = answer.find("text"); it != answer.end() && it->is_string())
                    text = QString::fromStdString(it->get<std::string>());
            }
            log(QStringLiteral("Speech: Transcription finished, text length: %1").arg(text.size()));
            // Only the test trims; the text is returned with whatever whitespace the provider put
            // around it.
            if (text.trimmed().isEmpty()) throw failure(QStringLiteral("Transcription returned an empty transcript"));
            co_return text;
        } catch (const std::exception& e) {
            const QString message = errorText(e);
            // Status failures were tracked with code and body where they were thrown; this covers
            // the others, such as a missing file or an empty transcript.
            if (!message.contains(QLatin1String(kStatusErrorMarker)))
                track("groq_api_error",
                      Json{{"endpoint", kSpeechEndpoint}, {"error", str(message)}, {"provider_id", provider.id()}});
            throw;
        }
    }
}

QCoro::Task<bool> SpeechRepository::rateLimitWait(QByteArray body) {
    static const QRegularExpression pattern(QStringLiteral("try again in ([0-9.]+)s"));
    double seconds = 3;
    if (const auto match = pattern.match(QString::fromUtf8(body)); match.hasMatch()) {
        bool ok = false;
        const double asked = match.captured(1).toDouble(&ok);
        if (ok) seconds = asked;
    }
    // Tested on the time asked for, before the clamp: 31 gives up, while 20 goes on and is cut to
    // 6.
    if (seconds > 30) {
        log(QStringLiteral("Speech: Rate limit asks for %1s — too long to wait, failing through.")
                .arg(QString::number(seconds, 'f', 0)));
        co_return false;
    }
    seconds = std::clamp(seconds, 1.0, 6.0);
    log(QStringLiteral("Speech: Rate limited (429) — retrying in %1s").arg(QString::number(seconds, 'f', 1)));
    // The extra 250 ms come after the clamp: 2.5 s waits 2750 ms, and the wait stays between 1250
    // and 6250 ms.
    const std::chrono::milliseconds duration{std::llround(seconds * 1000) + 250};
    auto waiting = _options.wait ? _options.wait(duration) : engine::delay(duration);
    co_await waiting;
    co_return true;
}

} // namespace vesk
