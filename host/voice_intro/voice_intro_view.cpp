/*
 * Draws the intro and keeps its buttons and input panel in step with the model. A model change
 * runs refresh, which compares the model with what it saw last, starts or redirects the motions,
 * updates caption lines and input panel, and works out the column. It ends in place, which moves
 * the child widgets from the motions' current values and has repaintChanged mark the areas that
 * differ from the last snapshot. paintEvent draws from those same values, so layout, snapshot and
 * painting have to agree on every offset and margin.
 */
#include "host/voice_intro/voice_intro_view.h"

#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/scheduler.h"
#include "engine/text_layout.h"
#include "host/glass/glass_button.h"
#include "host/voice_intro/intro_backdrop.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"
#include "host/voice_intro/language_card.h"
#include "host/voice_intro/name_entry.h"
#include "host/voice_intro/intro_accessible.h"
#include "host/voice_intro/vesk_mark_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace vesk::host {

using namespace intro_palette;
using Input = VoiceIntroModel::Input;

namespace {

const IntroMotion::Timing kLinesTiming{IntroMotion::Kind::EaseOut, 0.45};
const IntroMotion::Timing kInputTiming{IntroMotion::Kind::Spring, 0.5, 0.88};
// Moves the column when the input panel changes. When only the lines change, the column uses
// kLinesTiming and so keeps pace with the fade of the lines.
const IntroMotion::Timing kColumnTiming{IntroMotion::Kind::Spring, 0.55, 0.9};

// Distances from the middle of the view: the wordmark's centre lies 26 above it, the tagline's 52
// below and the Get Started group's 132 below. The last value is how much lower the tagline and
// that group stand while faded out.
constexpr double kWordmarkLift = 26, kTaglineDrop = 52, kGetStartedDrop = 132, kHiddenDrop = 8;
constexpr double kCursorWidth = 5, kCursorHeight = 72, kWordGap = 8;
// The travel is how far below its place a caption stands when fully faded, so lines rise as they
// come and sink as they go.
constexpr double kLineGap = 12, kLineTravel = 6;
constexpr double kWordmarkGlow = 26, kCaptionGlow = 10;

QString wordmarkFont() { return QStringLiteral("PlusJakartaSans-ExtraBold"); }

QString getStartedHint() { return QString::fromUtf8("or press Return \u21B5"); }
QString taglineFirst() { return QStringLiteral("Stop typing."); }
QString taglineSecond() { return QStringLiteral("Start saying it."); }

// Used both to measure the hint in faces and to paint it, so the height kept there fits what is
// drawn.
engine::TextStyle hintStyle() { return introTextStyle(QStringLiteral("Inter-Regular"), 11.5, withOpacity(introInk, 0.42)); }

} // namespace

// --- IntroInputSlot

IntroInputSlot::IntroInputSlot(QWidget* content, double travel, QWidget* parent) : QWidget(parent), _travel(travel) {
    content->setParent(this);
    resize(content->size());
    _fade.setContent(content);
    // Qt hides a widget when its parent changes, so the content has to be shown again.
    content->show();
}

// Opacity is clamped but the offset is not, so a spring that overshoots carries the panel slightly
// past its place. With a travel of 10, progress 0.5 puts it 5 lower at half opacity and 1.02 puts
// it 0.2 higher at full opacity.
void IntroInputSlot::setProgress(double progress) {
    _progress = progress;
    if (progress >= 1 && progress <= 1) _fade.set(1, 0);
    else _fade.set(std::clamp(progress, 0.0, 1.0), (1 - progress) * _travel);
}

void IntroInputSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fade.place();
}

void IntroInputSlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _fade.paint(p);
}

// --- VoiceIntroView

