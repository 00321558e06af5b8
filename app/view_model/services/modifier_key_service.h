#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

namespace engine {
class EncodableValue;
class EventSubscription;
} // namespace engine

// Turns the host's modifier-key events into calls of the dictation-key logic, or of a screen
// that records a key (the raw listener, which then takes every event).
class ModifierKeyService {
public:
    using RawListener = std::function<void(const QString& key, const QString& type)>;

    [[nodiscard]] static ModifierKeyService& instance();

    void startListening();
    void stopListening();
    [[nodiscard]] bool isListening() const;

    void setRawListener(const void* owner, RawListener listener);
    // Only the owner that installed the raw listener removes it.
    void clearRawListener(const void* owner);
    void dispose();

    // Written by the dictation-key logic.
    std::optional<QString> targetKey;
    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;

private:
    ModifierKeyService();
    ~ModifierKeyService();
    void handleEvent(const engine::EncodableValue& event);

    std::unique_ptr<engine::EventSubscription> _subscription;
    RawListener _rawListener;
    const void* _rawOwner = nullptr;
};

} // namespace vesk
