/*
 * Shows the setup step that asks for the microphone and for typing into other apps. The
 * permissions controller holds the truth: each change it reports runs refresh(), which derives
 * both cards, the Continue button and the demo from it, and _speak(), which picks the spoken line.
 * Clicks go the other way, from a card's signal through the page to a request on the controller,
 * whose answer comes back as a change. The cards and the demo switcher compare new input with what
 * they show, so refresh() may run as often as needed.
 */
#include "app/view/auth/setup_permissions_page.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/main.h"
#include "app/view/auth/setup_demos.h"
#include "app/view_model/controllers/permissions/permissions_controller.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "engine/async.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "engine/subtree_picture.h"
#include "engine/svg_icon.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

using engine::colors::argb;

constexpr uint32_t kTeal = 0xFF2E9E8F;

// A 24 px teal circle with a white check: a permission that is granted.
class GrantedCheck : public QWidget {
public:
    explicit GrantedCheck(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(argb(kTeal));
        p.drawEllipse(rect());
        engine::SvgIcon::paint(p, QRectF(4, 4, 16, 16),
                               VeskAssets::of(this).path(QStringLiteral("icons/checkmark.svg")), Qt::white);
    }
};

constexpr double kCardRadius = 16;

// The card's glass reaches below the card (the focused look's halo); the card keeps room for it,
// which the spacing under it gives back.
int roomBelowCard() { return GlassLayer::roomFor(GlassInputBorder::reach(kCardRadius)).bottom(); }

// buildBody() casts this widget's layout back to QVBoxLayout, so it has to stay one.
QWidget* leftColumn(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return column;
}

} // namespace

// --- PermissionCard

PermissionCard::PermissionCard(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, roomBelowCard());
    _content = new QWidget;
    _surface = new GlassFieldSurface(_content, GlassFieldState::rest, kCardRadius, this);
    layout->addWidget(_surface);
}

QString PermissionCard::titleText() const { return _title ? _title->text() : QString(); }
QString PermissionCard::hintText() const { return _hint ? _hint->text() : QString(); }

void PermissionCard::setParams(const PermissionCardParams& params) {
    // refresh() calls this on every controller change. Equal parameters return early, which keeps
    // the card's buttons, and any focus on them, alive. `_built` lets the first call through even
    // when the parameters equal the defaults.
    if (_built && params == _params) return;
    _params = params;
    _built = true;
    rebuild();
}

void PermissionCard::rebuild() {
    const PermissionCardParams& p = _params;
    _surface->setState(p.highlighted && !p.granted ? GlassFieldState::focused : GlassFieldState::rest);
    // Hidden at once, deleted later: this may run inside the click of the button that goes.
    for (QObject* child : _content->children()) {
        // The children include the layout object, which is no widget and is deleted separately
        // below.
        if (!child->isWidgetType()) continue;
        auto* widget = static_cast<QWidget*>(child);
        widget->hide();
        widget->deleteLater();
    }
    // A widget holds one layout at a time, so the old one must be gone before the new row is
    // installed. Deleting it leaves the widgets it managed alone; they wait for their deferred
    // deletion.
    delete _content->layout();
    // The old buttons are still waiting for deletion, so these pointers are cleared in case the
    // new state creates neither.
    _action = nullptr;
    _reopen = nullptr;

    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(20, 18, 18, 18);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _title = new VeskText(p.granted ? p.grantedTitle : p.title, SetupText::body(Qt::black, 1.5, 15, 600), _content);
    _title->setMaxLines(0);
    column->addWidget(_title);
    column->addSpacing(4);
    _hint = new VeskText(p.granted ? p.grantedHint : p.hint,
                         SetupText::body(argb(SetupText::kGrey), 1.5, 13.5), _content);
    _hint->setMaxLines(0);
    column->addWidget(_hint);
    // Waiting takes precedence over the action: with both set, the card shows the dots and, if
    // allowed, the reopen link, but no action button. A granted card has neither.
    if (!p.granted && p.waiting) {
        column->addSpacing(14);
        auto* waiting = new QHBoxLayout;
        waiting->setSpacing(0);
        waiting->addWidget(new VeskDots(argb(kTeal), 5, _content));
        waiting->addSpacing(10);
        waiting->addWidget(new VeskText(QStringLiteral("Waiting for you in System Settings\u2026"),
                                        SetupText::body(argb(SetupText::kGrey), 1.5, 13), _content));
        if (p.canReopen) {
            auto* again = new SetupQuietButton(QStringLiteral("Open again"), true, _content);
            connect(again, &QAbstractButton::clicked, this, &PermissionCard::reopen);
            _reopen = again;
            waiting->addWidget(again);
        }
        waiting->addStretch(1);
        column->addLayout(waiting);
    } else if (!p.granted && p.hasAction) {
        column->addSpacing(14);
        GlassButton::Params b;
        b.label = p.actionLabel;
        b.size = GlassSize::medium;
        b.tone = GlassTone::clear;
        _action = new GlassButton(b, _content);
        connect(_action, &QAbstractButton::clicked, this, &PermissionCard::allow);
        auto* actionRow = new QHBoxLayout;
        actionRow->addWidget(_action);
        actionRow->addStretch(1);
        column->addLayout(actionRow);
    }
    row->addLayout(column, 1);
    if (p.granted) row->addWidget(new GrantedCheck(_content), 0, Qt::AlignTop);
}

