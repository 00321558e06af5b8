/*
 * Records one key for dictation and writes it to the session's settings. A key can arrive by two
 * routes, the window's hardware key handler and the raw modifier listener; both end in _store,
 * which leaves recording before it starts the write, so only the first accepted key counts.
 * Whether the dialog records is held in _recordingAction, and _build derives the cap's text,
 * accessible name and tint from it and from the session. The hot key grab is suspended once per
 * recording, and _grabSuspended makes sure that the end of the recording or the destructor resumes
 * it.
 */
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/models/hot_key_settings.h"
#include "app/utils/hot_key_formatter.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/auth/setup_kit.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "engine/async.h"
#include "engine/colors.h"
#include "engine/hardware_keyboard.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr uint32_t kGrey = 0xFF757575;
constexpr int kWidth = 520;
constexpr int kCapRoom = 16; // around the binding row, for the lit cap's glow

using engine::colors::argb;

constexpr engine::LogArea hotkeyBindingDialogLog{"HotKeyBindingDialog", engine::LogArea::Form::Colon};

QString typeName(QEvent::Type type) {
    return type == QEvent::KeyPress ? QStringLiteral("KeyDown") : QStringLiteral("KeyUp");
}

// A coroutine that can outlive the dialog: it takes its own QPointer and its own copy of the
// settings and never touches the dialog, so closing the dialog does not disturb a running write.
// The result only decides whether the log line is written.
QCoro::Task<void> storeKey(QPointer<SessionController> session, HotKeySettings settings) {
    if (!session) co_return;
    auto write = session->updateHotKeySettings(settings);
    const bool stored =
        co_await awaitAccountWrite(std::move(write), QStringLiteral("HotKeyBindingDialog: "),
                                   QStringLiteral("Your dictation key is set. Vesk will save it to your account "
                                                  "when the connection is back."));
    if (stored) hotkeyBindingDialogLog(QStringLiteral("Session updated."));
}

// The brand mark's box, tinted teal while recording.
class BrandBox : public QWidget {
public:
    explicit BrandBox(QWidget* mark) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(10, 10, 10, 10);
        l->addWidget(mark, 0, Qt::AlignCenter);
        setFixedSize(40, 40);
    }
    void setRecording(bool recording) {
        _recording = recording;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(engine::colors::withOpacity(argb(_recording ? brandTeal() : 0xFFF5F5F5), 0.10));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    bool _recording = false;
};

// The X keysyms the window's key events carry (the X protocol's values; the library links no X).
namespace keysym {
// Left and right variants have keysyms of their own, while Qt gives both sides the same key code.
// The keypad digits run without a gap from Keypad0 to Keypad9, so _isKeyBlocked can test them as a
// range.
constexpr quint32 ShiftL = 0xffe1, ShiftR = 0xffe2, ControlL = 0xffe3, ControlR = 0xffe4, CapsLock = 0xffe5,
                  AltL = 0xffe9, AltR = 0xffea, SuperL = 0xffeb, SuperR = 0xffec, Keypad0 = 0xffb0, Keypad9 = 0xffb9;
constexpr quint32 AudioLowerVolume = 0x1008FF11, AudioMute = 0x1008FF12, AudioRaiseVolume = 0x1008FF13,
                  AudioMicMute = 0x1008FFB2;
} // namespace keysym

// Window keys by keysym first: only the keysym tells the sides apart.
struct NamedKey {
    // A zero in keysym or key means that the row does not match by that column; the lookup skips
    // it. The Escape row, for example, matches only by its Qt key, and the left Shift row only by
    // its keysym.
    quint32 keysym;
    int key;
    const char* name;
};
// The names are what gets stored, and the side modifiers must be names that
// HotKeyController::isModifierKeyName accepts, or _isKeySupported refuses the key. Both Tab and
// Backtab read as "tab", since Qt reports Shift+Tab as a key of its own.
const NamedKey kNamedKeys[] = {
    {keysym::SuperL, 0, "cmd_left"},
    {keysym::SuperR, 0, "cmd_right"},
    {keysym::AltL, 0, "alt_left"},
    {keysym::AltR, 0, "alt_right"},
    {keysym::ControlL, 0, "ctrl_left"},
    {keysym::ControlR, 0, "ctrl_right"},
    {keysym::ShiftL, 0, "shift_left"},
    {keysym::ShiftR, 0, "shift_right"},
    {keysym::CapsLock, Qt::Key_CapsLock, "caps_lock"},
    {keysym::AudioMute, Qt::Key_VolumeMute, "mute"},
    {keysym::AudioRaiseVolume, Qt::Key_VolumeUp, "volume_up"},
    {keysym::AudioLowerVolume, Qt::Key_VolumeDown, "volume_down"},
    {keysym::AudioMicMute, Qt::Key_MicMute, "mic"},
    {0, Qt::Key_Escape, "escape"},
    {0, Qt::Key_Up, "up"},
    {0, Qt::Key_Down, "down"},
    {0, Qt::Key_Left, "left"},
    {0, Qt::Key_Right, "right"},
    {0, Qt::Key_Delete, "delete"},
    {0, Qt::Key_Backspace, "backspace"},
    {0, Qt::Key_Insert, "insert"},
    {0, Qt::Key_Home, "home"},
    {0, Qt::Key_End, "end"},
    {0, Qt::Key_PageUp, "page_up"},
    {0, Qt::Key_PageDown, "page_down"},
    {0, Qt::Key_Tab, "tab"},
    {0, Qt::Key_Backtab, "tab"},
};

