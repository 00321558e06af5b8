#pragma once

#include <QEventLoop>

#include <QCoroTask>

namespace vesk::bench {

// Runs the event loop until the task has ended.
inline void await(QCoro::Task<void> task) {
    QEventLoop loop;
    bool done = false;
    auto runner = [](QCoro::Task<void> inner, QEventLoop* l, bool* d) -> QCoro::Task<void> {
        co_await std::move(inner);
        *d = true;
        l->quit();
    }(std::move(task), &loop, &done);
    if (!done) loop.exec();
}

} // namespace vesk::bench
