/*
 * Shows a card with a search field, a scrolling list of languages and a button to continue. The
 * model holds the search text and the choice: typing and clicks write to it, its changed signal
 * runs refresh(), and refresh() rebuilds the rows and hands them to the list. The list never marks
 * a row as chosen by itself; it reports the click and waits for new rows. It paints into an
 * offscreen image made of cached row pictures, fades the ends there and copies the result to the
 * widget. Rows have to be set before the list can scroll to one of them.
 */
#include "host/voice_intro/language_card.h"

#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"
#include "host/glass/glass_button.h"
#include "host/glass/glass_layers.h"
#include "host/glass/painted_accessible.h"
#include "host/voice_intro/glass_field.h"
#include "host/voice_intro/intro_controls.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"
#include "host/voice_intro/intro_text.h"
#include "host/voice_intro/voice_intro_model.h"

#include <QDir>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk::host {

using namespace intro_palette;

namespace {

// The id of the detection row. It goes into the model in place of a language code when that row is
// clicked, and refresh() compares the model's choice with it.
constexpr char kAuto[] = "auto";
const IntroMotion::Timing kScroll{IntroMotion::Kind::EaseOut, 0.2};
const IntroMotion::Timing kSelect{IntroMotion::Kind::EaseOut, 0.15};

QString topHint() { return QStringLiteral("Pick the one you speak most, or let Vesk detect it."); }
QString footerHint() { return QString::fromUtf8("\u2191 \u2193 to choose \u00B7 Return \u21B5 to continue"); }

} // namespace

// --- LanguageList

namespace {

// The painted list as a list of items, the chosen one selected; a screen reader hears the choice
// move as the arrows in the search field move it.
class LanguageListAccessible final : public PaintedPartsAccessible {
public:
    // Parts are named by row id and not by index, so an item keeps its identity while a search
    // moves it up or down. Pressing one takes the same route as a click.
    explicit LanguageListAccessible(LanguageList* list)
        : PaintedPartsAccessible(
              list, QAccessible::List, [list](const QString& id) { return itemOf(list, id); },
              [list](const QString& id) { list->choose(id); }) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Languages");
        return QAccessibleWidget::text(t);
    }
    // Sends two events, the new selected state and then a focus event for the item, because the
    // real keyboard focus stays in the search field and would announce nothing.
    void selectionMoved(const QString& id) {
        QAccessibleInterface* item = part(id);
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent selected(item, changed);
        QAccessible::updateAccessibility(&selected);
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }

private:
    [[nodiscard]] LanguageList* list() const { return static_cast<LanguageList*>(widget()); }
    [[nodiscard]] QStringList partKeys() const override {
        QStringList ids;
        for (const LanguageRow& row : list()->rows()) ids << row.id;
        return ids;
    }
    static std::optional<PaintedPart> itemOf(const LanguageList* list, const QString& id) {
        const auto& rows = list->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].id != id) continue;
            PaintedPart part;
            part.role = QAccessible::ListItem;
            part.name = rows[i].detail ? rows[i].name + QStringLiteral(", ") + *rows[i].detail : rows[i].name;
            part.selectable = true;
            part.selected = rows[i].selected;
            part.pressable = true;
            // Row boxes are in content coordinates; taking off the scroll offset gives the place
            // in the widget, which is then mapped to the screen.
            const QRectF box = list->rowRect(i).translated(0, -list->scrollOffset());
            part.rect = QRect(list->mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
            return part;
        }
        // The id may belong to a row that a search has since removed.
        return std::nullopt;
    }
};

QAccessibleInterface* languageListFactory(const QString& key, QObject* object) {
    // Qt offers the factory other classes too; a null answer lets it go on to the next factory.
    // The matching name is also what makes the cast below valid.
    if (key != QLatin1String("vesk::host::LanguageList")) return nullptr;
    return new LanguageListAccessible(static_cast<LanguageList*>(object));
}

} // namespace

