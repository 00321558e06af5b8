#pragma once

// The AI clients against the provider double, with analytics going to the analytics double
// and time on the fake clock.

#include "app/view_model/services/posthog_client.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/fake_scheduler.h"

#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"
#include "support/analytics/analytics_double.h"
#include "support/wait_for.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ai_test {

using Endpoint = vesk::test::AiProviderDouble::Endpoint;
using Answer = vesk::test::AiProviderDouble::Answer;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline bool runUntil(const std::function<bool()>& done) { return vesk::test::waitFor(done, 20'000); }

// A task started now, whose result or error can be taken once it ended.
template <class T>
class Running {
public:
    explicit Running(QCoro::Task<T> task) : _state(std::make_shared<State>()) {
        auto run = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
            try {
                s->value.emplace(co_await std::move(t));
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto started = run(std::move(task), _state);
    }
    [[nodiscard]] bool done() const { return _state->done; }
    // Waits for the end; rethrows what the task threw.
    T get() {
        EXPECT_TRUE(runUntil([this] { return _state->done; })) << "the task did not end";
        if (_state->error) std::rethrow_exception(_state->error);
        return *_state->value;
    }
    // The error's text, or "" when the task succeeded.
    std::string error() {
        try {
            (void)get();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    std::shared_ptr<State> _state;
};

template <class T>
Running<T> start(QCoro::Task<T> task) {
    return Running<T>(std::move(task));
}

class AiClientTest : public ::testing::Test {
protected:
    vesk::engine::FakeScheduler clock;
    vesk::test::AiProviderDouble ai;
    AnalyticsDouble analytics;
    QTemporaryDir folder;

    AiClientTest() {
        vesk::PosthogClientConfig config;
        config.host = QString::fromStdString(analytics.url());
        config.apiKey = QStringLiteral("phc_test");
        // Only the clients' own events are counted here.
        config.captureApplicationLifecycleEvents = false;
        auto init = vesk::PosthogService::init(config);
    }
    ~AiClientTest() override { vesk::PosthogService::shutdown(); }

    // The events sent so far, without what the analytics client adds to each.
    std::vector<std::pair<std::string, Json>> events() {
        auto* client = vesk::PosthogService::client();
        client->flush();
        EXPECT_TRUE(runUntil([&] { return client->queuedCount() == 0 && !client->isSending(); }));
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : analytics.events()) {
            Json p = e["properties"];
            for (const char* added : {"distinct_id", "$lib", "$process_person_profile", "app_platform"}) p.erase(added);
            out.emplace_back(e["event"], p);
        }
        return out;
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (const auto& [name, properties] : events()) names.push_back(name);
        return names;
    }

    // A file of the size given in the test's folder (sparse: zeros), or with the content given.
    QString audioFile(qint64 size, const QString& name = QStringLiteral("clip.m4a")) {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_TRUE(f.resize(size));
        return path;
    }
    QString audioFile(const QByteArray& content, const QString& name = QStringLiteral("clip.m4a")) {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }

    OrderedJson provider(const std::string& id, const std::string& role,
                         const OrderedJson& params = OrderedJson::object()) {
        return vesk::test::providerEntry(id, role, ai.baseUrl(id), "model-" + id, id + "_api_key", params);
    }
};

} // namespace ai_test
