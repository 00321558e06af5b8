#include "engine/async.h"

#include "engine/log.h"

#include <QCoroTask>
#include <QString>

#include <exception>

namespace vesk::engine {

namespace {

QCoro::Task<void> watch(QCoro::Task<void> task, std::string what) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        logLine(QString::fromStdString(what) + " failed: " + QString::fromUtf8(e.what()));
    } catch (...) {
        logLine(QString::fromStdString(what) + " failed: unknown exception");
    }
}

} // namespace

void fireAndForget(QCoro::Task<void> task, std::string what) {
    // QCoro keeps a running coroutine alive when its task object is dropped.
    auto running = watch(std::move(task), std::move(what));
}

} // namespace vesk::engine