VoiceIntroView::VoiceIntroView(VoiceIntroModel& model, VoiceIntroActions actions, QString iconFolder, QWidget* parent)
    : QWidget(parent), _model(&model), _actions(std::move(actions)), _iconFolder(std::move(iconFolder)) {
    IntroAccessible::install();
    setObjectName(QStringLiteral("VoiceIntroView"));
    setAttribute(Qt::WA_TranslucentBackground);
    _getStarted = IntroButtons::pill(QStringLiteral("Get Started"), this);
    _getStarted->setObjectName(QStringLiteral("getStarted"));
    connect(_getStarted, &QAbstractButton::clicked, this, [this] {
        // Clicks count from the moment the button is offered, fading in or not, and never after.
        if (_model && _model->showGetStarted() && _actions.getStarted) _actions.getStarted();
    });
    _mute = IntroButtons::icon(_iconFolder, QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Mute"), this);
    _mute->setObjectName(QStringLiteral("mute"));
    connect(_mute, &QAbstractButton::clicked, this, [this] {
        if (_actions.toggleMute) _actions.toggleMute();
    });
    _skip = IntroButtons::text(QStringLiteral("Skip intro"), this);
    _skip->setObjectName(QStringLiteral("skip"));
    connect(_skip, &QAbstractButton::clicked, this, [this] {
        if (_actions.skip) _actions.skip();
    });
    connect(&model, &VoiceIntroModel::changed, this, &VoiceIntroView::refresh);
    // The first refresh jumps the layers to the model's state instead of animating them, so a view
    // made in the middle of a run opens as things stand.
    refresh();
}

VoiceIntroView::~VoiceIntroView() = default;

// Plain Escape skips the intro and is accepted, so it goes no further up the parents. Escape with
// a modifier, like other keys, gets the default handling.
void VoiceIntroView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (_actions.skip) _actions.skip();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Finds the panel only while it is the current one. After syncInput has moved it to the leaving
// panels this gives null, even though it may still be fading out on screen.
NameEntry* VoiceIntroView::nameEntry() const {
    return _input.slot && _input.kind == Input::Name ? qobject_cast<NameEntry*>(_input.slot->content()) : nullptr;
}

LanguageCard* VoiceIntroView::languageCard() const {
    return _input.slot && _input.kind == Input::Language ? qobject_cast<LanguageCard*>(_input.slot->content()) : nullptr;
}

bool VoiceIntroView::offersGetStarted() const { return _model && _model->showGetStarted(); }

// Runs on every model notification, including writes that change nothing and the frequent voice
// levels. Each part is therefore compared with the last seen state, and without a difference no
// fade is started again.
void VoiceIntroView::refresh() {
    if (!_model) return;
    const VoiceIntroModel& m = *_model;
    const bool first = _first;
    // Finishing outweighs backdropVisible: the backdrop fades out even if that flag is still set.
    const double backdrop = m.backdropVisible() && !m.finishing() ? 1 : 0;
    if (first) {
        _backdrop.jumpTo(backdrop);
        _tagline.jumpTo(m.showTagline() ? 1 : 0);
        _getStartedShown.jumpTo(m.showGetStarted() ? 1 : 0);
        _controls.jumpTo(backdrop);
    } else {
        // The two cases are exclusive, so one refresh starts one backdrop animation at most. The
        // backdrop takes 1.6 s to change, or 0.9 s when the intro is finishing.
        if (m.backdropVisible() != _seen.backdropVisible)
            _backdrop.animateTo(backdrop, {IntroMotion::Kind::EaseInOut, m.finishing() ? 0.9 : 1.6});
        else if (m.finishing() != _seen.finishing)
            _backdrop.animateTo(backdrop, {IntroMotion::Kind::EaseInOut, 0.9});
        if (m.showTagline() != _seen.showTagline)
            _tagline.animateTo(m.showTagline() ? 1 : 0, {IntroMotion::Kind::EaseOut, 0.7});
        if (m.showGetStarted() != _seen.showGetStarted)
            _getStartedShown.animateTo(m.showGetStarted() ? 1 : 0, {IntroMotion::Kind::EaseOut, 0.6});
        // The controls follow backdropVisible only; finishing takes them away at once.
        if (m.backdropVisible() != _seen.backdropVisible) _controls.animateTo(backdrop, {IntroMotion::Kind::EaseOut, 0.6});
        else if (_controls.target() != backdrop) _controls.jumpTo(backdrop);
    }
    if (first || m.muted() != _seen.muted)
        IntroButtons::setIcon(_mute, _iconFolder,
                              m.muted() ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
                              m.muted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    // While the button fades out it is still visible, but clicks already pass through it.
    _getStarted->setAttribute(Qt::WA_TransparentForMouseEvents, !m.showGetStarted());
    // Faded out, it is no Tab stop either (and a reader no longer meets it).
    _getStarted->setKeyboardFocusable(m.showGetStarted());
    // Offered, it is where the welcome starts, not the mute or skip the window gave the focus to.
    if (m.showGetStarted() && (first || !_seen.showGetStarted)) {
        // The focus is taken when nothing has it or when it is in this view already. A widget
        // elsewhere in the application, such as in another window, keeps it.
        QWidget* now = QApplication::focusWidget();
        if (!now || now == this || isAncestorOf(now)) _getStarted->setFocus(Qt::OtherFocusReason);
    }
    const bool inputChanged = m.input() != _seen.input;
    // The comparisons above need the old values, so this comes after them; inputChanged is kept in
    // a local because it is used further down.
    _seen = {m.backdropVisible(), m.finishing(), m.showTagline(), m.showGetStarted(), m.muted(), m.input()};

    // Lines are compared by id and order, leaving out those on their way out. Typing more letters
    // of the newest line is not a change here.
    const bool linesChanged = [&] {
        std::vector<QUuid> shown;
        for (const ShownLine& l : _lines)
            if (!l.leaving) shown.push_back(l.line.id);
        if (shown.size() != size_t(m.lines().size())) return true;
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != m.lines()[qsizetype(i)].id) return true;
        return false;
    }();
    // The order matters. syncLines reads the previous layout in _placed to hold leaving lines
    // where they stood, and columnLayout measures the panel that syncInput has just made, so the
    // new layout is worked out and stored after both.
    if (linesChanged) syncLines();
    if (inputChanged) syncInput();
    syncBlink();

    const ColumnLayout column = columnLayout();
    _placed = column;
    if (first || !_columnSet) {
        _columnSet = true;
        _columnTop.jumpTo(column.top);
        _inputTop.jumpTo(column.inputTop);
    } else if (inputChanged) {
        _columnTop.animateTo(column.top, kColumnTiming);
        _inputTop.animateTo(column.inputTop, kColumnTiming);
    } else if (linesChanged || _columnTop.running()) {
        // A column still on its way is redirected rather than moved at once, which would cut its
        // motion off with a visible jump.
        _columnTop.animateTo(column.top, kLinesTiming);
        _inputTop.animateTo(column.inputTop, kLinesTiming);
    } else {
        // At rest, and with the same lines and input, a change in measured height moves the column
        // directly.
        _columnTop.jumpTo(column.top);
        _inputTop.jumpTo(column.inputTop);
    }
    _first = false;
    place();
}

// Matches the lines on screen with the model's by id. Lines the model has dropped are marked as
// leaving and fade out, known ones keep their running fade, and new ones start at zero.
void VoiceIntroView::syncLines() {
    const VoiceIntroModel& m = *_model;
    // Where the lines stood before this change.
    const ColumnLayout& before = _placed;
    // Counts only lines that were not leaving, because the stored layout has no rectangles for the
    // others.
    size_t index = 0;
    for (ShownLine& l : _lines) {
        if (l.leaving) continue;
        const bool kept = std::any_of(m.lines().begin(), m.lines().end(), [&l](const auto& x) { return x.id == l.line.id; });
        if (!kept) {
            l.leaving = true;
            // Holds the line where it is on screen, not where the layout wanted it. If the
            // layout's top is 300 and the moving column is still at 310, the line is held 10
            // lower.
            if (index < before.lines.size()) l.frozen = before.lines[index].translated(0, _columnTop.value() - before.top);
            l.appear->animateTo(0, kLinesTiming);
        }
        ++index;
    }
    std::vector<ShownLine> next;
    QStringList arrived;
    for (const VoiceIntroModel::Line& line : m.lines()) {
        // A leaving line is not matched, so an id that returns during its fade gets a fresh entry
        // that fades in.
        const auto it = std::find_if(_lines.begin(), _lines.end(),
                                     [&line](const ShownLine& l) { return !l.leaving && l.line.id == line.id; });
        if (it != _lines.end()) {
            it->line = line;
            // The copy shares the motion object with the old entry, so a fade under way continues.
            next.push_back(*it);
            continue;
        }
        ShownLine added{line, std::make_shared<IntroMotion>(0, [this] { repaintChanged(); }), false, {}};
        added.appear->animateTo(1, kLinesTiming, !_first);
        next.push_back(added);
        arrived.push_back(line.id.toString());
    }
    for (const ShownLine& l : _lines)
        if (l.leaving) next.push_back(l);
    _lines = std::move(next);
    // Announced once _lines holds the new captions, since paintedTexts lists them from there under
    // the same id.
    for (const QString& key : arrived) IntroAccessible::announce(this, key);
}

// Swaps the input panel. The old one moves to the leaving panels together with its motion and
// fades out there while the new one comes in, so both can be on screen for a moment.
void VoiceIntroView::syncInput() {
    const VoiceIntroModel& m = *_model;
    if (_input.slot) {
        // A leaving panel takes no input and leaves the focus cycle.
        _input.slot->setEnabled(false);
        _input.motion->animateTo(0, kInputTiming);
        _leavingInputs.push_back(_input);
    }
    _input = {};
    _input.kind = m.input();
    QWidget* content = nullptr;
    double travel = 0;
    if (m.input() == Input::Name) {
        content = new NameEntry(*_model, _actions.advanceFromFirstName, _actions.submitName, _iconFolder);
        travel = 8;
    } else if (m.input() == Input::Language) {
        content = new LanguageCard(*_model, _actions.submitLanguage, _actions.moveLanguage, _iconFolder);
        travel = 10;
    }
    if (!content) return;
    // The slot becomes the parent of the content and this view the parent of the slot, so Qt's
    // parent ownership frees both.
    _input.slot = new IntroInputSlot(content, travel, this);
    _input.slot->show();
    // The controls stay above whatever comes in.
    _mute->raise();
    _skip->raise();
    // The callback remembers the slot and not its place in _input, because the panel moves to the
    // leaving list during its life. Each frame looks there first and then at the current panel.
    IntroInputSlot* slot = _input.slot;
    _input.motion = std::make_shared<IntroMotion>(0, [this, slot] {
        for (const InputPanel& i : _leavingInputs) {
            if (i.slot != slot) continue;
            slot->setProgress(i.motion->value());
            // Gone: removed once the animation has handed back.
            if (i.motion->target() <= 0 && i.motion->value() <= 0) {
                // place erases the entry and with it a reference to the motion whose callback is
                // running right now. Posting the call lets that callback return first, and the
                // pointer covers a view deleted in the meantime.
                const QPointer<VoiceIntroView> self(this);
                engine::Scheduler::instance().post([self] {
                    if (self) self->place();
                });
            }
            return;
        }
        if (_input.slot == slot) slot->setProgress(_input.motion->value());
    });
    slot->setProgress(0);
    _input.motion->animateTo(1, kInputTiming, !_first);
}

// Keeps the cursor solid while letters are typed or deleted, and lets it blink once all four stand
// and the tagline is shown. Without a word cursor both the blink and its frames stop.
void VoiceIntroView::syncBlink() {
    const VoiceIntroModel& m = *_model;
    if (!m.wordCursor()) {
        _blink.reset();
        _blinkFrames.cancel();
        return;
    }
    auto& ticker = engine::AnimationTicker::instance();
    // Uses the ticker's clock, the same one that painting asks for the cursor's opacity, so the
    // blink's phase fits the frames.
    _blink.setBlinking(m.typedWord() == 4 && m.showTagline(), ticker.now());
    if (_blink.blinking() && !_blinkFrames.isActive())
        _blinkFrames = ticker.listen([this](std::chrono::milliseconds) { update(cursorArea().toAlignedRect()); });
    else if (!_blink.blinking()) _blinkFrames.cancel();
}

// Works out where the column should come to rest; the motions decide where it is now. Lines are
// stacked from zero first and moved down together once the total height, and so the top, is known.
VoiceIntroView::ColumnLayout VoiceIntroView::columnLayout() const {
    ColumnLayout c;
    if (!_model) return c;
    const VoiceIntroModel& m = *_model;
    const bool lang = m.input() == Input::Language;
    const double w = width(), h = height();
    double y = 0;
    const auto& lines = m.lines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the newest line is measured as far as it is typed; the earlier ones count whole.
        const bool current = i == lines.size() - 1;
        const QSizeF size =
            TypedLine::measure(lines[i].text, current ? m.typedChars() : VoiceIntroModel::allTyped, current, kCaptionWidth);
        if (i > 0) y += kLineGap;
        c.lines.push_back(QRectF((w - kCaptionWidth) / 2, y, kCaptionWidth, size.height()));
        y += size.height();
    }
    c.captionsHeight = y;
    double inputHeight = 0;
    if (_input.slot && _input.kind == m.input()) {
        const QWidget* content = _input.slot->content();
        // The panel widget is larger than its visible content by this margin on every side, so
        // twice the margin is taken off the height.
        const int margin = m.input() == Input::Name ? NameEntry::kMargin : LanguageCard::kMargin;
        inputHeight = content ? content->height() - 2 * margin : 0;
    }
    const double gap = lang ? 22 : 30;
    const double total = c.captionsHeight + gap + inputHeight;
    // The gap counts even without a panel. In a view 1000 high, one caption of 40 and the gap of
    // 30 make 70, which gives a top of 465, raised by 30 to 435, and an input row at 505. The
    // language step is centred without being raised.
    c.top = (h - total) / 2 - (lang ? 0 : 0.03 * h);
    c.inputTop = c.top + c.captionsHeight + gap;
    for (QRectF& r : c.lines) r.translate(0, c.top);
    return c;
}

