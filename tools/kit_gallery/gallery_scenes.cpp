/*
 * Builds pages that show the widget kit in its various states and turns them into images. A scene
 * works in two steps: its builder fills an empty page with controls and returns a drive, a closure
 * that later hovers, presses or focuses some of them and lets time pass through the caller's
 * Advance. stage() keeps the order that this needs: theme, build, show, activate, and only then
 * drive, because focus depends on an active window. render() paints a staged page into an image,
 * and composite() stacks such images under headings on one sheet.
 */
#include "gallery_scenes.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/get_mobile_app_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/round_button.h"
#include "app/config/components/social_button.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/async.h"
#include "engine/fonts.h"
#include "engine/navigator.h"
#include "support/widget_events.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::gallery {

using namespace std::chrono_literals;
namespace t = vesk::test;

namespace {

using Drive = std::function<void(const Advance&)>;

// A copy of the theme's style, so the smaller pixel size stays with the captions and the
// labelSmall role is shown unchanged in textRoles().
engine::TextStyle captionStyle() {
    engine::TextStyle s = VeskTheme::lightTheme().textTheme.labelSmall;
    s.pixelSize = 10;
    return s;
}

// A grid of controls, each over a caption, `columns` to a row.
class Cells {
public:
    // The layout is created on the page, which owns it and takes over each widget added. Cells can
    // therefore be a local of the scene builder while the controls live on with the page.
    Cells(QWidget* page, int columns) : _columns(columns) {
        _grid = new QGridLayout(page);
        _grid->setContentsMargins(24, 22, 24, 22);
        _grid->setHorizontalSpacing(22);
        _grid->setVerticalSpacing(8);
    }

