/*
 * Carries the result of the host's voice intro into the application and supplies the host with
 * spoken greetings and the language list. The constructor clears old greeting files, registers the
 * channel handler, publishes the languages and asks for a result that may already exist; a later
 * result arrives through the handler. Both ways end in takeIntroResult(), and applyToAccount()
 * later writes the language and name to the signed-in account once. Greetings come from a public
 * cache or, failing that, from a backend function, and are handed over as the path of a private
 * temporary file. Host calls and coroutines track the service by QPointer, since it may be
 * destroyed while they wait.
 */
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"
#include "app/utils/local_storage.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"
#include "contract/channels.h"
#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "private_files/private_temp_dir.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace vesk {

namespace channel = contract::voice_onboarding;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

constexpr engine::LogArea voiceOnboardingServiceLog{"VoiceOnboarding", engine::LogArea::Form::Bracketed};

// A missing key and a text of spaces both give an empty string, so callers need only one test for
// "not given".
QString trimmedText(const EncodableValue& args, const char* key) {
    return QString::fromStdString(engine::stringArg(args, key).value_or(std::string())).trimmed();
}

} // namespace

VoiceOnboardingService::VoiceOnboardingService(SessionController* session, QObject* parent)
    : engine::ChangeNotifier(parent), _session(session) {
    // Done before the handler is registered, so no greeting made for this service can be among the
    // files removed.
    deleteOldGreetings();
    if (engine::BinaryMessenger* messenger = NativeService::messenger()) {
        _channel = std::make_unique<engine::MethodChannel>(*messenger, QString::fromLatin1(channel::kChannel));
        // The handler gets a QPointer because a greeting can take long enough for the service to
        // be destroyed before the answer is ready.
        QPointer<VoiceOnboardingService> self(this);
        _channel->setAsyncMethodCallHandler(
            [self](engine::MethodCall call) { return handleHostCall(self, std::move(call)); });
    }
    publishLanguages();
    engine::fireAndForget(askForIntroResult(), "VoiceOnboardingService: the intro result");
}

VoiceOnboardingService::~VoiceOnboardingService() {
    // `_channel` is null when there was no messenger at construction, and then no handler was
    // registered.
    if (_channel) _channel->removeMethodCallHandler();
}

QCoro::Task<bool> VoiceOnboardingService::isIntroActive() {
    return NativeService::boolFromHost(channel::kChannel, channel::kIsIntroActive);
}

void VoiceOnboardingService::sendToHost(const char* method, EncodableValue arguments) {
    // Without a host the message is dropped silently, so callers such as the voice guide need no
    // test of their own.
    if (NativeService::messenger() == nullptr) return;
    engine::MethodChannel(*NativeService::messenger(), QString::fromLatin1(channel::kChannel))
        .invokeWithoutReply(method, std::move(arguments));
}

QCoro::Task<void> VoiceOnboardingService::askForIntroResult() {
    if (NativeService::messenger() == nullptr) co_return;
    QPointer<VoiceOnboardingService> self(this);
    // A local channel in the coroutine frame, not the member, carries the call: it stays valid if
    // the service is destroyed before the reply.
    const engine::MethodChannel intro(*NativeService::messenger(), QString::fromLatin1(channel::kChannel));
    auto call = intro.invoke(channel::kGetIntroResult);
    const MethodResult r = co_await call;
    // An error or an empty answer leaves what is known.
    if (self && r.ok() && r.value.getIf<EncodableMap>()) self->takeIntroResult(r.value);
}

// The service may be gone by the time an answer is ready.
QCoro::Task<MethodResult> VoiceOnboardingService::handleHostCall(QPointer<VoiceOnboardingService> self,
                                                                 engine::MethodCall call) {
    if (call.method == channel::kIntroCompleted) {
        // The host gets a success answer even when the service is gone; the result is then
        // dropped.
        if (self) self->introCompleted(call.arguments);
        co_return MethodResult::success();
    }
    if (call.method == channel::kGreetingAudio) {
        // Producing a greeting uses no member, so it runs to its end without the service.
        auto producing = greetingAudio(QString::fromStdString(engine::stringArg(call.arguments, "name").value_or("")));
        const std::optional<QString> path = co_await producing;
        // A null value tells the host that there is no greeting; the reason is only logged.
        co_return MethodResult::success(path ? EncodableValue(*path) : EncodableValue());
    }
    co_return MethodResult::notImplemented();
}

void VoiceOnboardingService::introCompleted(const EncodableValue& result) {
    // The result is taken first, because the event below reads the trimmed name and language from
    // the members.
    takeIntroResult(result);
    // The event tells only whether a name was given, never the name itself.
    const nlohmann::ordered_json properties = {{"skipped", engine::boolArg(result, "skipped").value_or(false)},
                                               {"gave_name", !_name.isEmpty()},
                                               {"language", _language.isEmpty() ? "none" : _language.toStdString()}};
    engine::fireAndForget(PosthogService::track(QStringLiteral("voice_intro_completed"), properties),
                          "VoiceOnboardingService: voice_intro_completed");
}