// Puts the child widgets where the motions stand now and can be called at any frame. The repaint
// check comes last, because the hint's area is derived from the button's new position.
void VoiceIntroView::place() {
    const double w = width(), h = height();
    // Get Started and its hint, 10 apart, centred 132 below the middle.
    const double gs = _getStartedShown.value();
    const double hintH = faces().hintHeight;
    // The 10 between button and hint has to match the one in hintArea.
    const double columnH = _getStarted->height() + 10 + hintH;
    const double gsTop = h / 2 + kGetStartedDrop + (1 - gs) * kHiddenDrop - columnH / 2;
    _getStarted->move(int(std::lround((w - _getStarted->width()) / 2)), int(std::lround(gsTop)));
    _getStarted->setOpacity(std::clamp(gs, 0.0, 1.0));
    // Bottom right: 22 from the side, 18 from the bottom.
    const double controls = std::clamp(_controls.value(), 0.0, 1.0);
    const int rowBottom = int(std::lround(h - 18));
    _skip->move(int(std::lround(w - 22 - _skip->width())), rowBottom - _skip->height());
    // Centres the mute button on the skip button's height: with heights of 40 and 30, both centres
    // lie 15 above the row's bottom.
    _mute->move(_skip->x() - 6 - _mute->width(), rowBottom - (_skip->height() + _mute->height()) / 2);
    for (GlassButton* b : {_mute, _skip}) {
        b->setOpacity(controls);
        // Once fully faded out, the controls let clicks through to what lies beneath.
        b->setAttribute(Qt::WA_TransparentForMouseEvents, controls <= 0);
    }
    // The input panel, its content's top at the column's input row.
    if (_input.slot) {
        const int margin = _input.kind == Input::Name ? NameEntry::kMargin : LanguageCard::kMargin;
        const QSize s = _input.slot->size();
        _input.slot->move(int(std::lround((w - s.width()) / 2)), int(std::lround(_inputTop.value())) - margin);
    }
    for (auto it = _leavingInputs.begin(); it != _leavingInputs.end();) {
        // The value alone is not enough, since a motion can touch zero while it is still running.
        // The slot is deleted later and not at once, because one of its own events may have led
        // here.
        if (!it->motion->running() && it->motion->value() <= 0) {
            it->slot->hide();
            it->slot->deleteLater();
            it = _leavingInputs.erase(it);
        } else ++it;
    }
    repaintChanged();
}

