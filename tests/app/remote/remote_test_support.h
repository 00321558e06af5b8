#pragma once

#include "app/remote/auth_client.h"
#include "app/remote/in_memory_auth_storage.h"
#include "support/qt_print.h"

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
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto run = [](QCoro::Task<T> t, std::optional<T>& r, std::exception_ptr& e, bool& d,
                  QEventLoop& l) -> QCoro::Task<void> {
        try {
            r.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    };
    auto running = run(std::move(task), result, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void finish(QCoro::Task<void> task) {
    auto wrap = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    (void)finish(wrap(std::move(task)));
}
