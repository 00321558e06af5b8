#include "app/repositories/ai/ai_client_support.h"

#include "app/remote/http_transport.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

namespace vesk::ai_client {

QString bodyExcerpt(const HttpResponse& response) {
    QString text = QString::fromUtf8(response.body);
    if (text.size() <= kBodyExcerptChars && !response.truncated) return text;
    qsizetype cut = std::min(text.size(), kBodyExcerptChars);
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("…");
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

void track(const char* event, nlohmann::ordered_json properties) {
    engine::fireAndForget(PosthogService::track(QString::fromLatin1(event), std::move(properties)),
                          std::string("Analytics event ") + event);
}

void log(const QString& line) { engine::logLine(line); }

} // namespace vesk::ai_client