    // Hands the control back with its own type, so a scene can create, place and keep it in one
    // expression and still call methods such as setLoading() on it.
    template <class W>
    W* add(const QString& caption, W* control, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        // Each row of cells takes two grid rows, the control above and its caption below. With 6
        // columns the eighth control (_count is 7) goes to row 2, column 1, and its caption to row
        // 3.
        const int row = (_count / _columns) * 2, column = _count % _columns;
        _grid->addWidget(control, row, column, align);
        auto* label = new VeskText(caption, captionStyle());
        label->setMinimumWidth(label->sizeHint().width()); // a caption is read whole
        _grid->addWidget(label, row + 1, column, Qt::AlignLeft | Qt::AlignTop);
        ++_count;
        return control;
    }

private:
    QGridLayout* _grid;
    int _columns;
    int _count = 0;
};

// Made without a parent; the button gets one when Cells::add() puts it into the page's grid.
GlassButton* button(const QString& label, GlassTone tone = GlassTone::clear, GlassSize size = GlassSize::medium,
                    QString icon = {}) {
    GlassButton::Params p;
    p.label = label;
    p.tone = tone;
    p.size = size;
    p.icon = std::move(icon);
    return new GlassButton(p);
}

// Gives the changes a drive has set off a second to finish before the picture. It has the
// signature of a Drive, so scenes without any input return it directly.
void settle(const Advance& advance) { advance(1000ms); }

// --- scenes

Drive buttonTones(QWidget* page) {
    // Six cells are added per tone, so with six columns each tone fills exactly one row. Adding a
    // state to the loop means changing this number too.
    Cells cells(page, 6);
    struct Tone {
        GlassTone tone;
        const char* name;
    };
    // The builder only notes which buttons get input. The events are sent by the drive, once the
    // page is on show and active.
    std::vector<QWidget*> hovered, pressed;
    GlassButton* focused = nullptr;
    for (const Tone& tone :
         {Tone{GlassTone::clear, "clear"}, Tone{GlassTone::solid, "solid"}, Tone{GlassTone::dark, "dark"}}) {
        const QString n = QString::fromLatin1(tone.name);
        cells.add(n + " rest", button(QStringLiteral("Continue"), tone.tone));
        hovered.push_back(cells.add(n + " hover", button(QStringLiteral("Continue"), tone.tone)));
        pressed.push_back(cells.add(n + " pressed", button(QStringLiteral("Continue"), tone.tone)));
        auto* disabled = cells.add(n + " disabled", button(QStringLiteral("Continue"), tone.tone));
        disabled->setEnabled(false);
        auto* loading = cells.add(n + " loading", button(QStringLiteral("Continue"), tone.tone));
        loading->setLoading(true);
        // One focus per window: the ring is shown on the dark button.
        auto* last = cells.add(tone.tone == GlassTone::dark ? n + " focus (keys)" : n + " hover, press",
                               button(QStringLiteral("Continue"), tone.tone));
        // The last cell of a row has two uses: on the dark row it takes the keyboard focus, on the
        // other two it goes into both lists and is hovered, then pressed.
        if (tone.tone == GlassTone::dark) focused = last;
        else {
            hovered.push_back(last);
            pressed.push_back(last);
        }
    }
    // Captured by value, because the lists are locals of the builder and the drive runs after it
    // has returned. The pointers stay valid as long as the page does.
    return [=](const Advance& advance) {
        for (QWidget* w : hovered) t::hover(w);
        for (QWidget* w : pressed) {
            // A real pointer enters a button before it presses it, so buttons that are only in the
            // pressed list are hovered first. Those in both lists were entered by the loop above
            // and must not be entered twice.
            if (std::find(hovered.begin(), hovered.end(), w) == hovered.end()) t::hover(w);
            // No release follows, which keeps the button down while the page is rendered.
            t::press(w);
        }
        t::focusByKeyboard(focused);
        settle(advance);
    };
}

Drive buttonSizes(QWidget* page) {
    Cells cells(page, 4);
    // Four sizes for four columns: the first row shows them with icon and label, the second with
    // the icon alone, and the two special cases below start a third row.
    const struct {
        GlassSize size;
        const char* name;
    } sizes[] = {{GlassSize::small, "small"},
                 {GlassSize::medium, "medium"},
                 {GlassSize::large, "large"},
                 {GlassSize::hero, "hero"}};
    for (const auto& s : sizes)
        cells.add(QString::fromLatin1(s.name),
                  button(QStringLiteral("New entry"), GlassTone::clear, s.size, QStringLiteral("icons/plus.svg")));
    for (const auto& s : sizes) {
        GlassButton::Params p;
        p.icon = QStringLiteral("icons/close.svg");
        p.size = s.size;
        p.padding = QMarginsF();
        auto* close = cells.add(QString::fromLatin1(s.name) + " icon only", new GlassButton(p));
        // Without a label there is no text for assistive technology to read, so the button is
        // given a name.
        close->setAccessibleName(QStringLiteral("Close"));
    }
    GlassButton::Params wide;
    wide.label = QStringLiteral("A label far too long for its fixed width");
    // Has to stay narrower than the label needs, or the cell would not show the cut its caption
    // promises.
    wide.width = 150;
    wide.tone = GlassTone::solid;
    cells.add(QStringLiteral("fixed width, ellipsis"), new GlassButton(wide));
    GlassButton::Params inked;
    inked.label = QStringLiteral("Delete");
    // fromRgba() reads 0xAARRGGBB, so the leading FF makes the red opaque. With six digits only,
    // the alpha would be 0 and the ink invisible.
    inked.ink = QColor::fromRgba(0xFFE53935);
    cells.add(QStringLiteral("own ink"), new GlassButton(inked));
    return settle;
}

Drive roundAndSocial(QWidget* page) {
    Cells cells(page, 4);
    // Three heights and the coloured button fill the first row of four; three providers and the
    // loading button fill the second.
    for (double h : {36.0, 44.0, 48.0}) {
        RoundButton::Params p;
        p.label = QStringLiteral("Round");
        p.height = h;
        p.padding = QMarginsF(24, 0, 24, 0);
        cells.add(QStringLiteral("height %1").arg(h), new RoundButton(p));
    }
    RoundButton::Params red;
    red.label = QStringLiteral("Sign out");
    red.color = QColor::fromRgba(0xFFE53935);
    red.height = 44;
    red.fontSize = 15;
    cells.add(QStringLiteral("dark colour, font 15"), new RoundButton(red));
    for (const char* provider : {"Google", "APPLE", "GitLab"}) {
        SocialButton::Params p;
        p.label = QString::fromLatin1(provider);
        p.height = 48;
        cells.add(QString::fromLatin1(provider), new SocialButton(p));
    }
    SocialButton::Params busy;
    busy.label = QStringLiteral("Google");
    busy.height = 48;
    busy.loading = true;
    cells.add(QStringLiteral("loading"), new SocialButton(busy));
    return settle;
}

// A widget has one parent at a time, so every chip is given a text widget of its own, even where
// the words are the same.
GlassChip* chip(const QString& text, bool selected, bool subtle) {
    GlassChip::Params p;
    engine::TextStyle s = VeskTheme::lightTheme().textTheme.labelMedium;
    p.child = new VeskText(text, s);
    p.padding = QMarginsF(14, 8, 14, 8);
    p.selected = selected;
    p.subtle = subtle;
    return new GlassChip(p);
}

Drive chips(QWidget* page) {
    Cells cells(page, 6);
    cells.add(QStringLiteral("rest"), chip(QStringLiteral("All"), false, false));
    auto* hovered = cells.add(QStringLiteral("hover"), chip(QStringLiteral("All"), false, false));
    cells.add(QStringLiteral("selected"), chip(QStringLiteral("Starred"), true, false));
    auto* selectedHover = cells.add(QStringLiteral("selected hover"), chip(QStringLiteral("Starred"), true, false));
    cells.add(QStringLiteral("subtle rest"), chip(QStringLiteral("Recent"), false, true));
    auto* subtleHover = cells.add(QStringLiteral("subtle hover"), chip(QStringLiteral("Recent"), false, true));
    return [=](const Advance& advance) {
        // Only the second chip of each pair is hovered. The one before it has the same settings
        // and gets no input, so the two can be compared side by side.
        for (QWidget* w :
             {static_cast<QWidget*>(hovered), static_cast<QWidget*>(selectedHover), static_cast<QWidget*>(subtleHover)})
            t::hover(w);
        settle(advance);
    };
}

// Plain Qt widgets, which get their colours from the theme that stage() applies to the page. There
// are fifteen cells, three full rows of five.
Drive standardControls(QWidget* page) {
    Cells cells(page, 5);
    auto* push = cells.add(QStringLiteral("push button"), new QPushButton(QStringLiteral("Save")));
    auto* pushHover = cells.add(QStringLiteral("push button hover"), new QPushButton(QStringLiteral("Save")));
    auto* off = cells.add(QStringLiteral("push button disabled"), new QPushButton(QStringLiteral("Save")));
    off->setEnabled(false);
    auto* text = new QPushButton(QStringLiteral("Learn more"));
    text->setFlat(true);
    cells.add(QStringLiteral("text button"), text);
    auto* textHover = new QPushButton(QStringLiteral("Learn more"));
    textHover->setFlat(true);
    cells.add(QStringLiteral("text button hover"), textHover);
    auto* tool = new QToolButton;
    tool->setIcon(QIcon(VeskAssets().path(QStringLiteral("icons/close.svg"))));
    tool->setIconSize(QSize(18, 18));
    tool->setAutoRaise(true);
    tool->setFixedSize(36, 36);
    cells.add(QStringLiteral("icon button hover"), tool);
    auto* check = cells.add(QStringLiteral("checkbox"), new QCheckBox(QStringLiteral("Starred")));
    check->setChecked(true);
    cells.add(QStringLiteral("checkbox off"), new QCheckBox(QStringLiteral("Starred")));
    auto* on = new QCheckBox;
    // This dynamic property is all that tells a switch from the checkboxes above. It is set before
    // the widget joins the page, so it is already there when the style first polishes the widget.
    on->setProperty("veskSwitch", true);
    on->setChecked(true);
    cells.add(QStringLiteral("switch on"), on);
    // The only radio button on the page; a second one under the same parent would be exclusive
    // with it and could take its check away.
    auto* radio = cells.add(QStringLiteral("radio"), new QRadioButton(QStringLiteral("Daily")));
    radio->setChecked(true);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(60);
    slider->setFixedWidth(110);
    cells.add(QStringLiteral("slider"), slider);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(40);
    // A bar 6 pixels high has no room for the percentage.
    progress->setTextVisible(false);
    progress->setFixedSize(110, 6);
    cells.add(QStringLiteral("progress"), progress);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    // Cells::add() aligns its controls, and an aligned widget gets its size hint instead of the
    // column's width. A bare line has next to no width of its own, so it needs one set.
    line->setFixedWidth(110);
    cells.add(QStringLiteral("divider"), line);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Search"));
    edit->setFixedWidth(150);
    cells.add(QStringLiteral("text field"), edit);
    auto* focusedEdit = new QLineEdit(QStringLiteral("Typing"));
    focusedEdit->setFixedWidth(150);
    cells.add(QStringLiteral("text field focused"), focusedEdit);
    (void)push;
    // Hovered and focused controls coexist in one picture because each is sent its own events; no
    // real pointer has to be in three places.
    return [=](const Advance& advance) {
        t::hover(pushHover);
        t::hover(textHover);
        t::hover(tool);
        t::focusByKeyboard(focusedEdit);
        settle(advance);
    };
}

// Builds a field from common defaults. The tweak runs after they are set and before the field is
// constructed, so it can override any of them, and it must do its work on the parameters, as there
// is no widget yet.
CustomTextField* field(const QString& label, const QString& value,
                       std::function<void(CustomTextField::Params&)> tweak = {}) {
    CustomTextField::Params p;
    p.labelText = label;
    p.initialValue = value;
    p.hintText = QStringLiteral("you@example.com");
    // Most callers pass no tweak, and calling an empty std::function throws.
    if (tweak) tweak(p);
    auto* f = new CustomTextField(p);
    f->setFixedWidth(240);
    return f;
}

Drive fields(QWidget* page) {
    // Nine cells in three rows: fields without a fault, fields with special settings, then the
    // bare surfaces.
    Cells cells(page, 3);
    cells.add(QStringLiteral("rest, label inside"), field(QStringLiteral("Email"), {}));
    auto* focused = cells.add(QStringLiteral("focused, label floating"), field(QStringLiteral("Email"), {}));
    cells.add(QStringLiteral("filled"), field(QStringLiteral("Email"), QStringLiteral("ada@vesk.app")));
    // This row is aligned to the top, so that a field made taller by its message does not push its
    // neighbours' boxes out of line.
    auto* error = cells.add(QStringLiteral("error"),
                            field(QStringLiteral("Email"), QStringLiteral("ada@"),
                                  [](auto& p) {
                                      // Rejects whatever it is given, so the message does not
                                      // depend on the sample text. The drive asks for it with
                                      // validate().
                                      p.validator = [](const QString&) {
                                          return std::optional<QString>(QStringLiteral("Enter a valid email address"));
                                      };
                                  }),
                            Qt::AlignLeft | Qt::AlignTop);
    cells.add(QStringLiteral("disabled"),
              field(QStringLiteral("Email"), QStringLiteral("ada@vesk.app"), [](auto& p) { p.enabled = false; }),
              Qt::AlignLeft | Qt::AlignTop);
    cells.add(QStringLiteral("password"),
              field(QStringLiteral("Password"), QStringLiteral("secret"),
                    [](auto& p) {
                        p.isPassword = true;
                        p.obscureText = true;
                    }),
              Qt::AlignLeft | Qt::AlignTop);
    const struct {
        GlassFieldState state;
        const char* name;
    } states[] = {{GlassFieldState::rest, "field surface rest"},
                  {GlassFieldState::focused, "field surface focused"},
                  {GlassFieldState::error, "field surface error"}};
    // A surface is told its state when it is constructed, so these three need no focus or
    // validation from the drive.
    for (const auto& s : states) {
        auto* inside =
            new VeskText(QStringLiteral("Search history"),
                         withColor(VeskTheme::lightTheme().textTheme.bodyMedium, QColor::fromRgba(0xFF757575)));
        inside->setContentsMargins(16, 12, 16, 12);
        auto* surface = new GlassFieldSurface(inside, s.state, 14);
        surface->setFixedWidth(240);
        cells.add(QString::fromLatin1(s.name), surface);
    }
    return [=](const Advance& advance) {
        // The focus goes to the editor inside the field, the widget that takes the typing, and not
        // to the field around it.
        t::focusByKeyboard(focused->editor());
        error->validate();
        settle(advance);
    };
}

Drive togglesAndProgress(QWidget* page) {
    Cells cells(page, 5);
    cells.add(QStringLiteral("toggle off"), new GlassToggle(false));
    cells.add(QStringLiteral("toggle on"), new GlassToggle(true));
    auto* hovered = cells.add(QStringLiteral("toggle hover"), new GlassToggle(true));
    auto* focused = cells.add(QStringLiteral("toggle keyboard focus"), new GlassToggle(false));
    auto* switching = cells.add(QStringLiteral("toggle half-way"), new GlassToggle(false));
    // A nearly empty, a partial and a full bar. At a width of 150 the value 0.01 comes to 1.5
    // pixels, which shows how the smallest fill is drawn.
    for (double v : {0.01, 0.4, 1.0}) {
        auto* bar = new GlassProgressBar(v, 6, VeskGlass::toggleOn());
        bar->setFixedWidth(150);
        cells.add(QStringLiteral("progress %1").arg(v), bar);
    }
    return [=](const Advance& advance) {
        t::hover(hovered);
        t::focusByKeyboard(focused);
        // The hover and focus changes finish first, and only then is the last toggle switched. The
        // other way round, the settling time would also pass for its slide, and the toggle could
        // be drawn at rest.
        settle(advance);
        switching->setValue(true);
        // A quarter of the slide's duration, in whole milliseconds: a slide of 200 would be
        // stopped at 50. Taken from kSlide, so the picture stays inside the movement if the
        // duration changes.
        advance(std::chrono::milliseconds(GlassToggle::kSlide.count() / 4));
    };
}

// The three columns have the same stretch factor and share the width evenly.
Drive placeholders(QWidget* page) {
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(24, 0, 24, 16);
    row->setSpacing(24);
    VeskEmptyState::Params empty;
    empty.icon = QStringLiteral("icons/plus.svg");
    empty.title = QStringLiteral("No snippets yet");
    empty.message = QStringLiteral("Snippets expand a short cue into text you type often.");
    empty.actionLabel = QStringLiteral("New snippet");
    // Gives the action button something harmless to call.
    empty.onAction = [] {};
    row->addWidget(new VeskEmptyState(empty), 1);
    VeskEmptyState::Params plain = empty;
    // The copy keeps the icon and the message; clearing the label turns it into the variant
    // without an action label.
    plain.actionLabel.reset();
    plain.title = QStringLiteral("Nothing here");
    row->addWidget(new VeskEmptyState(plain), 1);
    auto* list = new VeskSkeletonList(3);
    // Keeps the list at the top of its column: the stretch below takes the spare height, which the
    // list would otherwise be given, and the margin lowers it by 40 pixels.
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 40, 0, 0);
    v->addWidget(list);
    v->addStretch(1);
    row->addWidget(holder, 1);
    // The span is part of the picture: whatever still moves after 700 ms is drawn at that point,
    // so another value can change the image.
    return [](const Advance& advance) { advance(700ms); };
}

