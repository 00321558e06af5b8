/*
 * Opens the settings page for a permission and keeps a small card placed by the settings window
 * until the permission is granted or the card is closed. Requests from outside are posted to the
 * scheduler, where showNow() and hideNow() do the work. present() builds the card if needed,
 * places it, fades it in and starts a timer that sets itself again after each look. The card
 * pointer clears itself on deletion, and that is how the other steps know whether a card exists.
 */
#include "host/helper/accessibility_helper.h"

#include "host/helper/accessibility_helper_card.h"
#include "host/helper/helper_card_placement.h"
#include "host/pill/window_levels.h"
#include "platform/audio_inputs.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/settings_window.h"
#include "platform/window_system.h"
#include "platform/workspace.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include <algorithm>

namespace vesk::host {

namespace {

platform::SettingsSection sectionOf(HelperKind kind) {
    return kind == HelperKind::Accessibility ? platform::SettingsSection::Accessibility
                                             : platform::SettingsSection::Microphone;
}

// The default input's name, else the first input's.
std::optional<QString> inputDeviceName(platform::AudioInputs& inputs) {
    const auto devices = inputs.list();
    if (devices.empty()) return std::nullopt;
    const auto chosen = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; });
    return chosen != devices.end() ? chosen->name : devices.front().name;
}

// Lightness runs from 0 to 255, so a window colour in the darker half counts as dark.
bool darkAppearance() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

// Window-system pixels to the toolkit's coordinates.
QRect toLogical(const QRect& pixels, double ratio) {
    if (ratio == 1.0) return pixels;
    // At ratio 2 a window at (200, 100) sized 800 by 600 becomes (100, 50) sized 400 by 300;
    // toRect() rounds what doesn't divide evenly.
    return QRectF(pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio).toRect();
}

} // namespace

AccessibilityHelper::AccessibilityHelper(platform::Platform& platform, engine::Scheduler& scheduler,
                                         WindowLevels& levels)
    : _platform(platform), _scheduler(scheduler), _levels(levels) {}

AccessibilityHelper::~AccessibilityHelper() {
    _trackTimer.cancel();
    delete _panel;
}

AccessibilityHelperCard* AccessibilityHelper::panel() const { return _panel; }

// The work captures a bare `this`, so the weak pointer is tested before it runs: once the helper
// is destroyed, queued work does nothing.
template <class F>
void AccessibilityHelper::post(F work) {
    _scheduler.post([alive = std::weak_ptr<int>(_alive), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void AccessibilityHelper::show(HelperKind kind) {
    post([this, kind] { showNow(kind); });
}

void AccessibilityHelper::hide() {
    post([this] { hideNow(); });
}

void AccessibilityHelper::showNow(HelperKind kind) {
    // A card of the other kind has other texts: it is built anew.
    if (_panel && kind != _kind) {
        // The fade ends before its card goes. Deleting empties _panel, which makes present() build
        // a new card below.
        _fade.stop();
        delete _panel;
    }
    _kind = kind;
    // A desktop without this settings page still gets the card.
    (void)_platform.permissions().openSettings(sectionOf(kind));
    present();
}

// Does no harm when nothing is shown: deleting a null pointer has no effect.
void AccessibilityHelper::hideNow() {
    _trackTimer.cancel();
    _fade.stop();
    delete _panel;
}

void AccessibilityHelper::present() {
    const bool compositor = _platform.windows().hasCompositor();
    if (!_panel) {
        const std::optional<QString> device =
            _kind == HelperKind::Microphone ? inputDeviceName(_platform.audioInputs()) : std::nullopt;
        // The close callback uses hide(), which posts, rather than hideNow(), so the card isn't
        // deleted in the middle of its own button's click.
        _panel = new AccessibilityHelperCard(
            helperCardContent(_kind, helperAppName(), device, darkAppearance()), [this] { hide(); }, compositor);
        _levels.apply(_panel, WindowLevel::floating);
    }
    // Placed before it is shown, so the card doesn't appear elsewhere and jump.
    position();
    // Without a compositor a window is either there or not.
    if (compositor) _panel->setWindowOpacity(0.0);
    _panel->show();
    _levels.restack();
    if (compositor) {
        // The callback holds its own guarded pointer, so a step that comes after the card's
        // deletion is skipped.
        _fade.start(0.0, 1.0, kFadeIn, [panel = _panel](double opacity) {
            if (panel) panel->setWindowOpacity(opacity);
        });
    }
    scheduleTick();
}

void AccessibilityHelper::scheduleTick() {
    // Showing a card that is already up comes through here again; cancelling first keeps a single
    // chain of ticks running.
    _trackTimer.cancel();
    _trackTimer = _scheduler.postDelayed(kTrackInterval, [this, alive = std::weak_ptr<int>(_alive)] {
        if (!alive.lock() || !_panel) return;
        if (granted()) {
            hideNow();
            return;
        }
        position();
        scheduleTick();
    });
}

bool AccessibilityHelper::granted() const {
    platform::Permissions& permissions = _platform.permissions();
    if (_kind == HelperKind::Microphone)
        return permissions.microphoneAuthorization() == platform::MicrophoneAuthorization::Authorized;
    return permissions.isAccessibilityTrusted(false);
}

void AccessibilityHelper::position() {
    if (!_panel) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // If the windows can't be listed, the search gets an empty list, and the origin is worked out
    // from what it yields and the screen area.
    std::optional<QRect> settings =
        platform::findSettingsWindow(_platform.workspace()
                                         .onScreenWindows(platform::isSettingsProgram)
                                         .value_or(QList<platform::ScreenWindow>()));
    if (settings) settings = toLogical(*settings, ratio);
    const std::optional<QRect> area = screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    // Without an origin the card stays where it is.
    const auto origin = helperCardOrigin(_panel->size(), settings, area);
    // A card at rest is left alone.
    if (origin && *origin != _panel->pos()) _panel->move(*origin);
}

} // namespace vesk::host
