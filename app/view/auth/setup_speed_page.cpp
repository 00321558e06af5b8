/*
 * Shows how fast the user just dictated, as a headline over two cards that set the typing speed
 * beside the measured one. The constructor works out the result once from the given stats, builds
 * the content, then starts the reveal. Each animation step goes through setReveal, which drives
 * both the counting number and the fade of the whole content. Back and Continue are only passed on
 * as the page's own signals, so the owner decides where they lead.
 */
#include "app/view/auth/setup_speed_page.h"

#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/voice/voice_guide.h"

#include "engine/async.h"
#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/subtree_picture.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {


using engine::colors::argb;

} // namespace

// --- SpeedResult

SpeedResult SpeedResult::of(double wordsPerMinute, int words) {
    SpeedResult r;
    // Rounded before the ratio is taken, so the headline is worked out from the same whole number
    // that the card ends on.
    r.wpm = int(std::lround(wordsPerMinute));
    r.ratio = r.wpm / double(SetupSpeedPage::kTypingSpeed);
    // Below 1.15 the headline gives the word count instead, and the multiple is filled in but not
    // shown there. From 2 up the multiple is a whole number, below that it has one decimal: 1.96
    // gives "2.0x", 2.4 gives "2x".
    r.faster = r.ratio >= 1.15;
    // Both halves away from zero: lround, and QString::number on the double's exact value.
    r.multiple = (r.ratio >= 2 ? QString::number(std::lround(r.ratio)) : QString::number(r.ratio, 'f', 1))
                 + QLatin1Char('x');
    r.lead = r.faster ? QStringLiteral("You just spoke") : QStringLiteral("You just dictated");
    r.big = r.faster ? r.multiple + QStringLiteral(" faster!") : QString::number(words) + QStringLiteral(" words");
    r.tail = r.faster ? QStringLiteral("than the average typing speed") : QStringLiteral("without touching the keyboard");
    return r;
}

// --- SetupSpeedPage

namespace {

// The teal badge with the white brand mark at the user's card's corner.
class MarkBadge : public QWidget {
public:
    // Margin on every side of the 34 px disc, which leaves the shadow room inside the widget,
    // since painting is clipped to its bounds: 34 + 2 * 16 = 66 px square.
    static constexpr int kGlow = 16;
    MarkBadge() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(34 + 2 * kGlow, 34 + 2 * kGlow);
        auto* mark = new VeskMark(14, Qt::white, this);
        const QSize s = mark->sizeHint();
        mark->move((width() - s.width()) / 2, (height() - s.height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(kGlow, kGlow, 34, 34);
        // Painted before the disc, which then covers the middle of the shadow and leaves just the
        // rim glowing.
        engine::ShadowPainter::paint(p, circle, 17, {engine::colors::withOpacity(argb(SetupText::kTeal), 0.5), 8});
        p.setPen(Qt::NoPen);
        p.setBrush(argb(brandTeal()));
        p.drawEllipse(circle);
    }
};

QWidget* speedCard(const QString& label, QWidget* value, bool highlighted) {
    auto* inside = new QWidget;
    inside->setFixedSize(250, 112);
    auto* column = setupColumn(inside, QMargins(22, 18, 18, 16));
    column->addWidget(new VeskText(label, SetupText::eyebrow()));
    // Takes up the spare height, which keeps the label at the top and the value with its unit at
    // the bottom.
    column->addStretch(1);
    auto* row = setupRow();
    row->addWidget(value, 0, Qt::AlignBottom);
    row->addSpacing(8);
    auto* unit = new VeskText(QStringLiteral("words/min"), SetupText::at(12.5, 600, argb(SetupText::kGrey)));
    row->addWidget(unit, 0, Qt::AlignBottom);
    row->addStretch(1);
    column->addLayout(row);
    if (!highlighted) return new GlassPanel(inside, 18, std::nullopt, VeskGlass::panel());
    auto* badge = new MarkBadge;
    // Parented without joining the column, so the badge floats over the card and takes no space
    // from the label or value.
    badge->setParent(inside);
    // The glow margin is subtracted so that the disc, not the widget's edge, sits 14 px from the
    // top and right: x = 250 - 14 - 34 - 16 = 186, which puts the disc at 202 to 236.
    badge->move(inside->width() - 14 - 34 - MarkBadge::kGlow, 14 - MarkBadge::kGlow);
    return new GlassFieldSurface(inside, GlassFieldState::focused, 18);
}

} // namespace

SetupSpeedPage::SetupSpeedPage(Params params, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("setupPage4"));
    const SetupServices services = params.services.resolved(parent);
    // A page made without stats still builds, from a default SetupStats.
    const SetupStats stats = params.stats ? *params.stats : SetupStats{};
    _result = SpeedResult::of(stats.wordsPerMinute(), stats.words);

