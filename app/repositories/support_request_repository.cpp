/*
 * Collects facts about the machine, uploads screenshots and sends support requests to a backend
 * function. A caller uses objectPathFor to name a screenshot, uploads it under that path, lists
 * the path in the request's attachments and then calls send. send builds the JSON body once and
 * uses it for up to two attempts, with a session refresh between them. Errors come out as
 * exceptions, which failureMessage turns into text for the user.
 */
#include "app/repositories/support_request_repository.h"

#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"

#include "engine/log.h"
#include "engine/plugins/device_info.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <stdexcept>

#ifndef VESK_BUILD_NUMBER
// A build that defines this must make it a string literal, because buildNumber passes it to
// QStringLiteral.
#define VESK_BUILD_NUMBER ""
#endif

namespace vesk {
namespace {

using nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

// Goes by the lower-cased suffix alone and does not look at the bytes: "shot.PNG" gives image/png,
// while a name without a suffix falls through to the generic type.
QString contentTypeFor(const QString& objectPath) {
    const QString ext = QFileInfo(objectPath).suffix().toLower();
    if (ext == QLatin1String("png")) return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (ext == QLatin1String("bmp")) return QStringLiteral("image/bmp");
    return QStringLiteral("application/octet-stream");
}

// Empty dialog and request types are left out of the body, while an empty message is still sent as
// "".
ordered_json bodyOf(const SupportRequest& r) {
    ordered_json attachments = ordered_json::array();
    for (const auto& a : r.attachments) attachments.push_back(utf8(a));
    // The doubled braces make nlohmann build an object with one member; the later assignments add
    // to it in this order.
    ordered_json body{{"kind", utf8(r.kind)}};
    if (!r.dialogType.isEmpty()) body["dialog_type"] = utf8(r.dialogType);
    if (!r.requestType.isEmpty()) body["request_type"] = utf8(r.requestType);
    body["message"] = utf8(r.message);
    // A deletion request carries neither contact nor attachments. For any other kind both are
    // present, with attachments as [] when there are none.
    if (r.kind != QLatin1String("account_deletion")) {
        body["contact"] = utf8(r.contact);
        body["attachments"] = std::move(attachments);
    }
    body["context"] = {{"platform", utf8(r.context.platform)},
                       {"os_version", utf8(r.context.osVersion)},
                       {"device_model", utf8(r.context.deviceModel)},
                       {"app_version", utf8(r.context.appVersion)},
                       {"device_id", utf8(r.context.deviceId)}};
    return body;
}

// The body is taken by value, so each attempt consumes its own copy. The client is a plain pointer
// and must live until the call has finished.
QCoro::Task<QString> invokeOnce(SupabaseClient* client, ordered_json body) {
    auto call = client->functions().invoke(QString::fromLatin1(SupportRequestRepository::kFunction), std::move(body));
    const FunctionResponse response = co_await call;
    const ordered_json answer = response.json();
    // This error is not a FunctionException, so send does not retry it: the function did answer,
    // and a second call could send the request twice.
    if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string())
        throw std::runtime_error("The support request's answer holds no id");
    co_return QString::fromStdString(answer["id"].get<std::string>());
}

} // namespace

QString SupportContext::buildNumber() { return QStringLiteral(VESK_BUILD_NUMBER); }

// Version "1.4.0" with build "27" gives "1.4.0+27"; without a build number there is no trailing
// "+".
QString SupportContext::appVersionText() {
    const QString version = QCoreApplication::applicationVersion();
    const QString build = buildNumber();
    return build.isEmpty() ? version : version + QLatin1Char('+') + build;
}

SupportContext SupportContext::gather(engine::DeviceInfo* device) {
    SupportContext c;
    // Set ahead of the try block, so the version is kept even if the device cannot be read.
    c.appVersion = appVersionText();
    try {
        // Thrown inside the try on purpose of control flow: a missing device and a failing
        // describe end in the same handler, which sets the four device fields.
        if (device == nullptr) throw std::runtime_error("no device information on this host");
        const engine::DeviceDescription d = device->describe();
        c.platform = QString::fromLatin1(kPlatform);
        c.osVersion = d.osVersion;
        c.deviceModel = d.model.isEmpty() ? QString::fromLatin1(kUnknown) : d.model;
        c.deviceId = d.deviceId.isEmpty() ? QString::fromLatin1(kUnknown) : d.deviceId;
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("Error gathering device info: ") + QString::fromUtf8(e.what()));
        c.platform = QString::fromLatin1(kFallbackPlatform);
        c.osVersion = QSysInfo::prettyProductName();
        c.deviceModel = QString::fromLatin1(kUnknown);
        c.deviceId = QString::fromLatin1(kUnknown);
    }
    return c;
}

SupportRequestRepository::SupportRequestRepository(QString logName, ClientAccessor client)
    : _logName(std::move(logName)), _client(std::move(client)) {}

QString SupportRequestRepository::objectPathFor(const QString& filePath) {
    // Only "/" separates folders here, and just the last part is kept, so local directory names do
    // not reach the bucket.
    QString name = filePath.section(QLatin1Char('/'), -1);
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '_' || u == '-';
        // "My shot.png" becomes "My_shot.png". The loop sees UTF-16 units, so an emoji outside the
        // basic plane turns into two underscores.
        if (!safe) c = QLatin1Char('_');
    }
    // A random name: the bucket is public, so its addresses must not be guessable, and two
    // screenshots of the same name never meet.
    return QStringLiteral("feedback_images/") + QUuid::createUuid().toString(QUuid::WithoutBraces)
           + QLatin1Char('_') + name;
}

QString SupportRequestRepository::failureMessage(const std::exception& error) {
    // Other exceptions, such as the missing id in invokeOnce, show their own text.
    if (dynamic_cast<const FunctionException*>(&error)) return QStringLiteral("Failed to send request.");
    return QString::fromUtf8(error.what());
}

// Tells whether a session is held, not whether the backend still accepts its token; send deals
// with a 401.
bool SupportRequestRepository::hasSession() const { return _client().auth().currentSession().has_value(); }

QCoro::Task<void> SupportRequestRepository::uploadScreenshot(QString objectPath, QByteArray bytes) const {
    SupabaseClient& client = _client();
    auto upload = client.storage().from(QString::fromLatin1(kBucket)).upload(objectPath, std::move(bytes),
                                                                             contentTypeFor(objectPath), false);
    co_await upload;
}

// One client pointer serves both attempts and the refresh, so it must stay valid until the task
// ends.
QCoro::Task<SentSupportRequest> SupportRequestRepository::send(SupportRequest request) const {
    SupabaseClient* client = &_client();
    const ordered_json body = bodyOf(request);
    const QString logName = _logName;
    // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
    // refresh happens after it.
    bool unauthorized = false;
    try {
        auto first = invokeOnce(client, body);
        const QString id = co_await first;
        co_return SentSupportRequest{id, false};
    } catch (const FunctionException& e) {
        // An expired or revoked token: one refresh, one more attempt.
        if (e.statusCode() != 401 || !client->auth().currentSession()) throw;
        unauthorized = true;
    }
    if (unauthorized) {
        engine::logLine(logName + QStringLiteral(": Unauthorized. Refreshing the session and retrying..."));
        auto refresh = client->auth().refreshSession();
        // If the refresh itself throws, that error reaches the caller and no second attempt is
        // made.
        co_await refresh;
    }
    // Outside the try block, so a second 401 is passed on and cannot start another round.
    auto second = invokeOnce(client, body);
    const QString id = co_await second;
    co_return SentSupportRequest{id, true};
}

} // namespace vesk
