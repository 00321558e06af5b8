/*
 * Keeps each text in a plain map, so the tasks finish without waiting on anything.
 */
#include "app/remote/in_memory_auth_storage.h"

#include <QCoroTask>

namespace vesk {

QCoro::Task<std::optional<QString>> InMemoryAuthStorage::getItem(QString key) {
    const auto it = values.find(key);
    // A stored empty text is returned as such; only an absent key gives nullopt.
    co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<void> InMemoryAuthStorage::setItem(QString key, QString value) {
    values[key] = value;
    co_return;
}

QCoro::Task<void> InMemoryAuthStorage::removeItem(QString key) {
    values.erase(key);
    co_return;
}

} // namespace vesk