// A snapshot of what paintEvent would draw now. Whatever is newly painted from changing state has
// to be recorded here too, or its changes would not cause a repaint. The blink is left out, as
// syncBlink asks for those updates itself.
VoiceIntroView::Painted VoiceIntroView::painted() const {
    Painted now;
    now.valid = true;
    now.size = size();
    now.backdrop = _backdrop.value();
    if (!_model) return now;
    const VoiceIntroModel& m = *_model;
    now.wallpaper = m.wallpaper().cacheKey();
    // A hidden mark leaves these fields at their defaults, so writes to it while hidden repaint
    // nothing.
    if (m.mark().visible) {
        now.mark = m.mark();
        now.markArea = VeskMarkView::paintedRect(size(), m.mark(), m.pillTarget);
    }
    now.typedWord = m.typedWord();
    now.wordCursor = m.wordCursor();
    if (now.typedWord > 0 || now.wordCursor) {
        // Room for the blurred glow around the letters: 3 times 26 plus 12 is 90 on each side. The
        // captions below get 38 in the same way.
        const double glow = 3 * kWordmarkGlow + 12;
        now.wordArea = wordmarkRect().adjusted(-glow, -glow, glow, glow);
    }
    now.tagline = _tagline.value();
    if (now.tagline > 0) now.taglineArea = taglineArea();
    now.getStarted = _getStartedShown.value();
    if (now.getStarted > 0) now.hintArea = hintArea();
    now.captions = captions();
    for (const Caption& c : now.captions) now.captionsArea |= c.rect;
    if (!now.captionsArea.isEmpty()) {
        const double glow = 3 * kCaptionGlow + 8;
        now.captionsArea.adjust(-glow, -glow, glow, glow);
    }
    return now;
}