// --- DemoSwitcher

DemoSwitcher::DemoSwitcher(QWidget* parent) : QWidget(parent) {
    installKitAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(120, 90);
}

// The keys are those refresh() passes. Any key not listed, "mic" among them, gives the microphone
// demo, so a new key needs its own line here.
SetupDemo* DemoSwitcher::make(const QString& key, const QString& message, QWidget* parent) {
    if (key == QLatin1String("done")) return new AllSetDemo(parent);
    if (key == QLatin1String("ax-unavailable")) return new UnavailableDemo(message, parent);
    if (key == QLatin1String("ax")) return new PermissionsDemo(false, parent);
    if (key == QLatin1String("mic-settings")) return new PermissionsDemo(true, parent);
    return new MicrophoneDemo(parent);
}

void DemoSwitcher::showDemo(const QString& key, const QString& message) {
    if (key == _key && message == _message && _current) return;
    _key = key;
    _message = message;
    // A switch that is still running is ended before the next begins, so at most two demos take
    // part: the one shown until now becomes the outgoing one.
    if (_switch.isRunning()) _switch.finish();
    if (_outgoing) _outgoing->deleteLater();
    _outgoing = _current;
    // Painted by this switcher only: the demos never show as widgets of their own.
    _current = make(key, message, this);
    _current->hide();
    // The first demo has nothing to fade from and stands at full strength at once.
    if (!_outgoing) {
        _c = 1;
        update();
        return;
    }
    // `_c` runs linearly; paintEvent() bends it separately for each demo, so the two can follow
    // different curves from one clock.
    _switch.start(
        0, 1, kSwitch,
        [this](double c) {
            _c = c;
            update();
        },
        engine::curves::linear,
        [this] {
            if (_outgoing) _outgoing->deleteLater();
            _outgoing = nullptr;
            update();
        });
}

// `value` drives both opacity and size: at 0.5 the demo is half opaque and at 0.97 + 0.03 × 0.5 =
// 0.985 of its fitted size. The fit shrinks a demo to the switcher's box but never enlarges it
// past its own size. The translations around the scaling keep the demo's centre on the switcher's
// centre.
void DemoSwitcher::paintDemo(QPainter& p, SetupDemo* demo, double value) const {
    if (!demo || value <= 0) return;
    const double fit = std::min({1.0, width() / double(SetupDemo::kWidth), height() / double(SetupDemo::kHeight)});
    const double scale = fit * (0.97 + 0.03 * value);
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * value);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-SetupDemo::kWidth / 2.0, -SetupDemo::kHeight / 2.0);
    demo->paintFrame(p);
}

