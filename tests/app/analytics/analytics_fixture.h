#pragma once

#include "app/view_model/services/posthog_client.h"
#include "engine/fake_scheduler.h"
#include "support/analytics/analytics_double.h"
#include "support/wait_for.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

// Runs the event loop until the condition holds; the bound only keeps a broken test from hanging.
inline bool waitUntil(const std::function<bool()>& condition) { return vesk::test::waitFor(condition, 10'000, 20); }

inline vesk::PosthogClientConfig configFor(const AnalyticsDouble& server, QString key = "phc_testkey") {
    vesk::PosthogClientConfig config;
    config.host = QString::fromStdString(server.url());
    config.apiKey = std::move(key);
    config.appVersion = QStringLiteral("1.4.2");
    // Only the tests of the life cycle want its events among theirs.
    config.captureApplicationLifecycleEvents = false;
    return config;
}

// What a caller put into an event, without what the client adds to every one.
inline nlohmann::json ownProperties(const nlohmann::json& event) {
    nlohmann::json p = event["properties"];
    for (const char* added : {"distinct_id", "$lib", "$process_person_profile", "$screen_name"}) p.erase(added);
    return p;
}