LanguageList::LanguageList(QString iconFolder, std::function<void(const QString&)> choose, QWidget* parent)
    : QWidget(parent), _iconFolder(std::move(iconFolder)), _choose(std::move(choose)) {
    installAccessibleFactory(languageListFactory);
    setObjectName(QStringLiteral("LanguageList"));
    // Without tracking, move events arrive only while a button is held, and the hover tint would
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

QString LanguageList::noMatchText(const QString& search) {
    return QString::fromUtf8("No language matches \u201C") + search + QString::fromUtf8("\u201D");
}

void LanguageList::setRows(QList<LanguageRow> rows, std::optional<QString> noMatch) {
    for (const LanguageRow& row : rows) {
        // Selection fades are kept by id, so they carry on when rows change places. A row seen for
        // the first time starts at its final opacity, without a fade; a known row fades from
        // wherever it stands.
        auto& motion = _selection[row.id];
        if (!motion) {
            motion = std::make_shared<IntroMotion>(row.selected ? 1 : 0, [this] { update(); });
        } else {
            motion->animateTo(row.selected ? 1 : 0, kSelect);
        }
    }
    // refresh() runs on every model change, many of which leave the list as it was; those end here
    // without a repaint or a change to the scroll position.
    if (rows == _rows && noMatch == _noMatch) return;
    const auto chosen = [](const QList<LanguageRow>& list) {
        for (const LanguageRow& row : list)
            if (row.selected) return row.id;
        return QString();
    };
    // The old choice has to be read before the rows are replaced, for the comparison at the end.
    const QString before = chosen(_rows);
    _rows = std::move(rows);
    _noMatch = std::move(noMatch);
    _indexOf.clear();
    for (int i = 0; i < _rows.size(); ++i) _indexOf.insert(_rows[i].id, i);
    // The hover is an index, so in a shorter list it could point past the last row.
    if (_hovered && *_hovered >= _rows.size()) _hovered.reset();
    // A shorter list can leave the offset beyond its end. The jump also stops a running scroll,
    // which is why refresh() starts its own scroll after this call.
    _offset.jumpTo(clampOffset(_offset.value()));
    update();
    // The announcement comes after the new rows are in place, since the accessible item is looked
    // up in them. With no assistive tool active, no accessible object is created for it.
    if (const QString now = chosen(_rows); now != before && !now.isEmpty() && QAccessible::isActive())
        if (auto* list = dynamic_cast<LanguageListAccessible*>(QAccessible::queryAccessibleInterface(this)))
            list->selectionMoved(now);
}

double LanguageList::selectionOpacity(const QString& id) const {
    const auto it = _selection.constFind(id);
    return it == _selection.constEnd() ? 0 : (*it)->value();
}

double LanguageList::contentHeight() const {
    const auto n = double(_rows.size());
    // There is one gap fewer than there are rows; the lower bound of zero keeps an empty list from
    // subtracting a gap.
    double h = 2 * kPadding + n * kRowHeight + std::max(0.0, n - 1) * kRowGap;
    if (_noMatch) {
        const engine::TextStyle style = introTextStyle(QStringLiteral("Inter-Regular"), 13, introInk);
        // The message wraps at the list's width, so its height depends on the search text. The 24
        // points are the same space paintEvent() leaves above it.
        h += 24 + engine::TextLayout::measure(noMatchText(*_noMatch), style, width()).height();
    }
    return h;
}

QRectF LanguageList::rowRect(int index) const {
    return QRectF(0, kPadding + index * (kRowHeight + kRowGap), width(), kRowHeight);
}

double LanguageList::clampOffset(double offset) const {
    // Content shorter than the view gives an upper limit of 0, so such a list stays at the top.
    return std::clamp(offset, 0.0, std::max(0.0, contentHeight() - height()));
}

void LanguageList::scrollTo(const QString& id, bool animated) {
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows[i].id != id) continue;
        // Puts the row in the middle of the view where the ends allow it: in a view 300 points
        // high, a row centred at 500 gives an offset of 350. An id that is not among the rows
        // scrolls nothing.
        const double target = clampOffset(rowRect(i).center().y() - height() / 2.0);
        _offset.animateTo(target, kScroll, animated);
        return;
    }
}

