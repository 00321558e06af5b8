#pragma once

#include "engine/fake_scheduler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace vesk::test {

// Turns the event loop and runs the fake clock's due tasks until neither has anything left to do
// now: posted events (layouts, queued signals, answers already read) and what each posts in turn.
// Time does not move; after it, what has not happened does not happen without the clock or a
// real service (for those, waitFor).
inline void drainEvents(engine::FakeScheduler* clock = nullptr, int maxRounds = 1000) {
    for (int round = 0; round < maxRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        auto* dispatcher = QAbstractEventDispatcher::instance();
        const bool handled = dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
        const int ran = clock != nullptr ? clock->runUntilIdle() : 0;
        if (!handled && ran == 0) return;
    }
}

} // namespace vesk::test