QString DemoSwitcher::spokenText() const { return _current ? _current->spokenText() : QString(); }

void DemoSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The outgoing demo is painted first, so the incoming one lies over it. As `_c` goes from 0 to
    // 1, the first fades from 1 to 0 and the second from 0 to 1; with no outgoing demo the current
    // one is painted in full.
    paintDemo(p, _outgoing, engine::curves::easeInCubic(1 - _c));
    paintDemo(p, _current, _outgoing ? engine::curves::easeOutCubic(_c) : 1.0);
}

void DemoSwitcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The demos are hidden widgets and get no paint events of their own, so each tick repaints the
    // switcher, which draws them. hideEvent() undoes both steps taken here.
    _frames = engine::AnimationTicker::instance().listen([this](std::chrono::milliseconds) { update(); });
    engine::SubtreePicture::setLive(this, true);
}

void DemoSwitcher::hideEvent(QHideEvent* event) {
    _frames.cancel(); // nothing to see: no frames
    engine::SubtreePicture::setLive(this, false);
    QWidget::hideEvent(event);
}

// --- SetupPermissionsPage

namespace {

SetupShell::Params shellParams(double progress, SessionController* session, QWidget* body) {
    SetupShell::Params params;
    params.progress = progress;
    params.child = body;
    params.backLabel = QStringLiteral("Sign out");
    params.session = session;
    return params;
}

} // namespace

