/*
 * Helpers for requests that try a chain of providers in order. They build the bounded request,
 * shorten an answer for messages, and describe or report a move along the chain. Chain positions
 * are zero-based throughout.
 */
#include "app/repositories/ai/ai_client_support.h"

#include "app/models/ai/ai_provider.h"
#include "app/remote/http_transport.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

namespace vesk::ai_client {

// Sets separate size bounds for a normal answer and an error answer, so a huge error page cannot
// use the larger allowance.
HttpRequest providerPost(const std::string& url, const QString& key, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QString::fromStdString(url));
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}};
    request.timeout = timeout;
    request.maxBodyBytes = kMaxAnswerBytes;
    request.maxErrorBodyBytes = kMaxErrorBodyBytes;
    return request;
}

QString bodyExcerpt(const HttpResponse& response) {
    QString text = QString::fromUtf8(response.body);
    // A truncated answer gets the ellipsis even when its text is short, since more had followed.
    if (text.size() <= kBodyExcerptChars && !response.truncated) return text;
    qsizetype cut = std::min(text.size(), kBodyExcerptChars);
    // Keeps a surrogate pair whole: if the 300th UTF-16 unit is the first half of an emoji, the
    // cut moves back to 299 and drops that half.
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("…");
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

void track(const char* event, nlohmann::ordered_json properties) {
    // The name is copied into a QString and a std::string here, so the detached task does not
    // depend on the caller's pointer.
    engine::fireAndForget(PosthogService::track(QString::fromLatin1(event), std::move(properties)),
                          std::string("Analytics event ") + event);
}

// For three providers, index 1 names the third and index 2 gives "chain exhausted". Adding to the
// index instead of subtracting from the size keeps an empty chain from wrapping around.
QString nextInChain(const std::vector<AiProvider>& chain, std::size_t index) {
    if (index + 1 >= chain.size()) return QStringLiteral("chain exhausted");
    return QStringLiteral("trying ") + QString::fromStdString(chain[index + 1].id());
}

std::string chainIds(const std::vector<AiProvider>& chain) {
    std::string ids;
    for (const auto& p : chain) ids += (ids.empty() ? "" : ",") + p.id();
    return ids;
}

// Needs an index of at least 1, as it reads the entry before it. A chain_position of 1 means the
// second provider answered.
void trackFailover(const char* event, const std::vector<AiProvider>& chain, std::size_t index) {
    track(event, Json{{"succeeded_provider_id", chain[index].id()},
                      {"failed_provider_id", chain[index - 1].id()},
                      {"chain_position", index}});
}

} // namespace vesk::ai_client
