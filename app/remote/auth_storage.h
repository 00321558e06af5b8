#pragma once

#include <QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// Where the auth client keeps a text under a key: the session, and apart from it the PKCE
// code verifier. Implementations catch their own errors (a failed read gives nothing).
class AuthStorage {
public:
    virtual ~AuthStorage() = default;
    virtual QCoro::Task<std::optional<QString>> getItem(QString key) = 0;
    virtual QCoro::Task<void> setItem(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeItem(QString key) = 0;
};

} // namespace vesk