Drive surfaces(QWidget* page) {
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(32, 28, 32, 70);
    row->setSpacing(32);
    // Makes a new label per call, since each surface needs a child of its own.
    auto text = [](const QString& s) {
        auto* label = new VeskText(s, VeskTheme::lightTheme().textTheme.bodyMedium);
        label->setMaxLines(0);
        return label;
    };
    row->addWidget(new GlassPanel(text(QStringLiteral("A glass panel holds a card of the dashboard.")), 16,
                                  QMargins(18, 16, 18, 16), VeskGlass::panel()));
    auto* inside = text(QStringLiteral("A surface paints any token."));
    // The panels on both sides are passed their margins as an argument. This surface is not, so
    // the label carries the space around the text itself.
    inside->setContentsMargins(22, 14, 22, 14);
    row->addWidget(new GlassSurface(inside, VeskGlass::chip(), 999, 15));
    row->addWidget(
        new GlassPanel(text(QStringLiteral("The dialog glass.")), 22, QMargins(18, 16, 18, 16), VeskGlass::dialog()));
    return settle;
}

// A page with a navigator, for what lives in its overlay.
engine::Navigator* navigatorOn(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the route for whatever name is pushed. It does not look at the name, so "home" below
    // is just a label and any other would give the same backdrop. The transition is Instant, so
    // that the page's own entry does not mix with the overlay being shown.
    auto* navigator = new engine::Navigator([](const engine::RouteSettings& s) {
        auto* backdrop = new QWidget;
        auto* cells = new QVBoxLayout(backdrop);
        cells->setContentsMargins(28, 24, 28, 24);
        auto* text = new VeskText(QStringLiteral("History"), VeskTheme::lightTheme().textTheme.headlineSmall);
        cells->addWidget(text);
        GlassButton::Params p;
        p.label = QStringLiteral("Delete all");
        p.tooltip = QStringLiteral("Deletes every dictation");
        auto* hovered = new GlassButton(p);
        // navigatorOn() returns only the navigator, so tooltip() finds the button again by this
        // name. The two strings must match, or the search gives null and the hover fails.
        hovered->setObjectName(QStringLiteral("withTooltip"));
        cells->addWidget(hovered, 0, Qt::AlignLeft);
        cells->addStretch(1);
        return new engine::Route(s, backdrop, engine::RouteTransition::Instant);
    });
    layout->addWidget(navigator);
    navigator->pushNamed(QStringLiteral("home"));
    return navigator;
}

