/*
 * Sends the typed reason to support as an "account_deletion" request and publishes the progress
 * through _deleteStatus: loading, then completed or error. Listeners are notified at each step,
 * and the reason is emptied only after a successful send, so a failed one can be repeated without
 * typing again.
 */
#include "app/view_model/controllers/account/delete_account_controller.h"

#include "app/view_model/services/supabase_service.h"

#include "engine/log.h"
#include "engine/plugins/device_info.h"

#include <QCoroTask>
#include <QPointer>

namespace vesk {
namespace {

constexpr engine::LogArea deleteAccountControllerLog = engine::LogArea::plain();

using engine::errorText;

const char* kNotSent = "Failed to send request.";

} // namespace

// The repository's accessor is read from _services, not from the parameter, which has already been
// moved from; this relies on _services being declared before _repository.
DeleteAccountController::DeleteAccountController(Services services, QObject* parent)
    : engine::ChangeNotifier(parent), _services(std::move(services)),
      _repository(QStringLiteral("DeleteAccountController"),
                  _services.client ? _services.client : SupabaseService::clientAccessor()) {}

void DeleteAccountController::setReason(const QString& text) {
    if (text == _reason) return;
    _reason = text;
    notifyListeners();
}

void DeleteAccountController::setDeleteStatus(ApiResponse<bool> status) {
    _deleteStatus = std::move(status);
    notifyListeners();
}

// A blank reason returns false without touching the status, so listeners hear nothing; "  " trims
// to empty and ends here.
QCoro::Task<bool> DeleteAccountController::sendDeletionRequest() {
    const QString reason = _reason.trimmed();
    if (reason.isEmpty()) co_return false;
    QPointer<DeleteAccountController> self(this);
    bool signedIn = false;
    try {
        signedIn = _repository.hasSession();
    } catch (const std::exception&) {
        // No backend client: nobody is signed in.
    }
    // A request must name the account to delete; without a session it would name nobody.
    if (!signedIn) {
        deleteAccountControllerLog(
            QStringLiteral("DeleteAccountController: No signed-in user; the request is not sent."));
        setDeleteStatus(ApiResponse<bool>::error(QString::fromLatin1(kNotSent)));
        co_return false;
    }
    setDeleteStatus(ApiResponse<bool>::loading());
    try {
        SupportRequest request;
        request.kind = QStringLiteral("account_deletion");
        request.message = reason;
        request.context = SupportContext::gather(_services.deviceInfo.get());
        // The copy lives in the coroutine's frame, so the send keeps its repository even if the
        // controller is destroyed meanwhile.
        const SupportRequestRepository repository = _repository;
        auto send = repository.send(request);
        const SentSupportRequest sent = co_await send;
        // The request has gone out, so the result is still true; only the members can no longer be
        // updated.
        if (!self) co_return true;
        deleteAccountControllerLog(QStringLiteral("Deletion request email sent")
                                   + (sent.afterRetry ? QStringLiteral(" after retry") : QString())
                                   + QStringLiteral(". Id: ") + sent.id);
        // Cleared before the status is set, so the single notification shows both changes
        // together.
        _reason.clear();
        setDeleteStatus(ApiResponse<bool>::completed(true));
        co_return true;
    } catch (const std::exception& e) {
        deleteAccountControllerLog(QStringLiteral("Error sending deletion request: ") + errorText(e));
        if (self) setDeleteStatus(ApiResponse<bool>::error(SupportRequestRepository::failureMessage(e)));
    }
    co_return false;
}

} // namespace vesk
