#include "app/view/voice/voice_speaker_button.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_route_observer.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace vesk {

namespace {

const QString kMuted = QStringLiteral("icons/volume-off.svg");
const QString kSpeaking = QStringLiteral("icons/volume-up.svg");

GlassButton::Params roundButton() {
    GlassButton::Params p;
    p.icon = kSpeaking;
    p.size = GlassSize::medium;
    p.tone = GlassTone::clear;
    p.padding = QMarginsF();
    const double side = GlassMetrics::of(GlassSize::medium).height;
    p.width = side;
    p.height = side;
    return p;
}

} // namespace

VoiceSpeakerButton::VoiceSpeakerButton(VoiceGuide* guide, QWidget* parent)
    : QWidget(parent), _guide(guide), _button(new GlassButton(roundButton())) {
    setObjectName(QStringLiteral("voiceSpeakerButton"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    // The glass's rim reaches beyond the round button: this widget keeps room for it.
    layout->setContentsMargins(_button->glassLayer() ? _button->glassLayer()->reach() : QMargins());
    layout->addWidget(_button);
    connect(_button, &GlassButton::clicked, this, [this] {
        if (_guide) _guide->toggleMute();
    });
    if (_guide) connect(_guide, &VoiceGuide::changed, this, &VoiceSpeakerButton::refresh);
    connect(&VoiceRouteObserver::changes(), &engine::ChangeNotifier::changed, this, &VoiceSpeakerButton::refresh);
    if (parent) parent->installEventFilter(this);
    // Pages made after the button join the focus chain behind it; each focus change puts it back
    // at the end before the next Tab is read.
    connect(qApp, &QApplication::focusChanged, this, &VoiceSpeakerButton::keepLastInTabOrder);
    refresh();
}

void VoiceSpeakerButton::keepLastInTabOrder() {
    if (isHidden()) return;
    QWidget* top = window();
    QWidget* last = top->previousInFocusChain();
    while (last && last != top && (last == this || isAncestorOf(last))) last = last->previousInFocusChain();
    if (!last || last == top || top->previousInFocusChain() == _button) return;
    QWidget::setTabOrder(last, _button);
}

QString VoiceSpeakerButton::icon() const { return _guide && _guide->muted() ? kMuted : kSpeaking; }

// The guide tells every change of its own (each line it starts and ends): the button changes,
// and so repaints, only where its own look or place does.
void VoiceSpeakerButton::refresh() {
    const bool muted = _guide && _guide->muted();
    if (VeskIcon* view = _button->iconView(); view && view->path() != icon()) view->setPath(icon());
    const QString name = muted ? QStringLiteral("Unmute") : QStringLiteral("Mute");
    if (_button->accessibleName() != name) _button->setAccessibleName(name);
    const bool shown =
        _guide && _guide->active() && VoiceRouteObserver::current() == QString::fromLatin1(Routes::authView);
    // Placed before it shows, so no frame has it where it stood before.
    if (shown) place();
    setVisible(shown);
    keepLastInTabOrder();
}

void VoiceSpeakerButton::place() {
    QWidget* over = parentWidget();
    if (!over) return;
    adjustSize();
    // The button itself stands kInset in from the corner; its rim's room lies beyond.
    const QMargins room = layout()->contentsMargins();
    move(over->width() - width() - kInset + room.right(), over->height() - height() - kInset + room.bottom());
    // Above the pages, which come and go beneath it.
    const QObjectList& siblings = over->children();
    for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
        if (!(*it)->isWidgetType()) continue;
        if (*it != this) raise();
        break;
    }
}

bool VoiceSpeakerButton::eventFilter(QObject* watched, QEvent* event) {
    // Not shown yet while the window is still hidden, yet it must stand in its corner from the
    // window's first frame: a button meant to show follows every size the window takes.
    const QEvent::Type type = event->type();
    if (watched == parentWidget()
        && (type == QEvent::Resize || type == QEvent::ChildAdded || type == QEvent::Show))
        if (!isHidden()) place();
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