Drive tooltip(QWidget* page) {
    engine::Navigator* navigator = navigatorOn(page);
    return [navigator](const Advance& advance) {
        auto* target = navigator->findChild<GlassButton*>(QStringLiteral("withTooltip"));
        t::hover(target);
        // Has to outlast the delay before a tooltip opens, or the picture shows a hovered button
        // and nothing else.
        advance(600ms);
    };
}

Drive confirmDialog(QWidget* page) {
    engine::Navigator* navigator = navigatorOn(page);
    return [navigator](const Advance& advance) {
        // The lambda captures nothing and gets the navigator as an argument on purpose. Arguments
        // are copied into the coroutine's frame, while captures stay in the lambda object, a
        // temporary that is gone when this statement ends, although the coroutine is still
        // waiting.
        engine::fireAndForget(
            [](QWidget* context) -> QCoro::Task<void> {
                // Nobody answers the question in this scene, so the coroutine stays suspended at
                // the co_await while the page is drawn. That is why it is started with
                // fireAndForget: awaiting it in the drive would never get as far as the picture.
                auto asked = showVeskConfirm(
                    context, QStringLiteral("Delete all history?"),
                    QStringLiteral(
                        "Every dictation and its audio are removed from this computer. This cannot be undone."),
                    QStringLiteral("Delete"));
                (void)co_await asked;
            }(navigator),
            "gallery confirm");
        // Time for the dialog to appear; too short a span would catch it on its way in.
        advance(400ms);
    };
}

