#pragma once

#include "app/remote/auth_storage.h"

#include <map>

namespace vesk {

// Keeps the texts for the run only: the fallback where no lasting store is at hand.
class InMemoryAuthStorage : public AuthStorage {
public:
    QCoro::Task<std::optional<QString>> getItem(QString key) override;
    QCoro::Task<void> setItem(QString key, QString value) override;
    QCoro::Task<void> removeItem(QString key) override;

    std::map<QString, QString> values;
};

} // namespace vesk
