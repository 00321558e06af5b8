/*
 * Keeps one shared e-mail client for the process and replaces it when getClient is called with a
 * different key.
 */
#include "app/utils/resend_helper.h"

#include "engine/log.h"

#include <exception>

namespace vesk {

namespace {

struct State {
    bool initialized = false;
    std::shared_ptr<ResendClient> client;
};

State& state() {
    static State s;
    return s;
}

} // namespace

std::shared_ptr<ResendClient> ResendHelper::getClient(const QString& key) {
    if (key.isEmpty()) return nullptr;
    State& s = state();
    // With key A cached, a call with A returns the same object. A call with B makes a new one, and
    // holders of the old shared pointer keep theirs alive.
    if (!s.client || s.client->apiKey() != key) {
        const bool refreshed = s.client != nullptr;
        try {
            s.client = std::make_shared<ResendClient>(key);
            engine::logLine(refreshed ? QStringLiteral("ResendHelper: Resend client re-initialized with a new key")
                                      : QStringLiteral("ResendHelper: Resend client initialized"));
        } catch (const std::exception& e) {
            // A failed rebuild drops the old client too, so no caller gets one with the outdated
            // key.
            s.client.reset();
            engine::logLine(QStringLiteral("ResendHelper: Resend initialization error: ")
                            + QString::fromUtf8(e.what()));
        }
        s.initialized = true;
    }
    if (!s.client) engine::logLine(QStringLiteral("ResendHelper: Resend client is not available"));
    return s.client;
}

bool ResendHelper::isInitialized() { return state().initialized; }

} // namespace vesk