Drive mobileDialog(QWidget* page) {
    engine::Navigator* navigator = navigatorOn(page);
    return [navigator](const Advance& advance) {
        // Passes the navigator as an argument for the same reason as confirmDialog(): the
        // coroutine outlives the lambda it was made from.
        engine::fireAndForget(
            [](QWidget* context) -> QCoro::Task<void> {
                // The gallery opens no links.
                auto shown =
                    showVeskDialog(context, [](QWidget*) { return new GetMobileAppDialog(UrlLauncherUtils()); });
                (void)co_await shown;
            }(navigator),
            "gallery mobile app");
        advance(400ms);
    };
}

Drive textRoles(QWidget* page) {
    const VeskTextTheme& roles = VeskTheme::lightTheme().textTheme;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 18, 24, 18);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(0);
    // Pairs each role's name with a pointer to its style in the theme, so the samples follow the
    // theme and only the names are written here. A role added to the theme has to be added to this
    // table to be shown.
    const std::pair<const char*, const engine::TextStyle*> list[] = {
        {"displaySmall", &roles.displaySmall},     {"headlineLarge", &roles.headlineLarge},
        {"headlineMedium", &roles.headlineMedium}, {"headlineSmall", &roles.headlineSmall},
        {"titleLarge", &roles.titleLarge},         {"titleMedium", &roles.titleMedium},
        {"titleSmall", &roles.titleSmall},         {"bodyLarge", &roles.bodyLarge},
        {"bodyMedium", &roles.bodyMedium},         {"bodySmall", &roles.bodySmall},
        {"labelLarge", &roles.labelLarge},         {"labelMedium", &roles.labelMedium},
        {"labelSmall", &roles.labelSmall}};
    int row = 0;
    for (const auto& [name, style] : list) {
        // The name is set in the small caption style, so only the sample beside it shows the role
        // itself.
        grid->addWidget(new VeskText(QString::fromLatin1(name), captionStyle()), row, 0,
                        Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(new VeskText(QStringLiteral("Speak, and it is written"), *style), row, 1,
                        Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    // Nothing here reacts or moves, but stage() calls the drive without a check, so there has to
    // be one.
    return [](const Advance&) {};
}

} // namespace

// Built on the first call and kept until the program ends, so references to a scene stay valid. An
// entry gives the object name, the heading, the page size and the builder. The page does not grow
// with its contents, so a scene that gains a row needs a larger size here.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {QStringLiteral("gallery_button_tones"),
         QStringLiteral("Glass buttons: tones and states"),
         {840, 300},
         buttonTones},
        {QStringLiteral("gallery_button_sizes"),
         QStringLiteral("Glass buttons: sizes, icons, widths"),
         {760, 250},
         buttonSizes},
        {QStringLiteral("gallery_round_social"),
         QStringLiteral("Round and social buttons"),
         {640, 170},
         roundAndSocial},
        {QStringLiteral("gallery_chips"), QStringLiteral("Chips"), {640, 90}, chips},
        {QStringLiteral("gallery_standard_controls"),
         QStringLiteral("Standard controls in the theme"),
         {800, 250},
         standardControls},
        {QStringLiteral("gallery_fields"), QStringLiteral("Text fields and field surfaces"), {840, 300}, fields},
        {QStringLiteral("gallery_toggles_progress"),
         QStringLiteral("Toggles and progress bars"),
         {820, 150},
         togglesAndProgress},
        {QStringLiteral("gallery_surfaces"), QStringLiteral("Panels and surfaces"), {760, 190}, surfaces},
        {QStringLiteral("gallery_placeholders"),
         QStringLiteral("Empty state and loading list"),
         {840, 360},
         placeholders},
        {QStringLiteral("gallery_tooltip"), QStringLiteral("Tooltip"), {420, 150}, tooltip},
        {QStringLiteral("gallery_confirm"), QStringLiteral("Confirmation dialog"), {620, 300}, confirmDialog},
        {QStringLiteral("gallery_mobile_app"), QStringLiteral("Phone-app dialog"), {620, 640}, mobileDialog},
        {QStringLiteral("gallery_text_roles"), QStringLiteral("Text roles"), {560, 440}, textRoles},
    };
    return all;
}

