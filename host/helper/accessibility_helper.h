#pragma once

#include "host/channels/helper_panel.h"

#include "engine/scheduler.h"
#include "engine/ticker.h"

#include <QPointer>

#include <chrono>
#include <memory>

namespace vesk::platform {
class Platform;
}

namespace vesk::host {

class WindowLevels;

class AccessibilityHelperCard;

// Opens the settings for a permission and floats a card beside the desktop's settings
// window that says what to switch on. The card follows that window every 0.2 s and closes
// itself once the permission is granted (for Accessibility on X11: at the first look, since an
// X11 session grants it). show() and hide() post their work to the event loop in order.
class AccessibilityHelper final : public HelperPanel {
public:
    static constexpr std::chrono::milliseconds kTrackInterval{200};
    static constexpr std::chrono::milliseconds kFadeIn{250};

    AccessibilityHelper(platform::Platform& platform, engine::Scheduler& scheduler, WindowLevels& levels);
    ~AccessibilityHelper() override;

    void show(HelperKind kind) override;
    void hide() override;

    // The card on screen; none while hidden.
    [[nodiscard]] AccessibilityHelperCard* panel() const;
    [[nodiscard]] HelperKind kind() const { return _kind; }

private:
    void showNow(HelperKind kind);
    void hideNow();
    void present();
    void position();
    void scheduleTick();
    [[nodiscard]] bool granted() const;
    // Posted work holds this weakly.
    template <class F>
    void post(F work);

    platform::Platform& _platform;
    engine::Scheduler& _scheduler;
    WindowLevels& _levels;
    QPointer<AccessibilityHelperCard> _panel;
    engine::TaskHandle _trackTimer;
    engine::Animation _fade;
    HelperKind _kind = HelperKind::Accessibility;
    std::shared_ptr<int> _alive = std::make_shared<int>();
};

} // namespace vesk::host
