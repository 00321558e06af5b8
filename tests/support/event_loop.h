#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace vesk::test {

// Runs the event loop until the condition holds; the bound only keeps a broken test from hanging.
inline bool runEventLoopUntil(const std::function<bool()>& done, int boundMs = 20'000) {
    const QDeadlineTimer bound(boundMs);
    while (!done()) {
        if (bound.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace vesk::test
