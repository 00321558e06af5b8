#pragma once

#include <QString>

#include <stdexcept>

namespace vesk {

// An error answer of the hosted backend, or a request that got no answer (status 0).
// what() is the service's message, so callers can match on it.
class BackendException : public std::runtime_error {
public:
    BackendException(const QString& message, int statusCode, QString code = {});
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
    [[nodiscard]] int statusCode() const { return _statusCode; }
    // The service's error code ("email_not_confirmed", "PGRST116", "23505", …), empty when none.
    [[nodiscard]] const QString& code() const { return _code; }

private:
    int _statusCode;
    QString _code;
};

// The request never got an HTTP answer: no connection, time-out, aborted.
class NetworkException : public BackendException {
public:
    explicit NetworkException(const QString& message) : BackendException(message, 0) {}
};

class AuthException : public BackendException {
public:
    using BackendException::BackendException;
};

// An error of the REST tables or RPC functions.
class PostgrestException : public BackendException {
public:
    PostgrestException(const QString& message, int statusCode, QString code, QString details, QString hint);
    [[nodiscard]] const QString& details() const { return _details; }
    [[nodiscard]] const QString& hint() const { return _hint; }

private:
    QString _details;
    QString _hint;
};

// A server function answered with a status outside 200-299.
class FunctionException : public BackendException {
public:
    using BackendException::BackendException;
};

class StorageException : public BackendException {
public:
    using BackendException::BackendException;
};

// The reason for a user: the service's own message, or a plain sentence for anything else,
// whose what() may name a class or library.
[[nodiscard]] QString userFacingReason(const std::exception& e);
// The same with the sentence to show when the error is not the service's own.
[[nodiscard]] QString userFacingReason(const std::exception& e, const QString& otherwise);

} // namespace vesk
