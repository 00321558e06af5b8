/*
 * Passes reads, writes and clears to NativeService and awaits each answer; a refused write or
 * clear is logged and returned as false, while a read without a value just gives an empty
 * optional.
 */
#include "app/utils/local_storage.h"

#include "app/view_model/services/native_service.h"

#include "engine/log.h"

#include <QCoroTask>

namespace vesk {

namespace {

constexpr engine::LogArea localStorageLog{"LocalStorage", engine::LogArea::Form::Colon};

} // namespace

QCoro::Task<std::optional<QString>> LocalStorage::readValue(QString key) const {
    auto read = NativeService::readStorageValue(std::move(key));
    std::optional<QString> value = co_await read;
    co_return value;
}

// A refused write is said here once for every caller, never with the value.
QCoro::Task<bool> LocalStorage::setValue(QString key, QString value) const {
    // The key is not moved, because the log line after the await still needs it.
    auto write = NativeService::setStorageValue(key, std::move(value));
    const bool ok = co_await write;
    if (!ok) localStorageLog(QStringLiteral("The shared store did not take ") + key);
    co_return ok;
}

QCoro::Task<bool> LocalStorage::clearValue(QString key) const {
    auto clear = NativeService::clearStorageValue(key);
    const bool ok = co_await clear;
    if (!ok) localStorageLog(QStringLiteral("The shared store did not clear ") + key);
    co_return ok;
}

// The match is exact, so TRUE, 1 and a missing value all count as unset.
bool LocalStorage::isTrue(const std::optional<QString>& value) { return value && *value == QLatin1String("true"); }

} // namespace vesk