// Leaves fn out whatever the controller answers for it; _isKeySupported accepts fn by a separate
// test.
bool isSideModifierName(const QString& name) {
    return name != QLatin1String("fn") && HotKeyController::isModifierKeyName(name);
}

} // namespace

// --- WindowKey

WindowKey WindowKey::from(const QKeyEvent& event) {
    // Copies everything the rules need, so they can run on plain values without a live QKeyEvent.
    return {event.type(), event.key(), event.nativeVirtualKey(), event.isAutoRepeat(), event.text()};
}

// --- HotKeyCap

HotKeyCap::HotKeyCap(QWidget* parent) : GlassControl(parent), _t([this] {
    // Glass and text colour both depend on t(), so every step of the animation repaints the layer
    // and the cap. The callback uses _glass, which is set in the constructor body; the value must
    // not be run before that.
    _glass->update();
    update();
}) {
    // A fixed 140 by 52 keeps the row still when the text changes between a short key name and
    // "PRESS A KEY".
    setFixedSize(sizeHint());
    // The layer needs room for whichever recipe reaches further, as the cap blends between the
    // two. The margins are joined side by side by their maximum, with 5 as the floor: reaches of 3
    // and 12 give 12, reaches of 2 and 3 give 5.
    _glass = new GlassLayer(this,
                            GlassLayer::roomFor(GlassPainter(VeskGlass::button(), 14, 15).reach())
                                | GlassLayer::roomFor(GlassPainter(VeskGlass::keyLit(), 14, 15).reach())
                                | QMargins(5, 5, 5, 5),
                            [this](QPainter& p, const QRectF& box) {
                                GlassPainter(recipe(), 14, 15).paint(p, box);
                                if (showsFocusRing()) paintFocusRing(p, box, 16, 18);
                            });
}

void HotKeyCap::setRecording(bool recording) {
    _t.runTo(recording ? 1 : 0, kLight, engine::curves::easeOut, GlassValue::Pace::whole);
}

// At t 0 this is the plain button, at t 1 the lit key. textColor runs from black to white on the
// same t, so the label keeps its contrast as the glass changes under it.
GlassRecipePtr HotKeyCap::recipe() const { return GlassRecipe::lerp(VeskGlass::button(), VeskGlass::keyLit(), t()); }

QColor HotKeyCap::textColor() const { return engine::colors::lerp(Qt::black, Qt::white, t()); }

// The ring is drawn inside the glass layer's painter, so the layer has to be redrawn; updating the
// cap alone would not ask for that.
void HotKeyCap::focusRingChanged() { _glass->update(); }

void HotKeyCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass goes first, as the label is painted over it. The label gets one line in 140 - 2 *
    // 8 = 124 px.
    _glass->paintInControl(p);
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.labelLarge;
    style.weight = 800;
    style.color = textColor();
    engine::TextLayout::paint(p, QRectF(rect()).adjusted(8, 0, -8, 0), text(), style, Qt::AlignCenter, 1);
}

// --- HotKeyBindingDialog