void VoiceIntroView::repaintChanged() {
    // Only the layers that changed are repainted: a model write that moves nothing of this
    // view (a voice level, a name typed) repaints nothing, and the mark speaking repaints the mark.
    const Painted now = painted();
    const Painted& was = _painted;
    // The backdrop fills the view and lies under everything else, so a change in its opacity,
    // picture or size needs a full repaint.
    if (!was.valid || now.size != was.size || now.backdrop != was.backdrop || now.wallpaper != was.wallpaper) {
        update();
    } else {
        QRegion dirty;
        // Both areas are needed: the old one to wipe what was there, the new one to draw what is
        // there now. An empty one, from a hidden layer, is left out.
        const auto both = [&dirty](const QRectF& a, const QRectF& b) {
            if (!a.isEmpty()) dirty += a.toAlignedRect();
            if (!b.isEmpty()) dirty += b.toAlignedRect();
        };
        if (now.mark != was.mark || now.markArea != was.markArea) both(now.markArea, was.markArea);
        if (now.typedWord != was.typedWord || now.wordCursor != was.wordCursor || now.wordArea != was.wordArea)
            both(now.wordArea, was.wordArea);
        if (now.tagline != was.tagline || now.taglineArea != was.taglineArea) both(now.taglineArea, was.taglineArea);
        if (now.getStarted != was.getStarted || now.hintArea != was.hintArea) both(now.hintArea, was.hintArea);
        if (now.captions != was.captions) both(now.captionsArea, was.captionsArea);
        if (!dirty.isEmpty()) update(dirty);
    }
    // Stored even when nothing was dirty, so the next call compares with the latest state.
    _painted = now;
}

void VoiceIntroView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const ColumnLayout column = columnLayout();
    // A resize jumps to the new layout; animating would leave the column trailing behind the
    // window's edge.
    _columnTop.jumpTo(column.top);
    _inputTop.jumpTo(column.inputTop);
    place();
}

// Lists the captions to paint, each with its place, opacity and typed length. The shift is how far
// the moving column is from its resting place, so the current lines move as one block, while
// leaving lines stay where they were held.
std::vector<VoiceIntroView::Caption> VoiceIntroView::captions() const {
    std::vector<Caption> out;
    if (!_model) return out;
    const VoiceIntroModel& m = *_model;
    const ColumnLayout column = columnLayout();
    const double shift = _columnTop.value() - column.top;
    size_t index = 0;
    for (const ShownLine& l : _lines) {
        Caption c;
        c.id = l.line.id;
        c.text = l.line.text;
        const double appear = l.appear->value();
        c.opacity = std::clamp(appear, 0.0, 1.0);
        if (l.leaving) {
            c.rect = l.frozen;
            c.typed = VoiceIntroModel::allTyped;
        } else {
            c.current = index + 1 == size_t(m.lines().size());
            c.typed = c.current ? m.typedChars() : VoiceIntroModel::allTyped;
            // The lines shown and the model's lines can differ in number until refresh has matched
            // them, so a line without a layout rectangle gets an empty one.
            c.rect = index < column.lines.size() ? column.lines[index].translated(0, shift) : QRectF();
            ++index;
        }
        // At half appearance the line stands 3 lower than its place.
        c.rect.translate(0, (1 - appear) * kLineTravel);
        if (c.opacity > 0) out.push_back(c);
    }
    return out;
}

