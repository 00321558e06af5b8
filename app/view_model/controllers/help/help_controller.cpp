/*
 * Keeps the state of a help form and turns it into one support request. The setters change one
 * field and notify listeners. The send coroutine checks the form, uploads each attached file, and
 * then sends a request that names the uploaded objects. Its progress goes through the send status,
 * from loading to completed or error. The account e-mail is looked up again on each query, so the
 * checks that show the contact field and the check before sending follow the current session.
 */
#include "app/view_model/controllers/help/help_controller.h"

#include "app/remote/supabase_client.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/log.h"
#include "engine/plugins/device_info.h"
#include "engine/plugins/file_dialogs.h"

#include <QCoroTask>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include <stdexcept>

namespace vesk {
namespace {

constexpr engine::LogArea helpControllerLog = engine::LogArea::plain();

using engine::errorText;

} // namespace

QString displayName(RequestType type) {
    switch (type) {
    case RequestType::issue: return QStringLiteral("Issue");
    case RequestType::bug: return QStringLiteral("Bug");
    case RequestType::featureRequest: return QStringLiteral("Feature Request");
    case RequestType::other: return QStringLiteral("Other");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is then
    // a null string.
    return {};
}

// Kept apart from displayName so that a label can change without changing the request: the label
// "Feature Request" travels as "featureRequest".
QString wireName(RequestType type) {
    switch (type) {
    case RequestType::issue: return QStringLiteral("issue");
    case RequestType::bug: return QStringLiteral("bug");
    case RequestType::featureRequest: return QStringLiteral("featureRequest");
    case RequestType::other: return QStringLiteral("other");
    }
    return {};
}

// The repository reads _services rather than the parameter, which has been moved from by then.
// This needs _services to stay declared before _repository, because members are initialised in
// declaration order.
HelpController::HelpController(Services services, QObject* parent)
    : engine::ChangeNotifier(parent), _services(std::move(services)),
      _repository(QStringLiteral("HelpController"),
                  _services.client ? _services.client : SupabaseService::clientAccessor()) {}

bool HelpController::isEmailAddress(const QString& text) {
    // "-" last in the class: "[\w-\.]" is no valid pattern, and would refuse every address.
    static const QRegularExpression pattern(QStringLiteral(R"(^[\w.-]+@([\w-]+\.)+[\w-]{2,4}$)"));
    // The repeated group must match at least once, so a domain without a dot fails, and the label
    // after the last dot must have two to four characters.
    return pattern.match(text.trimmed()).hasMatch();
}

bool HelpController::isRelayAddress(const QString& email) {
    const QString lowered = email.trimmed().toLower();
    // The comparison is case-sensitive, hence the lowering above. kRelayDomain begins with "@", so
    // a longer domain that merely ends in the same letters does not match.
    return !lowered.isEmpty() && lowered.endsWith(QLatin1String(kRelayDomain));
}

void HelpController::setDialogType(HelpDialogType type) {
    // Choosing the current tab again must return here, or it would wipe the draft message.
    if (type == _dialogType) return;
    _dialogType = type;
    _message.clear();
    notifyListeners();
}

void HelpController::setRequestType(RequestType type) {
    if (type == _requestType) return;
    _requestType = type;
    notifyListeners();
}

void HelpController::setMessage(const QString& text) {
    // Equal text stops here, so a listener that writes the same text back does not start another
    // round of notifications.
    if (text == _message) return;
    _message = text;
    notifyListeners();
}

void HelpController::setContactEmail(const QString& text) {
    if (text == _contactEmail) return;
    _contactEmail = text;
    notifyListeners();
}

// Notifies even when the status is unchanged. sendMessage relies on this to announce the fields it
// clears directly.
void HelpController::setSendStatus(ApiResponse<bool> status) {
    _sendStatus = std::move(status);
    notifyListeners();
}

QCoro::Task<void> HelpController::pickImages() {
    try {
        if (!_services.fileDialogs) throw std::runtime_error("this host offers no file dialogs");
        QStringList extensions;
        for (const char* ext : kImageExtensions) extensions << QString::fromLatin1(ext);
        const QStringList picked = _services.fileDialogs->openFiles(QStringLiteral("Attach screenshots"), extensions);
        // One notification covers the whole pick, however many files it adds.
        bool added = false;
        for (const QString& path : picked) {
            if (path.isEmpty()) continue;
            // Duplicates are kept: a file picked twice is listed twice and uploaded once per
            // entry.
            _attachments << path;
            added = true;
        }
        if (added) notifyListeners();
    } catch (const std::exception& e) {
        helpControllerLog(QStringLiteral("Error picking images: ") + errorText(e));
    }
    co_return;
}

void HelpController::removeAttachment(int index) {
    if (index < 0 || index >= _attachments.size()) return;
    _attachments.removeAt(index);
    notifyListeners();
}

// Each source has its own try block, so a failing session lookup still lets the cached profile
// address answer. A blank session e-mail falls through in the same way.
std::optional<QString> HelpController::accountEmail() const {
    try {
        SupabaseClient& client = _services.client ? _services.client() : SupabaseService::instance().client();
        if (const auto& session = client.auth().currentSession()) {
            const QString email = session->user.email().value_or(QString()).trimmed();
            if (!email.isEmpty()) return email;
        }
    } catch (const std::exception&) {
        // No backend client yet: the profile may still know the address.
    }
    try {
        const QString cached = _services.cachedEmail ? _services.cachedEmail().trimmed() : QString();
        if (!cached.isEmpty()) return cached;
    } catch (const std::exception& e) {
        helpControllerLog(QStringLiteral("HelpController: cached email lookup failed → ") + errorText(e));
    }
    return std::nullopt;
}

// True only for a known relay account. With no account this is false while showsContactEmailField
// is true; with a relay account both are true; with an ordinary address both are false.
bool HelpController::suggestsContactEmail() const {
    const auto email = accountEmail();
    return email && isRelayAddress(*email);
}

bool HelpController::showsContactEmailField() const {
    const auto email = accountEmail();
    return !email || isRelayAddress(*email);
}

bool HelpController::contactEmailInvalid() const {
    // An empty field is no error here, because sendMessage then falls back to the account's
    // address.
    const QString contact = _contactEmail.trimmed();
    return !contact.isEmpty() && !isEmailAddress(contact);
}

QCoro::Task<void> HelpController::sendMessage() {
    const QString message = _message.trimmed();
    const QString typed = _contactEmail.trimmed();
    const std::optional<QString> account = accountEmail();
    // A typed contact takes precedence over the account: if it is malformed the send stops, even
    // when a usable account address is known. With nothing typed, an account address is required.
    if (message.isEmpty() || (typed.isEmpty() ? !account : !isEmailAddress(typed))) co_return;
    const QString contact = typed.isEmpty() ? *account : typed;

    QPointer<HelpController> self(this);
    setSendStatus(ApiResponse<bool>::loading());
    // The list may grow while this runs (attach stays enabled): the send walks a copy, and on
    // success takes only what it sent out of the list.
    const QStringList sending = _attachments;
    SupportRequest request;
    request.kind = QStringLiteral("help");
    request.dialogType =
        _dialogType == HelpDialogType::reportIssue ? QStringLiteral("reportIssue") : QStringLiteral("shareFeedback");
    // Only issue reports carry a request type; feedback leaves the field at its default.
    if (_dialogType == HelpDialogType::reportIssue) request.requestType = wireName(_requestType);
    request.message = message;
    request.contact = contact;
    try {
        // The copy lives in the coroutine's frame, so the awaited calls do not depend on a member
        // that is destroyed with the controller.
        const SupportRequestRepository repository = _repository;
        for (const QString& file : sending) {
            QFile in(file);
            // One unreadable file ends the whole send through the catch below, so no request goes
            // out lacking a screenshot the user attached. The exception text names the file
            // without its folders.
            if (!in.open(QIODevice::ReadOnly))
                throw std::runtime_error("Could not read the screenshot " + file.section(QLatin1Char('/'), -1).toStdString());
            const QString objectPath = SupportRequestRepository::objectPathFor(file);
            auto upload = repository.uploadScreenshot(objectPath, in.readAll());
            co_await upload;
            if (!self) co_return;
            // Added after the upload has finished, so the request lists only objects that were
            // uploaded.
            request.attachments << objectPath;
        }
        request.context = SupportContext::gather(_services.deviceInfo.get());
        auto send = repository.send(request);
        const SentSupportRequest sent = co_await send;
        if (!self) co_return;
        helpControllerLog(QStringLiteral("HelpController: Feedback email sent")
                          + (sent.afterRetry ? QStringLiteral(" after retry") : QString()) + QStringLiteral(". Id: ")
                          + sent.id);
        _message.clear();
        _contactEmail.clear();
        // Removes one entry per file sent: if "a" was sent once and picked again meanwhile, one
        // "a" remains for the next request.
        for (const QString& file : sending) _attachments.removeOne(file);
        setSendStatus(ApiResponse<bool>::completed(true));
    } catch (const std::exception& e) {
        helpControllerLog(QStringLiteral("Error sending message: ") + errorText(e));
        // The message, contact and attachments are left as they were, so the user can send again
        // without refilling the form.
        if (self) setSendStatus(ApiResponse<bool>::error(SupportRequestRepository::failureMessage(e)));
    }
}

} // namespace vesk