void VoiceOnboardingService::takeIntroResult(const EncodableValue& result) {
    // The three fields are replaced together: a key missing from the result resets its field to
    // false or empty instead of keeping the old value.
    _done = engine::boolArg(result, "done").value_or(false);
    _name = trimmedText(result, "name");
    _language = trimmedText(result, "language");
    notifyListeners();
}

QString VoiceOnboardingService::firstName() const {
    // The name is already trimmed, so a space can only stand between words: "Anna Maria" gives
    // "Anna", and a single word is returned whole.
    const qsizetype space = _name.indexOf(QLatin1Char(' '));
    return space < 0 ? _name : _name.left(space);
}

QCoro::Task<void> VoiceOnboardingService::applyToAccount() {
    // Nothing is stored on these early returns, so a call after the intro has finished or the user
    // has signed in can still apply the result.
    if (_applying || !_done || _session == nullptr) co_return;
    if (_session->user().uid.value_or(QString()).isEmpty()) co_return;
    QPointer<VoiceOnboardingService> self(this);
    QPointer<SessionController> session(_session);
    // Copies, because a new intro result could replace the members during the awaits below.
    const QString language = _language;
    const QString name = _name;
    // Two screens asking at once still apply it once.
    _applying = true;
    struct Done {
        QPointer<VoiceOnboardingService> service;
        // Runs on each way out, including an exception from an update, so the flag cannot stay set
        // and block later calls; the QPointer covers a service destroyed meanwhile.
        ~Done() {
            if (service) service->_applying = false;
        }
    } done{self};

    const LocalStorage storage;
    auto read = storage.readValue(QString::fromLatin1(StorageKeys::introApplied));
    const std::optional<QString> applied = co_await read;
    // The stored mark outlives the run, so a result that the host reports again at the next start
    // is not applied twice.
    if (LocalStorage::isTrue(applied) || !session) co_return;
    if (!language.isEmpty()) {
        auto update = session->updateLanguage(language);
        co_await update;
    }
    // Tested again because the controller may have been destroyed during the language update.
    if (!session) co_return;
    // A name the account already has is kept; the spoken one only fills an empty field.
    if (!name.isEmpty() && session->user().name.value_or(QString()).trimmed().isEmpty()) {
        auto update = session->updateName(name);
        co_await update;
    }
    // Written last: if an update throws, the mark stays unset and a later call tries again. A
    // result without language and name is marked as applied too.
    auto write = storage.setValue(QString::fromLatin1(StorageKeys::introApplied), QStringLiteral("true"));
    (void)co_await write;
}

// Case and spacing are levelled before hashing, so " Anna  Maria " and "anna maria" share one
// cached file. The hash also keeps the name out of the path and gives it a fixed length of 64 hex
// digits. The path has to match the one under which the cache is filled, or each lookup misses.
QString VoiceOnboardingService::greetingCachePath(const QString& name) {
    const QByteArray key = name.simplified().toLower().toUtf8();
    return QStringLiteral("v1/")
           + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())
           + QStringLiteral(".wav");
}