// Either sign is enough: a non-empty WAYLAND_DISPLAY, or XDG_SESSION_TYPE reading "wayland" in any
// letter case.
bool SetupPermissionsPage::isWaylandSession() {
    return !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()
           || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

// Wayland is answered first, whatever is missing. Otherwise the names are joined into the
// sentence: for "A" and "B" it reads "This X server lacks A and B, … Turn them on", for "A" alone
// "Turn it on". With nothing missing the text is empty.
QString SetupPermissionsPage::unavailableHint(bool wayland, const QStringList& missing) {
    if (wayland) return QStringLiteral("Vesk types through X11. Log out, pick an Xorg session and open Vesk again.");
    if (missing.isEmpty()) return {};
    return QStringLiteral("This X server lacks ") + missing.join(QStringLiteral(" and "))
           + QStringLiteral(", which Vesk needs to type for you. Turn ") + QLatin1String(missing.size() > 1 ? "them" : "it")
           + QStringLiteral(" on, then retry.");
}

// Unlike `unavailable` in refresh(), this leaves out whether the permission is granted. It is
// asked from the action button, which a granted card does not have.
bool SetupPermissionsPage::accessibilityUnavailable() const {
    return isWaylandSession() || (_permissions && !_permissions->accessibilityMissing().isEmpty());
}

// Runs while the constructor's arguments are evaluated, before the shell or any member exists. It
// may therefore only build widgets and hand them over in Parts; wiring them to the page is left to
// the constructor body.
SetupPermissionsPage::Parts SetupPermissionsPage::buildBody() {
    Parts parts;
    parts.body = new QWidget;
    auto* row = new QHBoxLayout(parts.body);
    row->setContentsMargins(64, 0, 64, 0);
    row->setSpacing(48);

    QWidget* column = leftColumn(parts.body);
    auto* c = static_cast<QVBoxLayout*>(column->layout());
    c->addStretch(1);
    c->addWidget(VeskText::heading(QStringLiteral("Enable core features"), SetupText::title(), 1, column));
    c->addSpacing(8);
    auto* line = new VeskText(QStringLiteral("Two quick approvals, and Vesk can hear you and type for you."),
                              SetupText::body(argb(SetupText::kGrey)), column);
    line->setMaxLines(0);
    c->addWidget(line);
    c->addSpacing(26);
    parts.mic = new PermissionCard(column);
    parts.mic->setObjectName(QStringLiteral("microphoneCard"));
    c->addWidget(parts.mic);
    // The card already reserves room below itself, so only the rest of the 12 px gap is added. If
    // that room were 10, the spacing would be 2; if it were 20, the spacing would be 0 and the gap
    // 20.
    c->addSpacing(std::max(0, 12 - roomBelowCard()));
    parts.ax = new PermissionCard(column);
    parts.ax->setObjectName(QStringLiteral("accessibilityCard"));
    c->addWidget(parts.ax);
    c->addSpacing(std::max(0, 26 - roomBelowCard()));
    parts.continueButton = new SetupPrimaryButton(QStringLiteral("Continue"), 200);
    parts.continueButton->setObjectName(QStringLiteral("setupNext"));
    parts.continueBox = new FadedContent(parts.continueButton, column);
    // The box has the button's size from the start, so the column does not shift when Continue
    // fades in.
    parts.continueBox->setFixedSize(parts.continueButton->sizeHint());
    c->addWidget(parts.continueBox, 0, Qt::AlignLeft);
    c->addStretch(1);
    row->addWidget(column, 10);

    parts.demos = new DemoSwitcher(parts.body);
    row->addWidget(parts.demos, 11);
    return parts;
}

// The shell's constructor needs the finished body as its child, and the members need the widgets
// inside it. Building the parts first and delegating gives both the same set.
SetupPermissionsPage::SetupPermissionsPage(double progress, PermissionsController* permissions, VoiceGuide* guide,
                                           SessionController* session, QWidget* parent)
    : SetupPermissionsPage(progress, permissions, guide, session, parent, buildBody()) {}

SetupPermissionsPage::SetupPermissionsPage(double progress, PermissionsController* permissions, VoiceGuide* guide,
                                           SessionController* session, QWidget* parent, Parts parts)
    : SetupShell(shellParams(progress, session, parts.body), parent), _permissions(permissions), _guide(guide),
      _micCard(parts.mic), _axCard(parts.ax), _continueBox(parts.continueBox), _continue(parts.continueButton),
      _demos(parts.demos) {
    setObjectName(QStringLiteral("setupPage0"));
    connect(_micCard, &PermissionCard::allow, this, &SetupPermissionsPage::allowMicrophone);
    connect(_axCard, &PermissionCard::allow, this, [this] {
        // Nothing can open where the desktop lacks the parts: the button asks it again instead.
        if (accessibilityUnavailable()) {
            if (_permissions) engine::fireAndForget(_permissions->retryAccessibility(), "Permissions: retry");
        } else {
            _allowAccessibility();
        }
    });
    connect(_axCard, &PermissionCard::reopen, this, &SetupPermissionsPage::_allowAccessibility);
    connect(_continue, &QAbstractButton::clicked, this, [this] {
        // The grants are asked again at the click, so moving on does not rest on the button's
        // enabled state alone.
        if (_permissions && _permissions->isMicrophoneGranted() && _permissions->isAccessibilityGranted())
            emit continued();
    });
    // Without a controller yet, the first refresh waits for the root's, so the first frame shows
    // its state rather than fading into it.
    if (_permissions) refresh();
}

SetupPermissionsPage::~SetupPermissionsPage() {
    // The host's floating helper goes with the page, however the page is left.
    engine::fireAndForget(NativeService::hideAccessibilityHelper(), "Permissions page: hide the helper");
}

void SetupPermissionsPage::showEvent(QShowEvent* event) {
    SetupShell::showEvent(event);
    // A widget can be shown more than once; the flag keeps the connections and the first checks
    // from being made again.
    if (_started) return;
    _started = true;
    if (!_permissions || !_guide) {
        // Controllers passed to the constructor take precedence; the app supplies just those that
        // are null.
        if (MyApp* app = MyApp::of(this)) {
            if (!_permissions) _permissions = app->permissionsController();
            if (!_guide) _guide = app->voiceGuide();
        }
    }
    refresh();
    if (!_permissions) return;
    connect(_permissions, &engine::ChangeNotifier::changed, this, &SetupPermissionsPage::refresh);
    QPointer<SetupPermissionsPage> self(this);
    engine::afterFirstFrame(this, [self] {
        if (!self || !self->_permissions) return;
        // The page is passed as a parameter and not captured: a coroutine keeps its parameters in
        // its own frame, while captures would end with this temporary lambda.
        engine::fireAndForget(
            [](QPointer<SetupPermissionsPage> page) -> QCoro::Task<void> {
                // Both checks are called before the first wait, so neither holds up the other's
                // start. The page may be destroyed during the waits, hence the test after them.
                auto accessibility = page->_permissions->checkAccessibilityStatus();
                auto microphone = page->_permissions->checkMicrophoneStatus();
                co_await accessibility;
                co_await microphone;
                if (!page || !page->_permissions) co_return;
                // _speak() is connected only after this first call, so changes reported during the
                // first checks are not spoken one by one; the first line fits the state they
                // settle on.
                page->_speak();
                connect(page->_permissions, &engine::ChangeNotifier::changed, page, &SetupPermissionsPage::_speak);
            }(self),
            "Permissions page: first checks");
    });
}

void SetupPermissionsPage::say(const char* id) {
    if (_guide) engine::fireAndForget(_guide->say(QString::fromLatin1(id)), "VoiceGuide.say");
}

// Speaks about what changed since the last call. The first call says the intro, or that all is
// done. After that, granting the microphone and then accessibility gives "perm_mic_done" and
// "perm_all_done"; both arriving together give just the latter. A microphone already granted at
// the first call is recorded below, so it is not announced later.
void SetupPermissionsPage::_speak() {
    if (!_permissions) return;
    const bool mic = _permissions->isMicrophoneGranted();
    const bool all = mic && _permissions->isAccessibilityGranted();
    if (!_lastAllGranted) say(all ? "perm_all_done" : "perm_intro");
    else if (all && !*_lastAllGranted) say("perm_all_done");
    else if (mic && !_lastMicGranted.value_or(false)) say("perm_mic_done");
    // Once granted, the wait is over for good: if the permission is withdrawn later, the card
    // offers its button again instead of the waiting dots.
    if (_permissions->isAccessibilityGranted() && _waitingForAccessibility) {
        _waitingForAccessibility = false;
        refresh();
    }
    _lastMicGranted = mic;
    _lastAllGranted = all;
}

void SetupPermissionsPage::allowMicrophone() {
    if (!_permissions) return;
    // Spoken before the request goes out. The request is made in the denied state too, where the
    // card's button reads "Open Settings".
    if (_permissions->isMicrophoneDenied()) say("perm_mic_settings");
    engine::fireAndForget(_permissions->requestMicrophonePermission(), "Permissions: microphone request");
}

void SetupPermissionsPage::_allowAccessibility() {
    // Set before refresh(), which turns it into the waiting row. That rebuild removes the very
    // button or link whose click may be running now.
    _waitingForAccessibility = true;
    refresh();
    say("perm_drag");
    if (_permissions) engine::fireAndForget(_permissions->openAccessibilityHelper(), "Permissions: accessibility helper");
}

// Without a controller everything counts as not granted: the microphone card is highlighted,
// accessibility offers its plain request unless the session is Wayland, and the microphone demo
// plays.
void SetupPermissionsPage::refresh() {
    const bool g = _permissions && _permissions->isMicrophoneGranted();
    const bool a = _permissions && _permissions->isAccessibilityGranted();
    const bool d = _permissions && _permissions->isMicrophoneDenied();
    const bool wayland = isWaylandSession();
    const QStringList missing = _permissions ? _permissions->accessibilityMissing() : QStringList();
    // A granted permission outweighs both obstacles, so the card then shows its granted text.
    const bool unavailable = !a && (wayland || !missing.isEmpty());
    const QString unavailableText = unavailableHint(wayland, missing);

    PermissionCardParams mic;
    mic.granted = g;
    mic.highlighted = !g;
    mic.title = QStringLiteral("Allow Vesk to use your microphone.");
    mic.grantedTitle = QStringLiteral("Microphone permission granted.");
    // Denied here means the sound server lists no microphone at all.
    const bool noSettings = d && _permissions->isSoundSettingsMissing();
    // The missing settings program is tested first because it is the narrower case: it holds only
    // when the microphone is denied as well.
    mic.hint = noSettings ? QStringLiteral("No sound settings program was found. Plug in a microphone, or install "
                                           "one such as pavucontrol to turn one on.")
               : d        ? QStringLiteral("No microphone found. Plug one in or turn one on in Sound settings.")
                          : QStringLiteral("Only while you hold your key. Nothing is heard otherwise.");
    mic.grantedHint = QStringLiteral("Your speech will be transcribed.");
    mic.actionLabel = d ? QStringLiteral("Open Settings") : QStringLiteral("Allow");
    _micCard->setParams(mic);

    PermissionCardParams ax;
    ax.granted = a;
    // The highlight leads through the steps in order: the microphone until it is granted, then
    // accessibility, and neither once both are. The two cards are never highlighted together.
    ax.highlighted = g && !a;
    ax.title = QStringLiteral("Allow Vesk to insert spoken words.");
    ax.grantedTitle = QStringLiteral("Accessibility permission granted.");
    ax.hint = unavailable ? unavailableText : QStringLiteral("Let Vesk type your words into any text box.");
    ax.grantedHint = QStringLiteral("Vesk can type into any app.");
    ax.actionLabel = unavailable ? QStringLiteral("Retry") : QStringLiteral("Allow");
    // Asking again cannot help within a Wayland session, so the button goes. With X11 parts
    // missing it stays, as "Retry".
    ax.hasAction = !wayland;
    // If the parts go missing during the wait, the dots give way to the "Retry" button.
    ax.waiting = !unavailable && _waitingForAccessibility && !a;
    ax.canReopen = true;
    _axCard->setParams(ax);

    // Out of reach, not just out of sight, until both are granted: no Tab stop, no Enter.
    const bool both = g && a;
    _continue->setEnabled(both);
    _continue->setFocusPolicy(both ? Qt::StrongFocus : Qt::NoFocus);
    // Comes after the button is enabled and takes focus, since a disabled widget cannot receive
    // it.
    if (both) contentControlsChanged();
    const double target = both ? 1 : 0;
    // The first run sets the opacity directly. Later runs fade only when the target changes, so
    // repeated refreshes leave a running fade alone. A reversal starts from the opacity reached:
    // withdrawn at 0.4, the button fades from 0.4 to 0.
    if (!_continueTarget) {
        _continueOpacity = target;
        static_cast<FadedContent*>(_continueBox)->setOpacity(target);
    } else if (*_continueTarget != target) {
        _continueFade.start(
            _continueOpacity, target, kContinueFade,
            [this](double v) {
                _continueOpacity = v;
                static_cast<FadedContent*>(_continueBox)->setOpacity(v);
            },
            engine::curves::easeInOut);
    }
    _continueTarget = target;

    // The first match wins, and the microphone comes before accessibility: with no microphone and
    // X11 parts missing, "mic-settings" shows first, and "ax-unavailable" follows once the
    // microphone is granted. The message is passed for that demo alone, so a change in the text
    // does not restart any other.
    _demos->showDemo(g && a          ? QStringLiteral("done")
                     : g && unavailable ? QStringLiteral("ax-unavailable")
                     : g                ? QStringLiteral("ax")
                     : d                ? QStringLiteral("mic-settings")
                                        : QStringLiteral("mic"),
                     g && unavailable ? unavailableText : QString());
}

} // namespace vesk
