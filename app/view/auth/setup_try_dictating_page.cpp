/*
 * Builds a practice page around a mock Messages or Email composer and keeps it in step with the
 * dictation. The constructor lays out the widgets, connects the services it was given, any of
 * which may be absent, and then runs refresh() once. A click on the start button cross-fades the
 * start well into the composer. After that, changes in dictation, hot keys, session, text or focus
 * end in refresh(), which derives the chips, field look, status line and Next button from the
 * current state and from _done and _failureMessage. A transcript also adds to the shared totals
 * and is appended to the composer after a delay. The back, skip and next exits go through
 * _leave(), which cancels a running recording before it emits.
 */
#include "app/view/auth/setup_try_dictating_page.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/utils/word_count.h"
#include "app/view/auth/practice_composer.h"
#include "app/view/auth/setup_flow_text.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/dictation/practice_round_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/voice/voice_guide.h"

#include "engine/async.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/picture_cache.h"
#include "engine/scheduler.h"
#include "engine/subtree_picture.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSvgRenderer>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr uint32_t kRed = 0xFFE53935;
constexpr uint32_t kLine = 0xFFE8E8E8;

using engine::colors::argb;

// A box filled with one colour, rounded, optionally bordered. An opaque box's band between its
// rounded ends is a plain opaque child, lowest of its children: Qt then paints nothing beneath it
// (the page's gradient, an enclosing box) and fills it without rasterising the rounded shape.
class FilledBox : public QWidget {
public:
    FilledBox(QColor fill, double radius, std::optional<QColor> border = std::nullopt)
        : _fill(fill), _radius(radius), _border(border) {
        // A translucent fill has to let what lies beneath it show, so it gets no opaque child;
        // _core stays null and resizeEvent() has nothing to place.
        if (fill.alpha() < 255) return;
        _core = new QWidget(this);
        _core->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Auto-fill with a fully opaque Window brush is what lets Qt treat the child as opaque and
        // leave out the painting under it.
        _core->setAutoFillBackground(true);
        QPalette palette = _core->palette();
        palette.setBrush(QPalette::Window, fill);
        _core->setPalette(palette);
        _core->setBackgroundRole(QPalette::Window);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (!_core) return;
        const int side = _border ? 1 : 0;
        // The core keeps clear of the rounded ends and of a border's column at each side. With
        // radius 20 and a border, side is 1 and end is 20, so a box 300 high gets a core from y 20
        // to 280, inset by 1 at left and right. A 28 by 28 box with radius 14 leaves a core of
        // height 0, and paintEvent() draws the whole disc.
        const int end = std::max(side, int(std::ceil(_radius)));
        _core->setGeometry(rect().adjusted(side, end, -side, -end));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A square box without a border needs no antialiasing, so a plain fill is enough.
        if (_radius <= 0 && !_border) return p.fillRect(rect(), _fill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(_border ? QPen(*_border, 1) : Qt::NoPen);
        p.setBrush(_fill);
        // The half-pixel inset centres the 1 px pen on the outermost pixels. Drawn on the bare
        // rect, the line would straddle two pixels and half of it would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    QColor _fill;
    double _radius;
    std::optional<QColor> _border;
    QWidget* _core = nullptr;
};

// A mock app's icon, drawn from its SVG at the size shown.
class AppIcon : public QWidget {
public:
    explicit AppIcon(const QString& path) : _path(path) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Read and rasterised once per size and pixel ratio, not on every frame.
        engine::PictureCache::paint(p, QByteArrayLiteral("practiceAppIcon:") + _path.toUtf8(), QRectF(rect()),
                                    [this](QPainter& picture) {
                                        // The path is part of the cache key, so the two apps'
                                        // icons keep separate pictures. An SVG that can't be
                                        // loaded draws nothing.
                                        QSvgRenderer svg(VeskAssets::of(this).path(_path));
                                        if (svg.isValid()) svg.render(&picture, QRectF(rect()));
                                    });
    }

private:
    QString _path;
};

// The focused field look follows the editor's focus, and also a recording.
class FocusWatch : public QObject {
public:
    // The editor is the parent, so the watch dies with it and the caller need not keep a pointer.
    FocusWatch(QWidget* editor, std::function<void()> changed) : QObject(editor), _changed(std::move(changed)) {
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt has already moved the focus when it sends these events, so a callback that asks
        // hasFocus() gets the new answer.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) _changed();
        // The events are only observed; returning true would keep them from the editor, which
        // needs them for its cursor.
        return false;
    }

private:
    std::function<void()> _changed;
};

} // namespace