HotKeyBindingDialog::HotKeyBindingDialog(SessionController* session, HotKeyController* hotKeys, QWidget* parent)
    : GlassDialog({.radius = 28}, parent), _session(session), _hotKeys(hotKeys) {
    const auto& theme = VeskTheme::lightTheme();
    auto* box = new QWidget;
    box->setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(box);
    // No right inset on the column: the cap's and the close button's glass reach past their edges,
    // and a parent clips what lies outside it, so each row keeps the 36 itself.
    column->setContentsMargins(36, 36, 0, 36);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 36, 0);
    header->setSpacing(0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    engine::TextStyle title = theme.textTheme.headlineSmall;
    title.weight = 800;
    title.letterSpacing = -0.5;
    title.color = Qt::black;
    titles->addWidget(VeskText::heading(QStringLiteral("Shortcuts"), title, 2));
    titles->addWidget(new VeskText(QStringLiteral("Assign a single key for each action"),
                                   withColor(theme.textTheme.bodyMedium, argb(kGrey))));
    header->addLayout(titles, 1);
    _close = dialogCloseButton(this);
    header->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(header);
    // The binding row brings kCapRoom as its own top margin, so only the rest is added here: 24 +
    // 16 makes the 40 px gap. Changing kCapRoom leaves the visible distance as it is.
    column->addSpacing(40 - kCapRoom);

    // The binding row, in the scope that holds the dialog's focus.
    _focusScope = new QWidget;
    auto* row = new QHBoxLayout(_focusScope);
    // These margins lie inside the parent of the cap, so its glow has 16 px above and below and 36
    // px to the right before it is clipped.
    row->setContentsMargins(0, kCapRoom, 36, kCapRoom);
    row->setSpacing(0);
    auto* brand = new BrandBox(new VeskMark(20, Qt::black));
    // Held as a plain QWidget because BrandBox is local to this file. _build casts it back without
    // a check, so nothing but a BrandBox may be put here.
    _brandBox = brand;
    row->addWidget(brand, 0, Qt::AlignVCenter);
    row->addSpacing(16);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    engine::TextStyle bindingTitle = theme.textTheme.titleMedium;
    bindingTitle.weight = 700;
    bindingTitle.color = argb(0xFF1A1A1A);
    names->addWidget(new VeskText(QStringLiteral("Voice Dictation"), bindingTitle));
    auto* hint = new VeskText(QStringLiteral("Press and hold to record, double tap for hands-free"),
                              withColor(theme.textTheme.bodySmall, argb(kGrey)));
    hint->setMaxLines(0);
    names->addWidget(hint);
    row->addLayout(names, 1);
    row->addSpacing(24);
    _cap = new HotKeyCap;
    connect(_cap, &QAbstractButton::clicked, this, &HotKeyBindingDialog::startRecording);
    row->addWidget(_cap, 0, Qt::AlignVCenter);
    column->addWidget(_focusScope);
    // Comes to 0 at present, since the row's bottom margin already gives the 16 px; the sum stays
    // 16 if kCapRoom is made smaller.
    column->addSpacing(16 - kCapRoom);
    layout()->addWidget(box);

    // The callbacks below are kept by others, so they hold a guarded pointer and do nothing once
    // the dialog is gone.
    QPointer<HotKeyBindingDialog> self(this);
    engine::HardwareKeyboard::instance().addHandler(this, [self](const QKeyEvent& event) {
        return self && self->_handleHardwareKey(event);
    });
    engine::afterFirstFrame(_focusScope, [self] {
        if (self) self->_cap->setFocus(Qt::OtherFocusReason);
    });
    // A change of the session runs _build again, so the cap follows a key that is stored while the
    // dialog is open.
    if (_session) connect(_session, &SessionController::changed, this, &HotKeyBindingDialog::_build);
    // Has to come after the cap and the brand box are made, because _build uses both without a
    // null check.
    _build();
}

HotKeyBindingDialog::~HotKeyBindingDialog() {
    // The handler and the raw listener are registered under this pointer and have to be taken back
    // under the same one.
    engine::HardwareKeyboard::instance().removeHandler(this);
    _stopFnListening();
    // A dialog destroyed in the middle of a recording never reaches _endRecording, so the grab is
    // resumed here. The flag is false when this dialog suspended nothing.
    if (_grabSuspended && _hotKeys) _hotKeys->resumeGrab();
}

HotKeyController* HotKeyBindingDialog::hotKeys() {
    // The root view is looked up on first use, not in the constructor, and the result is kept. As
    // _hotKeys is a QPointer, a controller that has been destroyed reads as null and is looked up
    // again.
    if (!_hotKeys)
        if (MyApp* app = MyApp::of(this)) _hotKeys = app->hotKeyController();
    return _hotKeys;
}

