#pragma once

#include "app/remote/auth_client.h"
#include "app/remote/in_memory_auth_storage.h"
#include "support/qt_print.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <ostream>
#include <optional>
#include <vector>

// Keeps the values in a map and counts the writes.
class MemoryAuthStorage : public vesk::InMemoryAuthStorage {
public:
    int writes = 0;

    QCoro::Task<void> setItem(QString key, QString value) override {
        ++writes;
        return InMemoryAuthStorage::setItem(std::move(key), std::move(value));
    }
    QCoro::Task<void> removeItem(QString key) override {
        ++writes;
        return InMemoryAuthStorage::removeItem(std::move(key));
    }
};

// Records every auth state a listener gets.
struct StateLog {
    std::vector<vesk::AuthState> states;
    vesk::AuthSubscription subscription;

    void listen(vesk::AuthClient& auth) {
        subscription = auth.onAuthStateChange([this](const vesk::AuthState& s) { states.push_back(s); });
    }
    [[nodiscard]] std::vector<vesk::AuthChangeEvent> events() const {
        std::vector<vesk::AuthChangeEvent> out;
        for (const auto& s : states) out.push_back(s.event);
        return out;
    }
};

// Runs the event loop until the condition holds; the test's time-out bounds a hang.
template <class Pred>
void waitUntil(Pred done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the task to its end on the event loop; what it throws reaches the caller.
template <class T>
T finish(QCoro::Task<T> task) {
    return vesk::test::runTask(std::move(task));
}