std::optional<int> LanguageList::rowAt(QPointF point) const {
    // The pointer is in view coordinates and the rows are in content coordinates. A point in the
    // gap between two rows hits neither.
    const QPointF at(point.x(), point.y() + _offset.value());
    for (int i = 0; i < _rows.size(); ++i)
        if (rowRect(i).contains(at)) return i;
    return std::nullopt;
}

void LanguageList::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<int> row = rowAt(event->position());
    // Repaints only when the pointer crosses into another row or a gap, not for each move.
    if (row != _hovered) {
        _hovered = row;
        update();
    }
}

void LanguageList::leaveEvent(QEvent*) {
    if (!_hovered) return;
    _hovered.reset();
    update();
}

void LanguageList::choose(const QString& id) {
    if (_choose) _choose(id);
}

void LanguageList::mousePressEvent(QMouseEvent* event) {
    // Accepted for all buttons, so a press on the list does not travel on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (const std::optional<int> row = rowAt(event->position()); row && _choose) _choose(_rows[*row].id);
}

void LanguageList::wheelEvent(QWheelEvent* event) {
    // Devices that report pixels scroll by exactly that much. A plain wheel reports 120 a notch,
    // worth 42 points here: a notch of -120 gives -42 and raises the offset by 42.
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0 * 42;
    // Jumping also ends a scroll animation in progress, so it cannot pull the list away from the
    // wheel.
    _offset.jumpTo(clampOffset(_offset.value() - delta));
    event->accept();
}

void LanguageList::paintRowBackground(QPainter& p, const LanguageRow& row, const QRectF& box, bool hovered) const {
    const double selection = selectionOpacity(row.id);
    const engine::PainterStateGuard saved(p);
    p.setPen(Qt::NoPen);
    if (hovered && !row.selected) {
        p.setBrush(withOpacity(introInk, 0.05));
        p.drawRoundedRect(box, 11, 11);
    }
    // The animated value decides here, not row.selected, so a row that has just lost the choice
    // still shows its glass while that fades out.
    if (selection > 0) {
        static const QByteArray glass = GlassRecipe::clearField().key();
        // Multiplied with the opacity already set, so a fade applied by the caller is kept.
        p.setOpacity(p.opacity() * selection);
        GlassModifier::paintCached(p, box, GlassRecipe::clearField(), glass, {11, 14, 0, 0, 0});
    }
}