QString HotKeyBindingDialog::capText() const { return _cap->text(); }

// Creates no widgets: it brings the existing ones in line with the recording state and the stored
// key. It can be called at any time after construction and in any state.
void HotKeyBindingDialog::_build() {
    const QString stored = _session ? _session->user().hotKeySettings.dictationShortcut : QString();
    hotkeyBindingDialogLog(QStringLiteral("Building with settings -> Dictation: ") + stored);
    _cap->setText(isRecording() ? QStringLiteral("PRESS A KEY") : HotKeyFormatter::format(stored));
    // The cap paints the key or the wait: a reader hears which, on the focused cap.
    _cap->setAccessibleName(isRecording() ? QStringLiteral("Voice Dictation key, waiting: press a key")
                                          : QStringLiteral("Voice Dictation key: ") + HotKeyFormatter::format(stored));
    _cap->setRecording(isRecording());
    static_cast<BrandBox*>(_brandBox)->setRecording(isRecording());
}

// May be called while already recording, as the cap stays clickable: the grab is not suspended
// twice and the raw listener is replaced.
void HotKeyBindingDialog::startRecording() {
    // isRecording tests only that a value is present, not which one.
    _recordingAction = QStringLiteral("dictation");
    // The flag is set only when a controller was found, which keeps suspendGrab and resumeGrab in
    // pairs. Without a controller recording goes on, and the next click tries again.
    if (!_grabSuspended) {
        if (HotKeyController* controller = hotKeys()) {
            controller->suspendGrab();
            _grabSuspended = true;
        }
    }
    _build();
    _cap->setFocus(Qt::OtherFocusReason);
    _startFnListening();
}

// Does not remove the raw listener; both callers of _store do that beforehand. Since _build runs
// before the write starts, the cap first goes back to the key the session still holds.
void HotKeyBindingDialog::_endRecording() {
    _recordingAction.reset();
    if (_grabSuspended) {
        _grabSuspended = false;
        if (_hotKeys) _hotKeys->resumeGrab();
    }
    _build();
}

// Also used to restart: the old listener is cleared first.
void HotKeyBindingDialog::_startFnListening() {
    _stopFnListening();
    QPointer<HotKeyBindingDialog> self(this);
    ModifierKeyService::instance().setRawListener(this, [self](const QString& key, const QString& type) {
        // Checked on every event, because a closing dialog still exists and still has its
        // listener.
        if (!self || !self->_isListening()) return;
        // Releases are dropped, so one press of a modifier is not reported twice.
        if (type != QLatin1String("down")) return;
        hotkeyBindingDialogLog(QStringLiteral("Native modifier key detected: ") + key);
        self->_selectModifierKey(key);
    });
    ModifierKeyService::instance().startListening();
}

void HotKeyBindingDialog::_stopFnListening() { ModifierKeyService::instance().clearRawListener(this); }

bool HotKeyBindingDialog::_isListening() const {
    // A dialog on its way out records nothing more, though it lives until its exit has played.
    const VeskDialog* page = VeskDialog::of(const_cast<HotKeyBindingDialog*>(this));
    // If no enclosing dialog page is found, the recording state alone decides.
    return isRecording() && !(page && page->isClosing());
}

// Returns true for every event while listening, also for repeats, releases and refused keys, and
// false when the dialog has no use for the event.
bool HotKeyBindingDialog::_handleHardwareKey(const QKeyEvent& event) {
    if (!_isListening()) return false;
    const WindowKey key = WindowKey::from(event);
    hotkeyBindingDialogLog(
        QStringLiteral("Key event -> %1 %2 %3").arg(typeName(key.type)).arg(key.key).arg(_getLogicalKeyLabel(key)));
    _onKeyRecorded(key);
    return true;
}

void HotKeyBindingDialog::_onKeyRecorded(const WindowKey& key) {
    // A held key sends repeats; without this test a refused key would raise a new toast for each
    // of them.
    if (!isRecording() || key.autoRepeat) return;
    const QString name = _getLogicalKeyLabel(key);
    // Releases are ignored too, or a refused key would be reported on press and again on release.
    // An event named fn is the exception and counts in either direction.
    if (key.type == QEvent::KeyRelease && name != QLatin1String("fn")) return;
    // A key must pass both tests. Home, for example, is not on the blocked list but is not
    // supported either, so it is refused. Recording stays on after the message, and the next key
    // gets its chance.
    if (_isKeyBlocked(key) || !_isKeySupported(key, name)) {
        _showBlockedMessage(name);
        return;
    }
    _stopFnListening();
    hotkeyBindingDialogLog(QStringLiteral("Recorded key -> ") + name);
    _store(name);
}

