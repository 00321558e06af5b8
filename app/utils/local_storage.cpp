#include "app/utils/local_storage.h"

#include "app/view_model/services/native_service.h"

#include <QCoroTask>

namespace vesk {

QCoro::Task<std::optional<QString>> LocalStorage::readValue(QString key) const {
    auto read = NativeService::readStorageValue(std::move(key));
    std::optional<QString> value = co_await read;
    co_return value;
}

QCoro::Task<bool> LocalStorage::setValue(QString key, QString value) const {
    auto write = NativeService::setStorageValue(std::move(key), std::move(value));
    const bool ok = co_await write;
    co_return ok;
}

QCoro::Task<bool> LocalStorage::clearValue(QString key) const {
    auto clear = NativeService::clearStorageValue(std::move(key));
    const bool ok = co_await clear;
    co_return ok;
}

bool LocalStorage::isTrue(const std::optional<QString>& value) { return value && *value == QLatin1String("true"); }

} // namespace vesk