// The directory is given without a final slash.
void registerFonts(const QString& assetDir) { (void)engine::registerFonts(assetDir + QStringLiteral("/fonts")); }

std::unique_ptr<QWidget> stage(const Scene& scene, const Advance& advance) {
    auto page = std::make_unique<QWidget>();
    page->setObjectName(scene.name);
    // Theme and size come before the build, so the controls are added to a page that already has
    // both.
    VeskTheme::lightTheme().applyTo(page.get());
    page->setFixedSize(scene.size);
    const auto drive = scene.build(page.get());
    page->show();
    page->activateWindow();
    // activateWindow() only asks the window system, which may answer later or, on a platform
    // without a window manager, not at all. This call makes Qt treat the page as active at once,
    // which the drive's focus changes rely on.
    QApplication::setActiveWindow(page.get());
    drive(advance);
    // The page is handed over still in the state the drive left it in, with buttons held down and
    // dialogs open, and it takes its controls with it when it is destroyed.
    return page;
}

QImage render(QWidget* page) {
    QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the background is laid down before the page paints
    // over it.
    image.fill(VeskTheme::lightTheme().scaffoldBackground);
    page->render(&image);
    // Painted in the premultiplied format, which QPainter handles fastest, and returned in the
    // plain one that composite() also uses for its sheet.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Measures in a first pass and draws in a second, and both must advance by the same amounts.
// Pictures of 840x300 and 640x90 give a width of 840 + 48 = 888 and a height of 24 + 358 + 148 =
// 530. The first picture is drawn at y = 58, the second at 416, ending at 506 with the last margin
// below. An empty list gives a blank sheet of 48x24.
QImage composite(const std::vector<std::pair<QString, QImage>>& pictures) {
    const int margin = 24, headingHeight = 34;
    int width = 0, height = margin;
    for (const auto& [title, picture] : pictures) {
        width = std::max(width, picture.width());
        height += headingHeight + picture.height() + margin;
    }
    width += 2 * margin;
    QImage sheet(width, height, QImage::Format_ARGB32);
    sheet.fill(VeskTheme::lightTheme().scaffoldBackground);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    engine::TextStyle heading = VeskTheme::lightTheme().textTheme.titleMedium;
    int y = margin;
    for (const auto& [title, picture] : pictures) {
        // The heading may use the whole width between the margins, so a long title over a narrow
        // picture is not held to that picture's width.
        engine::TextLayout::paint(p, QRectF(margin, y, width - 2 * margin, headingHeight), title, heading,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
        y += headingHeight;
        // Draws the frame as a filled rectangle one pixel larger on every side; the picture then
        // covers all but its rim. The 640x90 picture at (24, 416) gets a rectangle of 642x92 at
        // (23, 415).
        p.fillRect(QRect(margin - 1, y - 1, picture.width() + 2, picture.height() + 2), QColor::fromRgba(0xFFE8E8E8));
        p.drawImage(margin, y, picture);
        y += picture.height() + margin;
    }
    return sheet;
}

} // namespace vesk::gallery