const VoiceIntroView::Faces& VoiceIntroView::faces() const {
    // Measured once per view: a blink frame asks where the cursor stands, and shaping the
    // letters each time would cost more than drawing them.
    if (!_faces) {
        Faces f;
        f.wordmark = introFont(wordmarkFont(), 88, -3);
        const QFontMetricsF fm(f.wordmark);
        f.wordmarkHeight = fm.height();
        f.wordmarkAscent = fm.ascent();
        // Each beginning of the word is measured as a whole, so the spacing between its letters is
        // part of the width.
        for (int i = 1; i <= 4; ++i) f.wordmarkWidths[size_t(i)] = fm.horizontalAdvance(QStringLiteral("Vesk").left(i));
        f.taglineFirst = introFont(QStringLiteral("PlusJakartaSans-SemiBold"), 22);
        f.taglineSecond = introFont(QStringLiteral("InstrumentSerif-Italic"), 29);
        const QFontMetricsF m1(f.taglineFirst), m2(f.taglineSecond);
        f.taglineFirstWidth = m1.horizontalAdvance(taglineFirst());
        f.taglineSecondWidth = m2.horizontalAdvance(taglineSecond());
        // The larger ascent and descent of the two faces give the tagline one shared baseline and
        // enough height for both.
        f.taglineAscent = std::max(m1.ascent(), m2.ascent());
        f.taglineDescent = std::max(m1.descent(), m2.descent());
        f.hintHeight = engine::TextLayout::measure(getStartedHint(), hintStyle()).height();
        _faces = f;
    }
    return *_faces;
}

// The letters, a gap and the cursor form one row centred in the view, so the row shifts as letters
// come and go. The gap counts only when both are there: the cursor alone makes a row 5 wide and 72
// high.
QRectF VoiceIntroView::wordmarkRect() const {
    if (!_model) return {};
    const VoiceIntroModel& m = *_model;
    // The limit also keeps the index within the measured widths.
    const int typed = std::clamp(m.typedWord(), 0, 4);
    const Faces& f = faces();
    const double textWidth = f.wordmarkWidths[size_t(typed)];
    const bool cursor = m.wordCursor();
    const double width = textWidth + (cursor ? kCursorWidth : 0) + (typed > 0 && cursor ? kWordGap : 0);
    const double height = std::max(typed == 0 ? 0.0 : f.wordmarkHeight, cursor ? kCursorHeight : 0.0);
    return QRectF(this->width() / 2.0 - width / 2, this->height() / 2.0 - kWordmarkLift - height / 2, width, height);
}

// Describes the painted texts for a screen reader, as they are not widgets of their own. Captions
// are given at their place in the column, without the small travel of their fade.
std::vector<VoiceIntroView::PaintedText> VoiceIntroView::paintedTexts() const {
    std::vector<PaintedText> out;
    if (_tagline.value() > 0)
        out.push_back({QStringLiteral("tagline"), taglineFirst() + QLatin1Char(' ') + taglineSecond(), taglineArea()});
    if (_getStartedShown.value() > 0) out.push_back({QStringLiteral("hint"), getStartedHint(), hintArea()});
    // A caption is read whole the moment it comes, not letter by letter as it is typed; one on
    // its way out is no longer read.
    const ColumnLayout column = columnLayout();
    const double shift = _columnTop.value() - column.top;
    size_t index = 0;
    for (const ShownLine& l : _lines) {
        if (l.leaving) continue;
        const QRectF rect = index < column.lines.size() ? column.lines[index].translated(0, shift) : QRectF();
        ++index;
        if (!l.line.text.isEmpty()) out.push_back({l.line.id.toString(), l.line.text, rect});
    }
    return out;
}

// Reports the current values and places of the layers without painting. The input's rectangle has
// the panel's margin taken off, so it is the visible content and not the whole widget.
VoiceIntroView::Layers VoiceIntroView::layers() const {
    Layers l;
    l.backdrop = _backdrop.value();
    l.tagline = _tagline.value();
    l.getStarted = _getStartedShown.value();
    l.controls = _controls.value();
    l.wordmark = wordmarkRect();
    if (_model) {
        l.wordmarkText = QStringLiteral("Vesk").left(std::clamp(_model->typedWord(), 0, 4));
        l.cursor = _model->wordCursor();
    }
    l.cursorOpacity = _blink.opacity(engine::AnimationTicker::instance().now());
    const ColumnLayout column = columnLayout();
    const double shift = _columnTop.value() - column.top;
    if (!column.lines.empty()) l.captions = QRectF(column.lines.front().topLeft(), column.lines.back().bottomRight()).translated(0, shift);
    if (_input.slot && _input.kind != Input::None) {
        const int margin = _input.kind == Input::Name ? NameEntry::kMargin : LanguageCard::kMargin;
        l.input = QRectF(_input.slot->geometry()).adjusted(margin, margin, -margin, -margin);
    }
    return l;
}

