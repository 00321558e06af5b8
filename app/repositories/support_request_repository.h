#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;

namespace engine {
class DeviceInfo;
}

// What a support request says about the machine and the application.
struct SupportContext {
    QString platform;
    QString osVersion;
    QString deviceModel;
    QString appVersion;
    QString deviceId;

    static constexpr const char* kPlatform = "Linux";
    // Said when the device cannot be described.
    static constexpr const char* kFallbackPlatform = "linux";
    static constexpr const char* kUnknown = "Unknown";

    // From the host's device information (null: none), with the application's version and build
    // number; when it cannot be read the reason is logged "Error gathering device info: …" and the
    // model and id are "Unknown".
    [[nodiscard]] static SupportContext gather(engine::DeviceInfo* device);
    // The application's version, "+" and the build number when the build has one.
    [[nodiscard]] static QString appVersionText();
    // The build's number (VESK_BUILD_NUMBER), empty when it has none.
    [[nodiscard]] static QString buildNumber();
};

// One help or account-deletion request as the backend's function takes it.
struct SupportRequest {
    QString kind; // "help" or "account_deletion"
    QString dialogType;
    QString requestType;
    QString message;
    QString contact;
    QStringList attachments; // object paths in the feedback bucket
    SupportContext context;
};

// The mail's id, and whether it took the second attempt after a session refresh.
struct SentSupportRequest {
    QString id;
    bool afterRetry = false;
};

// Screenshots into the backend's feedback bucket and the requests to its send-support-request
// function, which mails the support mailbox; no e-mail credential is on this side.
class SupportRequestRepository {
public:
    using ClientAccessor = std::function<SupabaseClient&()>;

    static constexpr const char* kBucket = "feedback";
    static constexpr const char* kFunction = "send-support-request";

    // `logName` names the caller in the lines logged here.
    SupportRequestRepository(QString logName, ClientAccessor client);

    // "feedback_images/<random UUID>_<file name>", every character of the name other than A-Z,
    // a-z, 0-9, ".", "_" and "-" replaced by "_".
    [[nodiscard]] static QString objectPathFor(const QString& filePath);
    // Uploads a screenshot under its object path; errors reach the caller.
    QCoro::Task<void> uploadScreenshot(QString objectPath, QByteArray bytes) const;
    // Sends the request. A 401 refreshes the session once and tries once more; errors reach the caller.
    QCoro::Task<SentSupportRequest> send(SupportRequest request) const;
    [[nodiscard]] bool hasSession() const;
    // What a failed send tells the user: "Failed to send request." when the backend refused or
    // could not mail it; any other error (a file, an upload, the network) by its own text.
    [[nodiscard]] static QString failureMessage(const std::exception& error);

private:
    QString _logName;
    ClientAccessor _client;
};

} // namespace vesk