void LanguageList::paintRowContent(QPainter& p, const LanguageRow& row, const QRectF& box) const {
    // The columns from the left are 14 points of inset, a 24 point badge and a gap of 12, so the
    // name starts 50 points in.
    double x = box.left() + 14;
    const QRectF badge(x, box.top(), 24, box.height());
    if (!row.flag.isEmpty()) {
        engine::TextStyle flag;
        flag.pixelSize = 17;
        flag.color = introInk;
        engine::TextLayout::paint(p, badge, row.flag, flag, Qt::AlignCenter, 1);
    } else {
        // Rows without a flag, such as the detection row, get a symbol of 13 points centred in the
        // same badge, which keeps the names aligned.
        engine::SvgIcon::paint(p, QRectF(badge.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                               QDir(_iconFolder).filePath(QStringLiteral("sparkles.svg")), introAccent);
    }
    x += 24 + 12;
    // Room for the checkmark is set aside in unselected rows too, so the space for text does not
    // change with the choice.
    const double right = box.right() - 14 - kCheckWidth - 12;
    const engine::TextStyle name = introTextStyle(row.selected ? QStringLiteral("Inter-SemiBold") : QStringLiteral("Inter-Medium"),
                                                  14.5, withOpacity(introInk, row.selected ? 1 : 0.86));
    const QString shownName = engine::TextLayout::elide(row.name, name, std::max(0.0, right - x));
    const double nameWidth = engine::TextLayout::measure(shownName, name).width();
    engine::TextLayout::paint(p, QRectF(x, box.top(), nameWidth + 1, box.height()), shownName, name,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
    x += nameWidth + 12;
    // The name takes what it needs first; the detail gets what is left and is dropped when nothing
    // is.
    if (row.detail && x < right) {
        const engine::TextStyle detail = introTextStyle(QStringLiteral("Inter-Regular"), 13, withOpacity(introInk, 0.4));
        engine::TextLayout::paint(p, QRectF(x, box.top(), right - x, box.height()),
                                  engine::TextLayout::elide(*row.detail, detail, right - x), detail,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
}

void LanguageList::paintRowCheck(QPainter& p, const LanguageRow& row, const QRectF& box) const {
    const double selection = selectionOpacity(row.id);
    if (selection <= 0) return;
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * selection);
    engine::SvgIcon::paint(p, QRectF(box.right() - 14 - kCheckWidth, box.center().y() - 6, 12, 12),
                           QDir(_iconFolder).filePath(QStringLiteral("checkmark.svg")), introAccent);
}

qsizetype LanguageList::rowIndex(const QString& id) const { return _indexOf.value(id, -1); }

// Returns the row's text picture, redrawn when its content, width, pixel ratio or selection
// differs from what it was made for. Selection counts because it changes the name's weight and
// colour; hover and the fading glass and checkmark are painted outside the picture, so they do not
// force a redraw. The reference points into the cache, which paintEvent() prunes only after the
// rows are drawn.
const QImage& LanguageList::rowPicture(int index, double dpr) const {
    const LanguageRow& row = _rows[index];
    // Looking up a new id adds an entry with a null image, which the next check treats as out of
    // date.
    RowPicture& picture = _pictures[row.id];
    const bool same = !picture.image.isNull() && picture.row.flag == row.flag && picture.row.name == row.name
                      && picture.row.detail == row.detail && picture.row.selected == row.selected
                      && picture.width == width() && picture.dpr == dpr;
    if (!same) {
        picture.image = QImage((QSizeF(width(), kRowHeight) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        picture.image.setDevicePixelRatio(dpr);
        picture.image.fill(Qt::transparent);
        QPainter p(&picture.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        paintRowContent(p, row, QRectF(0, 0, width(), kRowHeight));
        picture.row = row;
        picture.width = width();
        picture.dpr = dpr;
    }
    return picture.image;
}

void LanguageList::paintEvent(QPaintEvent*) {
    QPainter out(this);
    // The device's ratio: a render into a picture may be at another one than the screen's.
    const double dpr = deviceScale(out);
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The image is kept between frames and made anew only when its size in pixels changes, so it
    // has to be cleared each time.
    if (_content.size() != pixels) _content = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    _content.setDevicePixelRatio(dpr);
    _content.fill(Qt::transparent);
    const double offset = _offset.value();
    {
        // This painter ends with the block, before the finished image is drawn to the widget.
        QPainter p(&_content);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Each row's text is a picture made once for its look, and each row stands on whole
        // device pixels while the list scrolls, so a scrolling frame lays out no text and finds
        // the selection's glass in the picture cache.
        for (int i = 0; i < _rows.size(); ++i) {
            const QRectF box = rowRect(i);
            // Only what shows is drawn.
            if (box.bottom() < offset - 8 || box.top() > offset + height() + 8) continue;
            // Rounds the top to a device pixel and converts it back to points for the glass and
            // checkmark. At a ratio of 1.5, a row at 40.7 points falls on 61.05, takes pixel 61
            // and is placed at about 40.67, so all its layers line up.
            const int top = int(std::lround((box.top() - offset) * dpr));
            const QRectF placed(0, top / dpr, width(), kRowHeight);
            const bool hovered = _hovered == i;
            // The order matters: the glass lies under the text, and the checkmark is drawn over
            // both.
            paintRowBackground(p, _rows[i], placed, hovered);
            engine::drawDevicePixels(p, QPoint(0, top), rowPicture(i, dpr));
            paintRowCheck(p, _rows[i], placed);
        }
        if (_noMatch) {
            const engine::TextStyle style = introTextStyle(QStringLiteral("Inter-Regular"), 13, withOpacity(introInk, 0.45));
            const double top = kPadding + double(_rows.size()) * (kRowHeight + kRowGap) + 24 - offset;
            engine::TextLayout::paint(p, QRectF(0, top, width(), 200), noMatchText(*_noMatch), style,
                                      Qt::AlignHCenter | Qt::AlignTop);
        }
        // The rows fade out towards both ends; between the bands the mask is opaque and would
        // change nothing.
        QLinearGradient mask(0, 0, 0, height());
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.09, Qt::black);
        mask.setColorAt(0.91, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        // This mode keeps what is already painted in proportion to the mask's alpha, so the stops'
        // colour plays no part. It has to happen in the offscreen image; on the widget it would
        // also erase what lies behind the list.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Reaches just past the gradient's opaque stop. At a height of 310 the stop is at 27.9,
        // which gives a band of 28 + 1 = 29 points.
        const double band = std::ceil(0.09 * height()) + 1;
        p.fillRect(QRectF(0, 0, width(), band), mask);
        p.fillRect(QRectF(0, height() - band, width(), band), mask);
    }
    // Pictures of rows far out of view go; those near it stay for the scroll back.
    const double keep = 2 * height();
    // Pictures stay for rows within two view heights above or below. Those of rows no longer in
    // the list go as well, whatever their place was.
    _pictures.removeIf([&](const std::pair<const QString&, RowPicture&>& entry) {
        const qsizetype index = rowIndex(entry.first);
        const QRectF box = index < 0 ? QRectF() : rowRect(int(index));
        return index < 0 || box.bottom() < offset - keep || box.top() > offset + height() + keep;
    });
    engine::drawDevicePixels(out, devicePoint(out, QPointF(0, 0)), _content);
}

// --- LanguageCard

LanguageCard::LanguageCard(VoiceIntroModel& model, std::function<void()> submit, std::function<void(int)> move,
                           QString iconFolder, QWidget* parent)
    : QWidget(parent), _model(&model), _submit(std::move(submit)), _move(std::move(move)) {
    setObjectName(QStringLiteral("LanguageCard"));
    _search = new GlassFieldContainer(searchValue(), GlassFieldLook{GlassRecipe::clearField(), 14, 15}, iconFolder, this);
    _search->setObjectName(QStringLiteral("searchLanguages"));
    // The painted hints above and below the list, read with the field that holds the focus.
    if (CaretTextField* edit = _search->field()) edit->setAccessibleDescription(topHint() + QLatin1Char(' ') + footerHint());
    // The callback checks this guarded pointer, so a click after the model is gone does nothing.
    const QPointer<VoiceIntroModel> m(&model);
    _list = new LanguageList(iconFolder, [m](const QString& id) {
        if (m) m->setSelectedLanguage(id);
    }, this);
    _continue = IntroButtons::pill(QStringLiteral("Continue"), this);
    _continue->setObjectName(QStringLiteral("continue"));
    connect(_continue, &QAbstractButton::clicked, this, [this] {
        if (_submit) _submit();
    });
    // Noting the current state first keeps the refresh() below from taking it for a change, which
    // could replace the choice or start an animated scroll.
    _seenSearch = model.search();
    _seenSelection = model.selectedLanguage();
    resize(sizeHint());
    layoutCard();
    refresh();
    // Needs the list's height from layoutCard() and its rows from refresh(), so it comes after
    // both.
    _list->scrollTo(model.selectedLanguage(), false);
    connect(&model, &VoiceIntroModel::changed, this, &LanguageCard::refresh);
}

// Builds the field's full description from the model. It reads the model without a check, so it
// may be called only while the model exists, as the constructor and refresh() ensure.
GlassField LanguageCard::searchValue() {
    GlassField search = modelBoundField(QStringLiteral("Search languages"), *_model, &VoiceIntroModel::search,
                                        &VoiceIntroModel::setSearch);
    search.autofocus = true;
    search.style = GlassField::Style::Search;
    search.icon = QStringLiteral("magnifyingglass");
    search.onSubmit = [this] {
        if (_submit) _submit();
    };
    // The arrow keys do not touch the list directly. The owner's callback gets the step, and a
    // choice it changes in the model comes back through refresh().
    search.onMove = [this](int step) {
        if (_move) _move(step);
    };
    return search;
}

// A search of nothing but blanks does not count, so the detection row stays in the list.
bool LanguageCard::searching() const { return _model && !trimSeparatorsAndTabs(_model->search()).isEmpty(); }

double LanguageCard::hintHeight() const {
    return engine::TextLayout::measure(topHint(), introTextStyle(QStringLiteral("Inter-Regular"), 13, introInk), kWidth).height();
}

QSize LanguageCard::sizeHint() const {
    // The 4 is the extra space layoutCard() puts above the button, the 48 the button's room, and
    // the 10 the space paintEvent() leaves above the footer text.
    const double footer = 4 + 48 + 10 +
                          engine::TextLayout::measure(footerHint(), introTextStyle(QStringLiteral("Inter-Regular"), 11.5, introInk)).height();
    const double h = hintHeight() + kGap + kFieldHeight + kGap + LanguageList::kHeight + kGap + footer;
    return QSize(int(kWidth) + 2 * kMargin, int(std::ceil(h)) + 2 * kMargin);
}

// Stacks the parts with the same heights and gaps that sizeHint() adds up; a change to one has to
// be made in the other.
void LanguageCard::layoutCard() {
    double y = kMargin + hintHeight() + kGap;
    _search->setGeometry(QRectF(kMargin, y, kWidth, kFieldHeight).toRect());
    y += kFieldHeight + kGap;
    _list->setGeometry(QRectF(kMargin, y, kWidth, LanguageList::kHeight).toRect());
    y += LanguageList::kHeight + kGap + 4;
    _continue->move(int(std::lround(kMargin + (kWidth - _continue->width()) / 2)), int(std::lround(y)));
}

void LanguageCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing scrolls to the choice; later ones keep the position the user left.
    if (_scrolled || !_model) return;
    _scrolled = true;
    _list->scrollTo(_model->selectedLanguage(), false);
}

void LanguageCard::refresh() {
    if (!_model) return;
    VoiceIntroModel& m = *_model;
    _search->apply(searchValue());
    const QList<IntroLanguage> filtered = m.filteredLanguages();
    if (m.search() != _seenSearch) {
        // Stored before the choice may change below. If setting it signals a change, refresh()
        // runs again inside this call and must not find the search new a second time.
        _seenSearch = m.search();
        // The selection follows a search that excludes it to the first match.
        if (searching() && !filtered.isEmpty()
            && std::none_of(filtered.begin(), filtered.end(),
                            [&m](const IntroLanguage& l) { return l.code == m.selectedLanguage(); }))
            m.setSelectedLanguage(filtered.first().code);
    }
    QList<LanguageRow> rows;
    // Read after the step above, so the rows and the scroll use the choice it may have made.
    const QString selected = m.selectedLanguage();
    if (!searching())
        rows.append({QString::fromLatin1(kAuto), QString(), QStringLiteral("Detect automatically"), std::nullopt,
                     selected == QLatin1String(kAuto)});
    for (const IntroLanguage& l : filtered)
        rows.append({l.code, l.flag, l.name, l.nativeName != l.name ? std::optional<QString>(l.nativeName) : std::nullopt,
                     selected == l.code});
    // With no search the detection row is present, so an empty result needs no message.
    const bool none = searching() && filtered.isEmpty();
    _list->setRows(std::move(rows), none ? std::optional<QString>(m.search()) : std::nullopt);
    // Scrolls only when the choice itself changed, so other model changes leave the user's scroll
    // position alone. The rows were set just before, because scrollTo() searches them for the id.
    if (selected != _seenSelection) {
        _seenSelection = selected;
        _list->scrollTo(selected, true);
    }
}

void LanguageCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintTextPicture(p, QRectF(kMargin, kMargin, kWidth, hintHeight() + 1), topHint(),
                     introTextStyle(QStringLiteral("Inter-Regular"), 13, withOpacity(introInk, 0.5)),
                     Qt::AlignHCenter | Qt::AlignTop, 0);
    // QRect::bottom() is the last row inside the rectangle, one less than its edge. A button at
    // 500 and 48 high has bottom 547, so the text starts at 547 + 1 + 10 = 558.
    const double top = _continue->geometry().bottom() + 1 + 10;
    paintTextPicture(p, QRectF(kMargin, top, kWidth, 40), footerHint(),
                     introTextStyle(QStringLiteral("Inter-Regular"), 11.5, withOpacity(introInk, 0.38)),
                     Qt::AlignHCenter | Qt::AlignTop, 1);
}

} // namespace vesk::host