void VoiceIntroView::paintWordmark(QPainter& p) const {
    const VoiceIntroModel& m = *_model;
    const QString text = QStringLiteral("Vesk").left(std::clamp(m.typedWord(), 0, 4));
    if (text.isEmpty() && !m.wordCursor()) return;
    const QRectF row = wordmarkRect();
    const Faces& faces = this->faces();
    const QFont& font = faces.wordmark;
    const double cursorOpacity = _blink.opacity(engine::AnimationTicker::instance().now());
    // The text line is centred in the row, whose height can be the cursor's instead of the font's,
    // and the baseline follows from the ascent.
    const QPointF baseline(row.left(), row.center().y() - faces.wordmarkHeight / 2 + faces.wordmarkAscent);
    const QPointF cursorCentre(row.right() - kCursorWidth / 2, row.center().y());
    // The glow stays while the cursor blinks: the text's and the cursor's are made once each.
    const double dpr = deviceScale(p);
    const QColor glow = withOpacity(introAccent, 0.25);
    const QRectF cursor(cursorCentre - QPointF(kCursorWidth / 2, kCursorHeight / 2), QSizeF(kCursorWidth, kCursorHeight));
    // Text, row and pixel ratio decide how the glows look and where they lie, so a change in one
    // of them renders both anew. Showing or hiding the cursor changes the row's width and is
    // covered by that.
    if (_wordGlow.text != text || _wordGlow.row != row || _wordGlow.dpr != dpr) {
        _wordGlow.text = text;
        _wordGlow.row = row;
        _wordGlow.dpr = dpr;
        _wordGlow.letters = text.isEmpty() ? GlowPicture{} : renderGlow(row, kWordmarkGlow, glow, dpr, [&](QPainter& q) {
            q.setFont(font);
            q.setPen(Qt::black);
            q.drawText(baseline, text);
        });
        _wordGlow.cursor = renderGlow(cursor, kWordmarkGlow, glow, dpr, [&](QPainter& q) {
            CursorBlink::paint(q, cursorCentre, QSizeF(kCursorWidth, kCursorHeight), Qt::black, 1);
        });
    }
    // Letters this large are no glyph cache's: they and the glows are pictures kept while they
    // stand still, so a blink frame draws three pictures and a bar.
    const QByteArray letters = text.toUtf8();
    if (!_wordGlow.letters.image.isNull()) paintPicture(p, "intro wordmark glow " + letters, _wordGlow.letters);
    if (m.wordCursor() && cursorOpacity > 0 && !_wordGlow.cursor.image.isNull()) {
        const engine::PainterStateGuard saved(p);
        // Multiplied into the painter's opacity, so the cursor's glow fades with the blink while
        // the letters' glow stays steady.
        p.setOpacity(p.opacity() * cursorOpacity);
        paintPicture(p, "intro cursor glow", _wordGlow.cursor);
    }
    if (!text.isEmpty()) {
        // Wider than the row because glyphs can reach beyond their advance width and would be cut
        // off at the picture's edge.
        const QRectF area = row.adjusted(-kWordGap, -kWordGap, kWordGap, kWordGap);
        engine::PictureCache::paint(p, "intro wordmark " + letters, area, [&](QPainter& q) {
            // Moves the area's corner to the picture's origin, so the view's own coordinates can
            // be used for drawing.
            q.translate(-area.topLeft());
            q.setFont(font);
            q.setPen(introInk);
            q.drawText(baseline, text);
        });
    }
    if (m.wordCursor()) CursorBlink::paint(p, cursorCentre, QSizeF(kCursorWidth, kCursorHeight), introInk, cursorOpacity);
}

QRectF VoiceIntroView::cursorArea() const {
    const QRectF row = wordmarkRect();
    // Has to be the same rectangle paintWordmark gives the cursor, at the right end of the row;
    // otherwise a blink would refresh the wrong spot.
    const QRectF cursor(row.right() - kCursorWidth, row.center().y() - kCursorHeight / 2, kCursorWidth, kCursorHeight);
    // Two sigmas: the faint glow changes less than a colour step beyond them.
    const double glow = 2 * kWordmarkGlow;
    return cursor.adjusted(-glow, -glow, glow, glow);
}