    auto* content = new QWidget;
    auto* outer = setupColumn(content);
    // Paired with the stretch added after the column, this centres the content vertically.
    outer->addStretch(1);
    auto* column = setupColumn(nullptr);
    auto* lead = new VeskText(_result.lead, SetupText::at(20, 500));
    column->addWidget(lead, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(new VeskText(_result.big, SetupText::serif(84)), 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(new VeskText(_result.tail, SetupText::at(22, 500)), 0, Qt::AlignHCenter);
    column->addSpacing(34);
    auto* cards = setupRow();
    cards->addStretch(1);
    cards->addWidget(speedCard(QStringLiteral("AVG TYPING SPEED"),
                               new VeskText(QString::number(kTypingSpeed), SetupText::serif(46)), false));
    cards->addSpacing(16);
    // Kept as a member because setReveal rewrites its text on every step; the typing speed card's
    // value stays fixed.
    _value = new VeskText(QStringLiteral("0"), SetupText::serif(46, argb(brandTeal())));
    cards->addWidget(speedCard(QStringLiteral("YOUR VOICE"), _value, true));
    cards->addStretch(1);
    column->addLayout(cards);
    column->addSpacing(30);
    _continue = new SetupPrimaryButton(QStringLiteral("Continue"), 180);
    column->addWidget(_continue, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    _body = new FadedContent(content); // faded in as one picture while the count-up starts
    SetupShell::Params shell;
    shell.progress = params.progress;
    shell.child = _body;
    shell.session = services.session;
    _shell = new SetupShell(shell);
    setupColumn(this)->addWidget(_shell);

    connect(_shell, &SetupShell::back, this, &SetupSpeedPage::back);
    connect(_continue, &QAbstractButton::clicked, this, &SetupSpeedPage::next);

    // Puts the page at its start state, number 0 and fully transparent, before the animation
    // delivers its first value.
    setReveal(0);
    // Live just for as long as the number changes; the animation's completion callback switches it
    // off again, so keep the two calls paired.
    engine::SubtreePicture::setLive(_value, true);
    // Linear because setReveal shapes the progress itself, easing the count and ramping the
    // opacity separately. A curve here would ease the count twice.
    _reveal.start(
        0, 1, kReveal, [this](double r) { setReveal(r); }, engine::curves::linear,
        [this] { engine::SubtreePicture::setLive(_value, false); });
    // The callback runs later, when the page or the guide may be gone, so both are guarded and
    // checked again there. The guide is also null when none was given or found.
    QPointer<SetupSpeedPage> self(this);
    QPointer<VoiceGuide> guide(services.guide);
    engine::afterFirstFrame(this, [self, guide] {
        if (self && guide) engine::fireAndForget(guide->say(QStringLiteral("speed_result")), "VoiceGuide.say");
    });
}

SetupSpeedPage::~SetupSpeedPage() = default;

// Reaches full opacity halfway through the reveal, so the second half of the count is seen at full
// strength: 0.25 gives 0.5, and from 0.5 on the clamp holds it at 1.
double SetupSpeedPage::contentOpacity() const { return std::clamp(_r * 2, 0.0, 1.0); }

// The number as displayed at this moment, which can differ from the result's wpm until the count
// has finished.
QString SetupSpeedPage::shownValue() const { return _value->text(); }

void SetupSpeedPage::setReveal(double r) {
    // Stored first, since contentOpacity below reads it; set later, the fade would lag one step
    // behind the count.
    _r = r;
    _value->setText(QString::number(std::lround(_result.wpm * engine::curves::easeOutCubic(r))));
    _body->setOpacity(contentOpacity());
}

QStringList SetupSpeedPage::texts() const {
    QStringList out;
    // Searches descendants at any depth, so the texts inside the cards are included, and the
    // user's speed appears as whatever the count has reached.
    for (const VeskText* t : findChildren<VeskText*>())
        if (!t->text().isEmpty()) out << t->text();
    return out;
}

} // namespace vesk
