/*
 * Runs the dictation tests against a backend whose AI services are doubles. It writes a routing
 * document and a key file into a temporary folder and passes both paths to the backend as
 * arguments, so the files have to exist before the launch.
 */
#include "app/auth/auth_test_harness.h"
#include "root_provider.h"
#include "support/ai_provider/static_ai_config.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A write that fails returns -1, hence the comparison with 0. The file is closed, and so flushed,
// when it leaves scope.
bool writeJson(const QString& path, const nlohmann::ordered_json& json) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromStdString(json.dump())) >= 0;
}

} // namespace

// A widget application: the clipboard that a retry from the history fills, and the root view.
// The backend's AI configuration names the process's provider double.
int main(int argc, char** argv) {
    using namespace vesk::test;
    QTemporaryDir folder;
    const QString routing = folder.filePath(QStringLiteral("ai-routing.json"));
    const QString keys = folder.filePath(QStringLiteral("ai-keys.json"));
    AiProviderDouble& ai = rootProvider();
    // The key names must match between the provider entries and the key file. A failed write ends
    // the process with 1 before any test runs.
    if (!folder.isValid()
        || !writeJson(routing, routingDocument({providerEntry("stt", "transcription", ai.baseUrl("stt"), "whisper",
                                                              "stt_api_key"),
                                                providerEntry("llm", "formatting", ai.baseUrl("llm"), "chat",
                                                              "llm_api_key")},
                                               {{"default_transcription_provider_id", "stt"},
                                                {"default_formatting_provider_id", "llm"}}))
        || !writeJson(keys, {{"stt_api_key", "key-stt"}, {"llm_api_key", "key-llm"}}))
        return 1;
    return runAgainstBackend<QApplication>(
        argc, argv, {"--ai-routing", routing.toStdString(), "--ai-keys-file", keys.toStdString()});
}
