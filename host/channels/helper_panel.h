#pragma once

namespace vesk::platform {
class Permissions;
}

namespace vesk::host {

enum class HelperKind { Accessibility, Microphone };

// The floating card that explains which permission to switch on. Both calls return at once.
class HelperPanel {
public:
    virtual ~HelperPanel() = default;
    // Opens the kind's settings and shows the card beside them.
    virtual void show(HelperKind kind) = 0;
    virtual void hide() = 0;
};

// Until the card exists: showing opens the settings alone, hiding has nothing to hide.
class SettingsOnlyHelperPanel final : public HelperPanel {
public:
    explicit SettingsOnlyHelperPanel(platform::Permissions& permissions) : _permissions(permissions) {}
    void show(HelperKind kind) override;
    void hide() override {}

private:
    platform::Permissions& _permissions;
};

} // namespace vesk::host
