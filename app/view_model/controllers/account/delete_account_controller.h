#pragma once

#include "app/models/api_response.h"
#include "app/repositories/support_request_repository.h"

#include "engine/change_notifier.h"

#include <QString>

#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class DeviceInfo;
}

// The account-deletion request: the reason, mailed to the support mailbox by the backend for the
// signed-in account. Nothing is deleted here and the session stays. Made once by the root view.
class DeleteAccountController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    struct Services {
        SupportRequestRepository::ClientAccessor client; // the process's backend client when empty
        std::shared_ptr<engine::DeviceInfo> deviceInfo;
    };

    explicit DeleteAccountController(Services services, QObject* parent = nullptr);

    [[nodiscard]] const QString& reason() const { return _reason; }
    // Each edit notifies, so the dialog enables its button live.
    void setReason(const QString& text);
    [[nodiscard]] const ApiResponse<bool>& deleteStatus() const { return _deleteStatus; }
    void setDeleteStatus(ApiResponse<bool> status);

    // True once the request was mailed (the reason is then emptied); false for a blank reason,
    // without a signed-in user, or when it failed (the reason stays).
    QCoro::Task<bool> sendDeletionRequest();

private:
    Services _services;
    SupportRequestRepository _repository;
    QString _reason;
    ApiResponse<bool> _deleteStatus;
};

} // namespace vesk
