/*
 * Joins a host and a library messenger on one fake scheduler, so channel calls run without real
 * waiting. FakeHostChannel answers on the host's side by method name, while finish() drives the
 * scheduler until the library's task has ended. NativeService holds its messenger statically, so
 * the fixture sets it for each test and clears it afterwards.
 */
#pragma once

#include "app/view_model/services/native_service.h"

#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The library's messenger paired with a fake host on virtual time.
class ChannelFixture : public ::testing::Test {
protected:
    // Must stay above the messengers: members are built in declaration order, and both take the
    // scheduler.
    vesk::engine::FakeScheduler scheduler;
    vesk::engine::BinaryMessenger host{scheduler};
    vesk::engine::BinaryMessenger library{scheduler};

    ChannelFixture() {
        host.pairWith(library);
        vesk::NativeService::setMessenger(&library);
    }
    // Without this, NativeService would keep a pointer to the destroyed library messenger.
    ~ChannelFixture() override { vesk::NativeService::setMessenger(nullptr); }

    // Runs the task on virtual time; nullopt when it never finished.
    template <class T>
    std::optional<T> finish(QCoro::Task<T> task) {
        std::optional<T> out;
        // The lambda captures nothing and takes parameters, because a coroutine keeps its
        // parameters in its own frame but not the captures of its lambda.
        auto wrap = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<void> {
            o->emplace(co_await std::move(t));
        };
        auto running = wrap(std::move(task), &out);
        // The limit of 50 rounds turns a stuck task into nullopt instead of a hang.
        for (int i = 0; i < 50 && !out; ++i) scheduler.runUntilIdle();
        return out;
    }
    bool finish(QCoro::Task<void> task) {
        bool done = false;
        auto wrap = [](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
            // The flag is set only after a normal return, so a task that throws also gives false.
            co_await std::move(t);
            *d = true;
        };
        auto running = wrap(std::move(task), &done);
        for (int i = 0; i < 50 && !done; ++i) scheduler.runUntilIdle();
        return done;
    }
};

// A host channel that answers each method as scripted (not-implemented when unscripted) and
// records the calls in order.
struct FakeHostChannel {
    std::map<std::string, vesk::engine::MethodResult> answers;
    std::vector<vesk::engine::MethodCall> calls;
    vesk::engine::MethodChannel channel;

    FakeHostChannel(vesk::engine::BinaryMessenger& host, const char* name) : channel(host, QString::fromLatin1(name)) {
        // The handler captures this, so the object must not be copied or moved once built.
        channel.setMethodCallHandler([this](const vesk::engine::MethodCall& call, vesk::engine::MethodResponder r) {
            // Recorded before the lookup, so unscripted calls are listed as well.
            calls.push_back(call);
            auto it = answers.find(call.method);
            r.answer(it == answers.end() ? vesk::engine::MethodResult::notImplemented() : it->second);
        });
    }
    [[nodiscard]] std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.method);
        return out;
    }
};