QString practiceRound(PracticeApp app) {
    return app == PracticeApp::email ? QStringLiteral("email") : QStringLiteral("messages");
}

// --- The start well and the composer, cross-fading

class SetupTryDictatingPage::StartSwitch : public QWidget {
public:
    // Takes both widgets as children. They share one rect, and the composer stays hidden until
    // showComposer().
    StartSwitch(QWidget* well, QWidget* composer) : _well(well), _composer(composer) {
        well->setParent(this);
        composer->setParent(this);
        composer->hide();
    }
    void showComposer() {
        // The well does not change while it fades out: one picture of it serves every frame, on
        // the device's own grid.
        const double dpr = engine::SubtreePicture::paintRatio(this);
        // The image is sized in device pixels: a well of 600 by 200 at ratio 2 needs 1200 by 400.
        // The ratio set on the next line lets painting go on in logical coordinates.
        _wellPicture = QImage(_well->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        _wellPicture.setDevicePixelRatio(dpr);
        // A new QImage holds undefined pixels, so it has to be cleared before anything is rendered
        // into it.
        _wellPicture.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // well's rounded corners in the picture.
        _well->render(&_wellPicture, QPoint(), QRegion(), QWidget::DrawChildren);
        _well->hide();
        _composer->show();
        _in.setContent(_composer);
        // With reduced motion the composer stands there at once: end() drops the well's picture
        // and sets the progress to 1.
        if (reduceMotion()) {
            end();
            return;
        }
        // _c rests at 1, so the progress goes back to 0 before the animation starts; otherwise a
        // paint in between would leave out the well.
        setProgress(0);
        _in.takePicture();
        _animation.start(
            0, 1, kStartFade, [this](double c) { setProgress(c); }, engine::curves::linear, [this] { end(); });
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The hidden composer is sized too, so it already has its final rect when showComposer()
        // takes its picture.
        _well->setGeometry(rect());
        _composer->setGeometry(rect());
        _in.place();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The well's picture fades out as _c rises: 100 ms into the 250 ms linear fade _c is 0.4
        // and the picture is drawn at opacity 0.6. Outside a fade the picture is null and this is
        // skipped.
        if (_c < 1 && !_wellPicture.isNull()) {
            p.setOpacity(1 - _c);
            engine::SubtreePicture::draw(p, QPointF(0, 0), _wellPicture);
            p.setOpacity(1);
        }
        _in.paint(p);
    }

private:
    void setProgress(double c) {
        _c = c;
        _in.set(c, 0);
        update();
    }
    void end() {
        // The well's picture is not needed after the fade, so its memory is released here.
        _wellPicture = QImage();
        setProgress(1);
    }

    QWidget* _well;
    QWidget* _composer;
    QImage _wellPicture;
    // 1 means that no fade is running, which holds before the start as well as after the end.
    double _c = 1;
    SubtreeFade _in{this, true}; // the composer's picture, its live parts painted anew
    engine::Animation _animation;
};

// --- SetupTryDictatingPage

QString SetupTryDictatingPage::firstName(const QString& name) {
    // Only the space character splits: "  Sam Lee " is trimmed to "Sam Lee" and gives "Sam".
    // value(0) would return an empty string rather than fail if the list had no entry.
    return name.trimmed().split(QLatin1Char(' ')).value(0);
}

QString SetupTryDictatingPage::bubbleText(const QString& first) {
    return first.isEmpty() ? QStringLiteral("Hey! What are you up to today?")
                           : QStringLiteral("Hey ") + first + QStringLiteral("! What are you up to today?");
}

QString SetupTryDictatingPage::emailSentence(const QString& first) {
    QString sentence = QStringLiteral("Hi Tavin, it was great meeting with you today. Do you have time on Monday to "
                                      "follow up?");
    if (!first.isEmpty()) sentence += QStringLiteral(" Best, ") + first;
    return sentence;
}

// The order of the checks is the priority: recording, then processing, then an earlier failure. So
// a failure's text gives way while a new attempt runs, and `mode` matters only during a recording.
// With none of these the line is empty.
QString SetupTryDictatingPage::statusFor(PracticeApp app, DictationState state, RecordingMode mode, bool failed,
                                         const QString& keyInline) {
    const bool email = app == PracticeApp::email;
    if (state == DictationState::recording) {
        if (mode == RecordingMode::handsFree)
            return QStringLiteral("Hands-free. Press ") + keyInline + QStringLiteral(" once when you're done");
        return email ? QStringLiteral("Listening… let go when you're done. Next time, try a double-press")
                     : QStringLiteral("Listening… let go when you're done");
    }
    if (state == DictationState::processing) return QStringLiteral("Writing it down…");
    if (failed)
        return email ? QStringLiteral("That didn't come through. Double-press the key and try again.")
                     : QStringLiteral("That didn't come through. Hold the key and try again.");
    return {};
}

// Without stats from the caller the page makes its own, so _onTranscript() can add to them
// unchecked.
SetupTryDictatingPage::SetupTryDictatingPage(Params params, QWidget* parent)
    : QWidget(parent), _app(params.app), _stats(params.stats ? params.stats : std::make_shared<SetupStats>()),
      _services(params.services.resolved(parent)) {
    setObjectName(_app == PracticeApp::email ? QStringLiteral("setupPage3") : QStringLiteral("setupPage2"));

    auto* content = new QWidget;
    auto* outer = setupRow(content);
    auto* column = new QWidget;
    column->setFixedWidth(660);
    auto* col = setupColumn(column);

    auto* card = new FilledBox(argb(0xFFF1F1EE), 20, argb(kLine));
    auto* cardColumn = setupColumn(card);
    auto* heading = new QWidget;
    auto* headingColumn = setupColumn(heading, QMargins(22, 18, 22, 14));
    headingColumn->addWidget(VeskText::heading(QStringLiteral("Try dictating"), SetupText::title(22)));
    headingColumn->addSpacing(4);
    headingColumn->addWidget(new VeskText(QStringLiteral("This is just an example. Say anything you like."),
                                          SetupText::at(13.5, 500, argb(SetupText::kGrey))));
    cardColumn->addWidget(heading);
    auto* panelRoom = new QWidget;
    auto* panelColumn = setupColumn(panelRoom, QMargins(6, 0, 6, 6));
    auto* panel = new FilledBox(Qt::white, 16);
    auto* inside = setupColumn(panel, QMargins(20, 20, 20, 20));
    inside->addWidget(buildHeader());
    inside->addSpacing(18);

    auto* well = new FilledBox(argb(0xFFF6F6F4), 14);
    auto* wellColumn = setupColumn(well);
    GlassButton::Params start;
    start.label = QStringLiteral("Click here to start");
    start.icon = QStringLiteral("icons/navigation.svg");
    start.size = GlassSize::large;
    start.tone = GlassTone::clear;
    _start = new GlassButton(start);
    wellColumn->addWidget(_start, 0, Qt::AlignCenter);
    // buildComposer() creates _composer, _field, _status, _instruction and the chips. It has to
    // run before the connections below and before the first refresh(), which use them unchecked.
    _switch = new StartSwitch(well, buildComposer());
    // The fixed height keeps the card from changing size when the composer takes the well's place.
    // Email, with its longer instruction, gets 26 px more.
    _switch->setFixedHeight(_app == PracticeApp::email ? 226 : 200);
    inside->addWidget(_switch);
    panelColumn->addWidget(panel);
    cardColumn->addWidget(panelRoom);
    col->addWidget(card);
    col->addSpacing(16);
    auto* actions = setupRow();
    actions->addStretch(1);
    _notWorking = new SetupQuietButton(QStringLiteral("Not working?"));
    actions->addWidget(_notWorking, 0, Qt::AlignVCenter);
    actions->addSpacing(8);
    _next = new SetupPrimaryButton(QStringLiteral("Next"), 130);
    actions->addWidget(_next, 0, Qt::AlignVCenter);
    col->addLayout(actions);
    outer->addWidget(column, 0, Qt::AlignCenter);

    _skip = new SetupQuietButton(QStringLiteral("Skip"));
    SetupShell::Params shell;
    shell.progress = params.progress;
    shell.child = content;
    shell.trailing = _skip;
    shell.session = _services.session;
    _shell = new SetupShell(shell);
    setupColumn(this)->addWidget(_shell);

    connect(_shell, &SetupShell::back, this, [this] { _leave(&SetupTryDictatingPage::back); });
    connect(_skip, &QAbstractButton::clicked, this, [this] { _leave(&SetupTryDictatingPage::skip); });
    connect(_next, &QAbstractButton::clicked, this, [this] { _leave(&SetupTryDictatingPage::next); });
    connect(_start, &QAbstractButton::clicked, this, &SetupTryDictatingPage::start);
    connect(_notWorking, &QAbstractButton::clicked, this, &SetupTryDictatingPage::_changeKey);
    // Typing counts too: text entered by hand enables Next even when no dictation has come
    // through.
    connect(_composer, &QPlainTextEdit::textChanged, this, &SetupTryDictatingPage::refresh);

    // Without a practice round controller _round stays null, and the page goes on without
    // transcripts or failures.
    if (PracticeRoundController* rounds = PracticeRoundController::of(_services.dictation)) {
        _round = rounds->open(this);
        connect(_round, &PracticeRound::transcript, this, &SetupTryDictatingPage::_onTranscript);
        connect(_round, &PracticeRound::failure, this, &SetupTryDictatingPage::_onFailure);
    }
    if (_services.dictation)
        connect(_services.dictation, &engine::ChangeNotifier::changed, this, &SetupTryDictatingPage::_onDictationChanged);
    if (_services.hotKeys)
        connect(_services.hotKeys, &engine::ChangeNotifier::changed, this, &SetupTryDictatingPage::refresh);
    if (_services.session) {
        connect(_services.session, &SessionController::changed, this, &SetupTryDictatingPage::refresh);
        // Hands the session's shortcut settings to the hot key controller, so that both start from
        // the same key.
        if (_services.hotKeys) _services.hotKeys->updateHotKeys(_services.session->user().hotKeySettings);
    }
    QPointer<SessionController> session(_services.session);
    // The callback reads the shortcut each time it is called, so a key changed later needs no new
    // attach. The QPointer makes it return an empty string once the session is gone.
    _bridge.attach(_services.dictation, _services.hotKeys, [session] {
        return session ? session->user().hotKeySettings.dictationShortcut : QString();
    });
    engine::fireAndForget(PosthogService::practiceRoundStarted(practiceRound(_app)), "PosthogService.practiceRoundStarted");
    // The page can be destroyed before its first frame, so the callback holds a QPointer and
    // checks it.
    QPointer<SetupTryDictatingPage> self(this);
    engine::afterFirstFrame(this, [self] {
        if (!self || !self->_services.guide) return;
        engine::fireAndForget(self->_services.guide->say(self->_app == PracticeApp::email ? QStringLiteral("try_email")
                                                                                         : QStringLiteral("try_message")),
                              "VoiceGuide.say");
    });
    // Sets the first state: with an empty composer and no finished round, Next starts disabled.
    refresh();
}

SetupTryDictatingPage::~SetupTryDictatingPage() {
    // The bridge goes before the recording is cancelled, so the dictation key no longer acts for
    // this page while it is torn down.
    _bridge.detach();
    // The listeners go first: the cancel below must not rebuild a page on its way out.
    if (_services.dictation) disconnect(_services.dictation, nullptr, this, nullptr);
    if (_services.hotKeys) disconnect(_services.hotKeys, nullptr, this, nullptr);
    // Covers a page destroyed without _leave(). After _leave() there is normally no recording
    // left, and the call returns at once.
    _cancelRecording();
    // The pointer is null when no round was opened or it is already gone; deleting null does
    // nothing.
    delete _round.data(); // closed before the page is half gone
}

// Both branches have to set _header, which headerText() reads unchecked: the bubble's text for
// Messages, the recipient for Email.
QWidget* SetupTryDictatingPage::buildHeader() {
    const bool email = _app == PracticeApp::email;
    auto* header = new QWidget;
    auto* column = setupColumn(header);
    auto* title = setupRow();
    title->addWidget(
        new AppIcon(email ? QStringLiteral("icons/practice-email.svg") : QStringLiteral("icons/practice-messages.svg")),
        0, Qt::AlignVCenter);
    title->addSpacing(8);
    title->addWidget(new VeskText(email ? QStringLiteral("Email") : QStringLiteral("Messages"), SetupText::at(13.5, 600)), 0,
                     Qt::AlignVCenter);
    title->addStretch(1);
    column->addLayout(title);
    column->addSpacing(12);
    if (!email) {
        auto* row = setupRow();
        auto* avatar = new FilledBox(argb(0xFFECECEA), 14);
        avatar->setFixedSize(28, 28);
        auto* initials = new VeskText(QStringLiteral("JM"), SetupText::at(10.5, 700, argb(SetupText::kGrey)));
        initials->setAlignment(Qt::AlignCenter);
        setupColumn(avatar)->addWidget(initials);
        row->addWidget(avatar, 0, Qt::AlignVCenter);
        row->addSpacing(8);
        auto* bubble = new FilledBox(argb(0xFFF0F0EE), 16);
        _header = new VeskText(bubbleText(first()), SetupText::at(13.5));
        setupColumn(bubble, QMargins(13, 8, 13, 8))->addWidget(_header);
        row->addWidget(bubble, 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addLayout(row);
        return header;
    }
    // Adds one label and value row and returns the value's text, so that the caller can keep it;
    // only the recipient's is kept.
    const auto line = [&](const QString& label, const QString& value) {
        auto* row = setupRow();
        auto* name = new VeskText(label, SetupText::at(12.5, 500, argb(0xFFB0B0AC)));
        // One width for the labels lines up the values of the rows.
        name->setFixedWidth(62);
        row->addWidget(name);
        auto* text = new VeskText(value, SetupText::at(12.5, 500, argb(SetupText::kGrey)));
        row->addWidget(text, 1);
        column->addLayout(row);
        return text;
    };
    _header = line(QStringLiteral("To:"), QStringLiteral("tavin@example.com"));
    column->addSpacing(4);
    line(QStringLiteral("Subject:"), QStringLiteral("Project sync"));
    column->addSpacing(4);
    auto* divider = new FilledBox(argb(kLine), 0);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    return header;
}

QWidget* SetupTryDictatingPage::buildComposer() {
    const bool email = _app == PracticeApp::email;
    const KeySpec k = key();
    const engine::TextStyle text = SetupText::at(13.5, 500, Qt::black, 1.7);
    engine::TextStyle sample = text;
    sample.weight = 700;
    sample.italic = true;
    // The chip is made before the runs because a run holds a pointer to it. A run with empty text
    // and a chip puts the key into the sentence.
    _chip = new InlineKeyChip(k.inlineText(), false);
    std::vector<SetupFlowText::Run> runs;
    if (!email) {
        runs = {{QStringLiteral("Hold down"), text},
                {{}, {}, _chip},
                {QStringLiteral("and try saying "), text},
                {QStringLiteral("\"Planning on going to the gym later, want to join?\""), sample},
                {QStringLiteral(" then release."), text}};
    } else {
        // Made for Email only, so refresh() has to check it for null. It is a second chip because
        // the sentence names the key twice and one widget can't stand in two places.
        _finishChip = new InlineKeyChip(k.inlineText(), false);
        runs = {{QStringLiteral("Double-press"), text},
                {{}, {}, _chip},
                {QStringLiteral("to go hands-free, say "), text},
                {QLatin1Char('"') + emailSentence(first()) + QLatin1Char('"'), sample},
                {QStringLiteral(" then press"), text},
                {{}, {}, _finishChip},
                {QStringLiteral("once to finish."), text}};
    }

    auto* composer = new QWidget;
    auto* column = setupColumn(composer);
    _instruction = new SetupFlowText(std::move(runs));
    column->addWidget(_instruction);
    column->addSpacing(12);

    _composer = new PracticeComposer;
    _composer->setObjectName(QStringLiteral("practiceComposer"));
    _composer->setAccessibleName(email ? QStringLiteral("Email message") : QStringLiteral("Message"));
    const engine::TextStyle typed = SetupText::at(14.5, 500, Qt::black, 1.55);
    QPalette palette = _composer->palette();
    // Qt picks colours by the widget's state. Set for Active alone, the composer would get its
    // opaque base back whenever the window lost focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Text, typed.color);
    }
    _composer->setPalette(palette);
    _composer->setFont(engine::TextLayout::font(typed));
    _composer->setProperty("veskOwnFrame", true); // the glass around it is the field
    _composer->setFrameShape(QFrame::NoFrame);
    _composer->viewport()->setAutoFillBackground(false);
    // Qt's documents have a margin of their own by default; without it the text begins exactly at
    // the 14 px padding below.
    _composer->document()->setDocumentMargin(0);
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the
    // field.
    _composer->setTabChangesFocus(true);
    auto* padded = new QWidget;
    setupColumn(padded, QMargins(14, 14, 14, 14))->addWidget(_composer);
    _field = new GlassFieldSurface(padded, GlassFieldState::rest, 14);
    new FocusWatch(_composer, [this] { refresh(); });
    // The stretch gives the field whatever height the instruction and the status line leave of the
    // fixed total.
    column->addWidget(_field, 1);

    _status = new VeskText(QString(), SetupText::at(12.5, 600, argb(SetupText::kTeal)));
    // The line keeps its height while empty, so the field above doesn't jump when a status
    // appears.
    _status->setFixedHeight(26);
    _status->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    column->addWidget(_status);
    return composer;
}

// Read from the session on each call, so the next refresh() shows a changed shortcut.
KeySpec SetupTryDictatingPage::key() const {
    return KeySpec::of(_services.session ? _services.session->user().hotKeySettings.dictationShortcut : QString());
}

QString SetupTryDictatingPage::first() const {
    return firstName(_services.session ? _services.session->user().name.value_or(QString()) : QString());
}

QAbstractButton* SetupTryDictatingPage::startButton() const { return _start; }
QAbstractButton* SetupTryDictatingPage::nextButton() const { return _next; }
QString SetupTryDictatingPage::statusText() const { return _status->text(); }
QColor SetupTryDictatingPage::statusColor() const { return _status->color(); }
QString SetupTryDictatingPage::headerText() const { return _header->text(); }

// Recomputes everything from the current state and keeps none of its own, so callers may run it at
// any time and in any order once the widgets exist. A missing service counts as idle.
void SetupTryDictatingPage::refresh() {
    const DictationState state = _services.dictation ? _services.dictation->state() : DictationState::idle;
    const RecordingMode mode = _services.hotKeys ? _services.hotKeys->mode() : RecordingMode::idle;
    const bool recording = state == DictationState::recording;
    const KeySpec k = key();
    _chip->setLabel(k.inlineText());
    // The chip looks pressed for as long as the recording runs, so in hands-free mode it stays
    // down after the key is let go.
    _chip->setPressed(recording);
    if (_finishChip) _finishChip->setLabel(k.inlineText());
    // What to do is read with the field, which holds the focus once the round starts.
    _composer->setAccessibleDescription(_instruction->spokenText());
    // A recording keeps the focused look even when the focus is elsewhere.
    _field->setState(_composer->hasFocus() || recording ? GlassFieldState::focused : GlassFieldState::rest);
    // Only whether there is a failure matters here; the message itself is not shown but can be
    // read through failureMessage().
    _status->setText(statusFor(_app, state, mode, _failureMessage.has_value(), k.inlineText()));
    _status->setColor(argb(_failureMessage ? kRed : SetupText::kTeal));
    engine::SubtreePicture::changed(_status); // follows the dictation, not widget events
    // A transcript enables Next for good, even if the text is then deleted. Until then the
    // composer needs more than white space: "   " trims to nothing and keeps it disabled.
    _next->setEnabled(_done || !_composer->toPlainText().trimmed().isEmpty());
}

void SetupTryDictatingPage::start() {
    // The switch runs only once; a second pass would picture the composer again and restart the
    // fade.
    if (_started) return;
    _started = true;
    QPointer<SetupTryDictatingPage> self(this);
    // Watched before the switch begins: the fade's picture of the composer is its first frame.
    engine::afterFirstFrame(_composer, [self] {
        if (self) self->_composer->setFocus(Qt::OtherFocusReason);
    });
    // It takes the focus as it shows: the fade's picture shows the field focused, instead of a
    // blend that would paint the field anew on every frame of the fade.
    _field->showState(GlassFieldState::focused);
    _switch->showComposer();
}

void SetupTryDictatingPage::_onTranscript(const QString& text) {
    const int words = countWords(text);
    _stats->words += words;
    // Read now and not in the delayed step below, since another recording may have ended by then.
    if (_services.dictation) _stats->duration += _services.dictation->lastRecordingDuration();
    engine::fireAndForget(PosthogService::practiceRoundCompleted(practiceRound(_app), words),
                          "PosthogService.practiceRoundCompleted");
    // Set before refresh(), so Next is enabled at once and doesn't wait for the text to be
    // appended.
    _done = true;
    _failureMessage.reset();
    refresh();
    const QString transcript = text.trimmed();
    // The delay gives a paste of the same dictation time to arrive first, so that the text doesn't
    // end up in the composer twice.
    engine::Scheduler::instance().postDelayed(this, kAppendDelay, [this, transcript] {
        QPlainTextEdit* composer = _composer;
        // Read after the delay, so anything typed meanwhile is kept. An empty transcript counts as
        // contained in any text and changes nothing.
        const QString current = composer->toPlainText();
        // A paste into the focused composer brought it already.
        if (current.contains(transcript)) return;
        QString kept = current;
        while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
        // The white space at the end is cut so that exactly one space joins the parts: "Hi there
        // " and "see you" give "Hi there see you". A blank composer takes the transcript alone.
        composer->setPlainText(kept.trimmed().isEmpty() ? transcript : kept + QLatin1Char(' ') + transcript);
        // setPlainText() puts the cursor back at the start; typing should go on after the new
        // text.
        composer->moveCursor(QTextCursor::End);
    });
}

void SetupTryDictatingPage::_onFailure(const QString& message) {
    // Stored before refresh(), which takes the status text and its red colour from it.
    _failureMessage = message;
    refresh();
    engine::fireAndForget(PosthogService::practiceRoundFailed(practiceRound(_app)), "PosthogService.practiceRoundFailed");
    if (_services.guide) engine::fireAndForget(_services.guide->say(QStringLiteral("practice_retry")), "VoiceGuide.say");
}

void SetupTryDictatingPage::_onDictationChanged() {
    if (_services.dictation && _services.dictation->isRecording()) {
        if (_services.guide) _services.guide->quietForMic();
        // Only a new recording clears the failure. Other changes, such as the return to idle after
        // a failed attempt, leave its message standing.
        _failureMessage.reset();
    }
    refresh();
}

void SetupTryDictatingPage::_cancelRecording() {
    // Only a running recording is cancelled; without one, the key's press state is left alone too.
    if (!_services.dictation || !_services.dictation->isRecording()) return;
    engine::fireAndForget(_services.dictation->cancelRecording(), "DictationController.cancelRecording");
    if (_services.hotKeys) _services.hotKeys->resetPressState();
}

// Takes the signal as a member pointer, so that the exits share one order: first cancel, then
// emit. The emit comes last because a handler may remove the page.
void SetupTryDictatingPage::_leave(void (SetupTryDictatingPage::*signal)()) {
    _cancelRecording();
    emit(this->*signal)();
}

void SetupTryDictatingPage::_changeKey() {
    engine::fireAndForget(
        [](QPointer<SetupTryDictatingPage> self, SetupServices services) -> QCoro::Task<void> {
            // The page and services come in as parameters, which the coroutine copies into its own
            // frame. Captures would live in the temporary lambda, which is gone by the time the
            // dialog closes.
            auto shown = showSetupKeyDialog(self, services);
            co_await shown;
            // The page may have been destroyed while the dialog was open.
            if (!self) co_return;
            // The dialog may have changed the saved shortcut, so the hot key controller gets the
            // settings again before refresh() relabels the chips.
            if (services.session && services.hotKeys)
                services.hotKeys->updateHotKeys(services.session->user().hotKeySettings);
            self->refresh();
        }(this, _services),
        "SetupTryDictatingPage.changeKey");
}

} // namespace vesk