// Names from the raw listener are stored as they come, without the blocked and supported tests
// that window keys go through.
void HotKeyBindingDialog::_selectModifierKey(const QString& name) {
    if (!isRecording()) return;
    _stopFnListening();
    hotkeyBindingDialogLog(QStringLiteral("Selected modifier key -> ") + name);
    _store(name);
}

void HotKeyBindingDialog::_store(const QString& name) {
    // Cleared before the write is awaited: the other source, arriving meanwhile, finds recording off.
    _endRecording();
    // Without a session the recording still ends properly, but nothing is written.
    if (!_session) return;
    const HotKeySettings settings = _session->user().hotKeySettings.copyWith(name);
    // The dialog does not wait for the write and learns of its outcome only through the session's
    // changed signal.
    engine::fireAndForget(storeKey(_session, settings), "HotKeyBindingDialog.updateHotKeySettings");
}

QString HotKeyBindingDialog::blockedMessage(const QString& name) {
    QString label = name.toUpper();
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    return QStringLiteral("Key '") + label + QStringLiteral("' is not allowed. Use a modifier or function key.");
}

void HotKeyBindingDialog::_showBlockedMessage(const QString& label) {
    SnackbarUtils::showResponsiveSnackBar(blockedMessage(label), SnackbarType::error);
}

QString HotKeyBindingDialog::_getLogicalKeyLabel(const WindowKey& key) {
    // Events without a usable Qt key fall back to the text they carry. The label is then the last
    // resort of the rules below, such as "a" for the A key.
    QString label = key.key != 0 && key.key != Qt::Key_unknown
                              ? QKeySequence(key.key).toString(QKeySequence::PortableText).toLower()
                              : key.text.toLower();
    if (label == QLatin1String("fn") || label == QLatin1String("function")) return QStringLiteral("fn");
    // The whole table is searched by keysym before any row is tried by Qt key. Left Shift with
    // keysym 0xffe1 thus becomes "shift_left", where the Qt key could only say Shift.
    for (const NamedKey& n : kNamedKeys) {
        if (n.keysym != 0 && key.keysym == n.keysym) return QString::fromLatin1(n.name);
    }
    for (const NamedKey& n : kNamedKeys) {
        if (n.key != 0 && key.key == n.key) return QString::fromLatin1(n.name);
    }
    // Qt numbers the function keys in sequence, so Key_F5 - Key_F1 + 1 gives 5 and the name "f5".
    if (key.key >= Qt::Key_F1 && key.key <= Qt::Key_F12) return QStringLiteral("f%1").arg(key.key - Qt::Key_F1 + 1);
    return label;
}

bool HotKeyBindingDialog::_isKeyBlocked(const WindowKey& key) {
    const int k = key.key;
    // Letters in both cases and the digits, by their ASCII codes, which Qt uses as key values:
    // 0x41 to 0x5A is A to Z, 0x30 to 0x39 is 0 to 9.
    if ((k >= 0x41 && k <= 0x5A) || (k >= 0x61 && k <= 0x7A) || (k >= 0x30 && k <= 0x39)) return true;
    // The keypad's digits come as digits too; by keysym when a layout maps them otherwise.
    if (key.keysym >= keysym::Keypad0 && key.keysym <= keysym::Keypad9) return true;
    switch (k) {
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Semicolon:
    case Qt::Key_Slash:
    case Qt::Key_Backslash:
    case Qt::Key_Minus:
    case Qt::Key_Equal:
    case Qt::Key_Apostrophe:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_CapsLock:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right: return true;
    // Not blocked does not mean accepted: _isKeySupported still has to agree.
    default: return false;
    }
}

// Works as a list of what is allowed, so an unknown key is refused. Modifiers and media keys are
// judged by name and function keys by Qt key; F12 passes and F13 does not.
bool HotKeyBindingDialog::_isKeySupported(const WindowKey& key, const QString& name) {
    if (name == QLatin1String("fn") || isSideModifierName(name)) return true;
    if (key.key >= Qt::Key_F1 && key.key <= Qt::Key_F12) return true;
    return name == QLatin1String("mute") || name == QLatin1String("volume_up")
           || name == QLatin1String("volume_down") || name == QLatin1String("mic");
}

} // namespace vesk