QCoro::Task<std::optional<QString>> VoiceOnboardingService::greetingAudio(QString name) {
    // A name of nothing but spaces ends here, before any request is made.
    if (name.simplified().isEmpty()) co_return std::nullopt;
    try {
        // Throws when the backend has not been initialised; the outer handler turns that into "no
        // greeting" like other failures.
        SupabaseClient& client = SupabaseService::instance().client();
        QByteArray audio;
        QString source;
        // The inner try keeps a cache miss from ending the whole attempt: its errors are
        // swallowed, while those of the function call below reach the outer handlers.
        try {
            auto download = client.storage()
                                .from(QString::fromLatin1(kGreetingBucket))
                                .downloadPublic(greetingCachePath(name), std::chrono::milliseconds(kCacheTimeoutMs));
            audio = co_await download;
            source = QStringLiteral("cache");
        } catch (const std::exception&) {
            // Not cached yet (or the cache is out of reach): the function speaks it.
            audio.clear();
        }
        // An empty download counts as a miss as well. The name is sent as received, without the
        // levelling used for the cache path.
        if (audio.isEmpty()) {
            nlohmann::ordered_json body = {{"name", name.toStdString()}};
            auto invoke = client.functions().invoke(QString::fromLatin1(kGreetingFunction), std::move(body),
                                                    std::chrono::milliseconds(kGenerateTimeoutMs));
            const FunctionResponse response = co_await invoke;
            // A 200 answer with an empty body is a failure too; otherwise an empty file would be
            // handed to the host.
            if (response.status != 200 || response.data.isEmpty())
                throw std::runtime_error("the greeting function answered no audio");
            audio = response.data;
            source = QStringLiteral("generated");
        }
        QString error;
        const QString path = writeGreetingFile(audio, error);
        if (path.isEmpty()) throw std::runtime_error(error.toStdString());
        // The size is shown in units of 1024 bytes with one decimal, so 1536 bytes read as 1.5 KB.
        voiceOnboardingServiceLog(QStringLiteral("Greeting for %1 from %2 (%3 KB)")
                                      .arg(name, source, QString::number(double(audio.size()) / 1024.0, 'f', 1)));
        co_return path;
    } catch (const BackendException& e) {
        // A backend error without a text is logged by its status code, so the line always has a
        // reason.
        const QString why = e.message().isEmpty() ? QStringLiteral("status %1").arg(e.statusCode()) : e.message();
        voiceOnboardingServiceLog(QStringLiteral("greeting unavailable: ") + why);
        co_return std::nullopt;
    } catch (const std::exception& e) {
        voiceOnboardingServiceLog(QStringLiteral("greeting unavailable: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QString VoiceOnboardingService::writeGreetingFile(const QByteArray& audio, QString& error) {
    // The format is judged by the leading bytes, not by where the audio came from; anything that
    // is not RIFF is named ".mp3".
    const bool wav = audio.size() >= 5 && audio.startsWith("RIFF");
    const QString extension = wav ? QStringLiteral(".wav") : QStringLiteral(".mp3");
    const QString folder = private_files::PrivateTempDir::path();
    const qint64 now = engine::Scheduler::instance().wallClockMs();
    // Two greetings within one millisecond take the next free number.
    for (qint64 ms = now; ms < now + 16; ++ms) {
        // The number only makes the name unique. With a clock value of 1000 the names tried run
        // from 1000 to 1015.
        const QString name = QString::fromLatin1(kGreetingPrefix) + QString::number(ms) + extension;
        private_files::ExclusiveFile file = private_files::createExclusiveFile(folder, name);
        // Only a taken name leads to another try; other errors, such as an unusable folder, would
        // repeat and end the loop at once.
        if (file.error == private_files::ExclusiveFileError::Exists) continue;
        if (!file.ok()) {
            error = QStringLiteral("cannot create the greeting file in the private temporary folder");
            return {};
        }
        QString path = folder + QLatin1Char('/') + name;
        // Flushing is part of the test because buffered data may fail to reach the disk only then;
        // the file is closed before its path goes to the host.
        const bool written = file.file->write(audio) == audio.size() && file.file->flush();
        file.file->close();
        if (written) return path;
        // A partly written file is removed, so no broken audio stays behind under a valid name.
        QFile::remove(path);
        error = QStringLiteral("cannot write the greeting file");
        return {};
    }
    // Reached when all 16 names were taken.
    error = QStringLiteral("no free greeting file name");
    return {};
}

int VoiceOnboardingService::deleteOldGreetings() {
    const QString folder = private_files::PrivateTempDir::path();
    // An empty path would make QDir look at the current directory, so the clean-up stops here.
    if (folder.isEmpty()) return 0;
    // Stricter than the wildcard below: "vesk_greeting_12.wav" is deleted,
    // "vesk_greeting_12.wav.bak" is not. It has to follow the names that writeGreetingFile()
    // builds.
    static const QRegularExpression pattern(QStringLiteral("^vesk_greeting_[0-9]+\\.(wav|mp3)$"));
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList({QStringLiteral("vesk_greeting_*")}, QDir::Files | QDir::System | QDir::Hidden)) {
        if (!pattern.match(entry.fileName()).hasMatch()) continue;
        // A file that cannot be removed is skipped and not counted; the next start tries it again.
        if (QFile::remove(entry.filePath())) ++removed;
    }
    return removed;
}

void VoiceOnboardingService::publishLanguages() {
    engine::fireAndForget(
        [](QString json) -> QCoro::Task<void> {
            // The text is a parameter of the lambda, so it stays in the coroutine frame after the
            // lambda object is gone.
            auto write = NativeService::setStorageValue(QString::fromLatin1(StorageKeys::availableLanguages), json);
            (void)co_await write;
        }(languagesJson()),
        "VoiceOnboardingService: publishing the languages");
}

QString VoiceOnboardingService::languagesJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The order of the contract's list is kept, and the ordered JSON type keeps name, code and
    // flag in this order within each entry.
    for (const contract::VoiceLanguage& l : contract::voiceLanguages())
        list.push_back({{"name", l.name}, {"code", l.code}, {"flag", l.flag}});
    return QString::fromStdString(list.dump());
}

} // namespace vesk
