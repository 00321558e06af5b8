#pragma once

// The provider the test backend's AI configuration names, so the root view's own controllers
// (which read their chains from the backend) reach a double of the test's. One per process:
// the backend reads its routing document once, at start.
#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"
#include "support/mains/main_setup.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace vesk::test {

inline AiProviderDouble& rootProvider() {
    static AiProviderDouble provider;
    return provider;
}

// For the binary's backend main: the service's AI configuration names the root provider.
inline void useRootProvider(BackendLaunch& launch) {
    static QTemporaryDir folder;
    const auto writeJson = [](const QString& path, const nlohmann::ordered_json& json) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromStdString(json.dump())) >= 0;
    };
    const QString routing = folder.filePath(QStringLiteral("ai-routing.json"));
    const QString keys = folder.filePath(QStringLiteral("ai-keys.json"));
    AiProviderDouble& ai = rootProvider();
    const bool written =
        folder.isValid()
        && writeJson(routing, routingDocument({providerEntry("stt", "transcription", ai.baseUrl("stt"), "whisper",
                                                             "stt_api_key"),
                                               providerEntry("llm", "formatting", ai.baseUrl("llm"), "chat",
                                                             "llm_api_key")},
                                              {{"default_transcription_provider_id", "stt"},
                                               {"default_formatting_provider_id", "llm"}}))
        && writeJson(keys, {{"stt_api_key", "key-stt"}, {"llm_api_key", "key-llm"}});
    if (!written) std::abort();
    launch.args.insert(launch.args.end(), {"--ai-routing", routing.toStdString(), "--ai-keys-file", keys.toStdString()});
}

} // namespace vesk::test
