/*
 * Carries a failed request's message, status and code in one exception family, and tests for that
 * family to decide whether an error's own text may be shown.
 */
#include "app/remote/backend_exception.h"

namespace vesk {

// The message is held as UTF-8, the encoding that message() and userFacingReason read it back
// with.
BackendException::BackendException(const QString& message, int statusCode, QString code)
    : std::runtime_error(message.toStdString()), _statusCode(statusCode), _code(std::move(code)) {}

PostgrestException::PostgrestException(const QString& message, int statusCode, QString code, QString details,
                                       QString hint)
    : BackendException(message, statusCode, std::move(code)), _details(std::move(details)), _hint(std::move(hint)) {}

QString userFacingReason(const std::exception& e) {
    return userFacingReason(e, QStringLiteral("the service is not available right now"));
}

QString userFacingReason(const std::exception& e, const QString& otherwise) {
    // The cast matches derived types too, so a NetworkException also shows its own text.
    if (dynamic_cast<const BackendException*>(&e)) return QString::fromUtf8(e.what());
    return otherwise;
}

} // namespace vesk