// Holds the two parts with 9 between them and a border of 8 all round. paintTagline takes the
// border off again and uses the same 9, so these numbers change together.
QRectF VoiceIntroView::taglineArea() const {
    const Faces& faces = this->faces();
    const double w = faces.taglineFirstWidth + 9 + faces.taglineSecondWidth;
    const double h = faces.taglineAscent + faces.taglineDescent;
    const double centreY = height() / 2.0 + kTaglineDrop + (1 - _tagline.value()) * kHiddenDrop;
    return QRectF(width() / 2.0 - w / 2 - 8, centreY - h / 2 - 8, w + 16, h + 16);
}

QRectF VoiceIntroView::hintArea() const {
    // QRect's bottom is the last row inside the rectangle, hence the 1 before the gap of 10.
    const double top = _getStarted->geometry().bottom() + 1 + 10;
    return QRectF(0, top, width(), 30);
}

void VoiceIntroView::paintTagline(QPainter& p) const {
    const double shown = std::clamp(_tagline.value(), 0.0, 1.0);
    if (shown <= 0) return;
    const Faces& faces = this->faces();
    const QFont &f1 = faces.taglineFirst, &f2 = faces.taglineSecond;
    const double w1 = faces.taglineFirstWidth;
    const QRectF area = taglineArea();
    const double left = area.left() + 8, baseline = area.top() + 8 + faces.taglineAscent;
    const engine::PainterStateGuard saved(p);
    // The fade is set on the painter and not drawn into the picture, so the picture's content is
    // the same at every opacity.
    p.setOpacity(p.opacity() * shown);
    engine::PictureCache::paint(p, "intro tagline", area, [&](QPainter& q) {
        q.translate(-area.topLeft());
        q.setFont(f1);
        q.setPen(withOpacity(introInk, 0.9));
        q.drawText(QPointF(left, baseline), taglineFirst());
        q.setFont(f2);
        q.setPen(introAccent);
        q.drawText(QPointF(left + w1 + 9, baseline), taglineSecond());
    });
}

void VoiceIntroView::paintGetStartedHint(QPainter& p) const {
    const double shown = std::clamp(_getStartedShown.value(), 0.0, 1.0);
    if (shown <= 0) return;
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * shown);
    paintTextPicture(p, hintArea(), getStartedHint(), hintStyle(), Qt::AlignHCenter | Qt::AlignTop);
}

void VoiceIntroView::paintCaptions(QPainter& p) const {
    const std::vector<Caption> shown = captions();
    if (shown.empty()) return;
    QRectF area;
    for (const Caption& c : shown) area |= c.rect;
    // Serves for the glow and for the text, so the two cannot drift apart. Opacity is restored
    // after each line; otherwise two lines at 0.5 would leave the second at 0.25.
    const auto draw = [&shown](QPainter& q) {
        for (const Caption& c : shown) {
            const engine::PainterStateGuard saved(q);
            q.setOpacity(q.opacity() * c.opacity);
            TypedLine::paint(q, c.rect, c.text, c.typed, c.current);
        }
    };
    // Goes beneath the text: a soft dark halo that sets the captions off from the picture behind.
    paintGlow(p, area, kCaptionGlow, QColor::fromRgbF(0, 0, 0, 0.3f), draw);
    draw(p);
}

// Paints from back to front: backdrop, mark, wordmark, tagline, hint and captions. The buttons and
// the input panel are child widgets, which Qt draws on top afterwards.
void VoiceIntroView::paintEvent(QPaintEvent*) {
    if (!_model) return;
    const VoiceIntroModel& m = *_model;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double backdrop = std::clamp(_backdrop.value(), 0.0, 1.0);
    if (backdrop > 0) {
        // The backdrop is opaque: blurred, dimmed and lit once per picture, size and ratio.
        const double dpr = deviceScale(p);
        // The expensive rendering is repeated only for another wallpaper, view size or pixel
        // ratio; a fade merely changes the opacity the finished picture is drawn with.
        if (m.wallpaper().cacheKey() != _pictureOf || size() != _pictureSize || _pictureDpr != dpr) {
            _pictureOf = m.wallpaper().cacheKey();
            _pictureSize = size();
            _pictureDpr = dpr;
            const QImage picture = IntroBackdrop::renderPicture(m.wallpaper(), size(), dpr);
            // Opaque, so that at full opacity each frame copies it instead of blending it.
            _picture = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
            _picture.setDevicePixelRatio(dpr);
            // A new QImage holds undefined pixels, so it is filled before anything is painted on
            // it.
            _picture.fill(Qt::black);
            QPainter bp(&_picture);
            IntroBackdrop::paint(bp, size(), picture);
        }
        // Limits the backdrop's opacity to this block, so the layers painted after it do not fade
        // along.
        const engine::PainterStateGuard saved(p);
        p.setOpacity(backdrop);
        // Pixel for pixel: through the painter's pixel-ratio scale Qt would resample it.
        engine::drawDevicePixels(p, devicePoint(p, QPointF(0, 0)), _picture);
    }
    if (m.mark().visible) VeskMarkView::paint(p, size(), m.mark(), m.pillTarget);
    paintWordmark(p);
    paintTagline(p);
    paintGetStartedHint(p);
    paintCaptions(p);
}

} // namespace vesk::host
