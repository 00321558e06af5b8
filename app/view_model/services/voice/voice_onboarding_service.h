#pragma once

#include "engine/change_notifier.h"
#include "engine/standard_codec.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class MethodChannel;
}
class SessionController;

// What the host's voice intro learnt (name, language) and the library's side of
// `voice_onboarding`: the intro's result, the spoken greeting it plays, and the language
// list it reads from the shared store. Created once at start-up, before the intro can ask.
class VoiceOnboardingService final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // Bounds of the greeting's two network steps.
    static constexpr int kCacheTimeoutMs = 4000;
    static constexpr int kGenerateTimeoutMs = 15000;
    static constexpr const char* kGreetingBucket = "voice-greetings";
    static constexpr const char* kGreetingFunction = "greet-tts";
    // Greeting files are "vesk_greeting_<ms>.wav" (or ".mp3") in the private temporary folder.
    static constexpr const char* kGreetingPrefix = "vesk_greeting_";

    // Installs the channel handler, publishes the languages, asks the host for the intro's
    // result (not awaited) and deletes the greeting files an earlier run left.
    explicit VoiceOnboardingService(SessionController* session, QObject* parent = nullptr);
    ~VoiceOnboardingService() override;

    // Whether the host's intro window is open; false without an answer.
    static QCoro::Task<bool> isIntroActive();
    // Fire and forget on `voice_onboarding`; errors are ignored.
    static void sendToHost(const char* method, engine::EncodableValue arguments = {});

    [[nodiscard]] const QString& name() const { return _name; }
    [[nodiscard]] const QString& language() const { return _language; }
    [[nodiscard]] bool done() const { return _done; }
    // The name up to its first space; empty without a name.
    [[nodiscard]] QString firstName() const;
    [[nodiscard]] bool hasName() const { return !_name.isEmpty(); }

    // Once per installation, for a signed-in user after a finished intro: the intro's language
    // becomes the preferred one and its name fills an empty profile name.
    QCoro::Task<void> applyToAccount();

    // The path of a greeting file for the name, or none (also on any failure, logged).
    static QCoro::Task<std::optional<QString>> greetingAudio(QString name);
    // "v1/<sha-256 of the name trimmed, blanks collapsed, lower-cased>.wav"
    [[nodiscard]] static QString greetingCachePath(const QString& name);
    // The language list as the store keeps it: [{"name", "code", "flag"}, …].
    [[nodiscard]] static QString languagesJson();
    // Writes the list under "available_languages" without waiting; a failed write leaves the
    // store as it was.
    static void publishLanguages();
    // Removes the greeting files in the private temporary folder; how many went.
    static int deleteOldGreetings();

private:
    void takeIntroResult(const engine::EncodableValue& result);
    void introCompleted(const engine::EncodableValue& result);
    QCoro::Task<void> askForIntroResult();
    static QCoro::Task<engine::MethodResult> handleHostCall(QPointer<VoiceOnboardingService> self,
                                                            engine::MethodCall call);
    // Writes the audio exclusively (0600); the path, or why not.
    static QString writeGreetingFile(const QByteArray& audio, QString& error);

    SessionController* _session;
    std::unique_ptr<engine::MethodChannel> _channel;
    QString _name;
    QString _language;
    bool _done = false;
    bool _applying = false;
};

} // namespace vesk
