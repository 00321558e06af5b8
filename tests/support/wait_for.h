#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vesk::test {

// Runs the event loop until `done` holds or the bound has passed; for tests against real
// desktop services (an X server, a sound server, another process), whose answers take real
// time. Logic under test runs on the fake clock instead. A latency measured across the wait
// needs short slices, so that it is not rounded up to one.
template <class Pred>
bool waitFor(Pred done, qint64 boundMs = 15000, int sliceMs = 10) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    return done();
}

} // namespace vesk::test
