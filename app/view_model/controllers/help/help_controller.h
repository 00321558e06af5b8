#pragma once

#include "app/models/api_response.h"
#include "app/repositories/support_request_repository.h"

#include "engine/change_notifier.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class DeviceInfo;
class FileDialogs;
} // namespace engine

// The help dialog's tabs.
enum class HelpDialogType { reportIssue, shareFeedback };
// What an issue report is about.
enum class RequestType { issue, bug, featureRequest, other };

// "Issue", "Bug", "Feature Request", "Other".
[[nodiscard]] QString displayName(RequestType type);
// The name the mail carries: "issue", "bug", "featureRequest", "other".
[[nodiscard]] QString wireName(RequestType type);

// The help form and its send: screenshots into the backend's feedback bucket, then the request to
// the backend, which mails the support mailbox. Made once by the root view, so a draft survives
// closing the dialog until it is sent.
class HelpController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    struct Services {
        SupportRequestRepository::ClientAccessor client; // the process's backend client when empty
        std::shared_ptr<engine::DeviceInfo> deviceInfo;
        std::shared_ptr<engine::FileDialogs> fileDialogs;
        // The signed-in profile's e-mail of the session controller; may throw.
        std::function<QString()> cachedEmail;
    };

    static constexpr const char* kRelayDomain = "@privaterelay.appleid.com";
    static constexpr const char* kImageExtensions[] = {"bmp", "gif", "jpeg", "jpg", "png", "webp"};

    explicit HelpController(Services services, QObject* parent = nullptr);

    [[nodiscard]] HelpDialogType dialogType() const { return _dialogType; }
    [[nodiscard]] RequestType requestType() const { return _requestType; }
    [[nodiscard]] const QString& message() const { return _message; }
    [[nodiscard]] const QString& contactEmail() const { return _contactEmail; }
    [[nodiscard]] const QStringList& attachments() const { return _attachments; }
    [[nodiscard]] const ApiResponse<bool>& sendStatus() const { return _sendStatus; }

    // A different tab clears the message; the contact and the attachments stay.
    void setDialogType(HelpDialogType type);
    void setRequestType(RequestType type);
    // The fields' edits; each notifies, so the dialog validates live.
    void setMessage(const QString& text);
    void setContactEmail(const QString& text);
    void setSendStatus(ApiResponse<bool> status);
    // Appends the images the user picks, in order; a cancelled panel changes nothing.
    QCoro::Task<void> pickImages();
    // Out-of-range indexes do nothing.
    void removeAttachment(int index);

    // The session user's e-mail, else the profile's, trimmed; none when both are empty.
    [[nodiscard]] std::optional<QString> accountEmail() const;
    [[nodiscard]] bool requiresContactEmail() const { return !accountEmail(); }
    [[nodiscard]] bool suggestsContactEmail() const;
    [[nodiscard]] bool showsContactEmailField() const;
    // The trimmed contact is non-empty and no address: the field's live error.
    [[nodiscard]] bool contactEmailInvalid() const;

    // Sends the form; the result is in sendStatus. Returns at once when the form is not valid.
    QCoro::Task<void> sendMessage();

    // The contact pattern, tested against the trimmed text.
    [[nodiscard]] static bool isEmailAddress(const QString& text);
    [[nodiscard]] static bool isRelayAddress(const QString& email);

private:
    Services _services;
    SupportRequestRepository _repository;
    HelpDialogType _dialogType = HelpDialogType::reportIssue;
    RequestType _requestType = RequestType::issue;
    QString _message;
    QString _contactEmail;
    QStringList _attachments;
    ApiResponse<bool> _sendStatus;
};

} // namespace vesk
