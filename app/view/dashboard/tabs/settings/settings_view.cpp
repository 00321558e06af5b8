/*
 * Shows the settings as a fixed-width list of entries on the left and one page on the right. A
 * click on an entry goes to select(), which marks that entry, destroys the page shown and builds
 * the new one in the same slot, so only one page exists at a time. An entry's index ties together
 * its title, its place in the list and its page. The entry keeps just a selected flag, from which
 * its glass, title style and accessible state follow.
 */
#include "app/view/dashboard/tabs/settings/settings_view.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/tabs/settings/tabs/account/account_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

constexpr double kEntryRadius = 12, kEntryEm = 15;
constexpr int kEntryPadX = 12, kEntryPadY = 10;

// Both the room reserved around an entry and its painting use this one definition, so the glass
// cannot outgrow its room when a value changes.
GlassPainter entryGlass() { return GlassPainter(VeskGlass::chip(), kEntryRadius, kEntryEm); }

// The role is set along with the palette because a widget without one takes its parent's, and the
// fill might then use another colour than the one given.
void fill(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setBackgroundRole(QPalette::Window);
}

} // namespace

// --- SettingsEntry

SettingsEntry::SettingsEntry(const QString& title, QWidget* parent)
    : GlassControl(parent), _glass(new GlassLayer(this, GlassLayer::roomFor(entryGlass().reach()),
                                                    [this](QPainter& p, const QRectF& box) {
                                                        // The flag is read at each paint, so a change of
                                                        // selection needs only a repaint and no new layer.
                                                        if (_selected) entryGlass().paint(p, box);
                                                    })) {
    setText(title);
    setAccessibleName(title);
    drawFocusRingAround(kEntryRadius);
    setAccessibleSelected(this, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsEntry::setSelected(bool selected) {
    // select() calls this on all entries, so those whose state stays the same leave here without a
    // repaint or an accessibility change.
    if (selected == _selected) return;
    _selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
    setAccessibleSelected(this, selected);
    // The glass layer is updated apart from the entry, whose own repaint is for the title's weight
    // and colour.
    _glass->update();
    update();
}

engine::TextStyle SettingsEntry::titleStyle() const {
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.bodyMedium;
    style.weight = _selected ? 700 : 400;
    style.color = _selected ? tabLook().teal : tabLook().grey;
    return style;
}

QSize SettingsEntry::sizeHint() const {
    // Measured in the current style, so a bold title asks for more width. A title of 53.2 x 22.5
    // gives 54 + 24 = 78 by 23 + 20 = 43.
    const QSizeF title = engine::TextLayout::measure(text(), titleStyle());
    return {int(std::ceil(title.width())) + 2 * kEntryPadX, int(std::ceil(title.height())) + 2 * kEntryPadY};
}

void SettingsEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass goes down first, as the title is drawn over it. The title's box is inset by the
    // same padding that sizeHint() adds.
    _glass->paintInControl(p);
    engine::TextLayout::paint(p, QRectF(rect()).adjusted(kEntryPadX, kEntryPadY, -kEntryPadX, -kEntryPadY), text(),
                              titleStyle(), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// --- SettingsView

const QStringList& SettingsView::entryTitles() {
    // The order matters: the position of a title is the index that select() turns into a page.
    static const QStringList titles{QStringLiteral("General"), QStringLiteral("Account")};
    return titles;
}

SettingsView::SettingsView(SettingsServices services, QWidget* parent) : QWidget(parent), _services(services) {
    setObjectName(QStringLiteral("settingsView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("settingsList"));
    list->setFixedWidth(kListWidth);
    fill(list, tabLook().page);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(16, 32, 16, 32);
    column->setSpacing(0);
    auto* heading = VeskText::heading(QStringLiteral("Settings"), tabTitleStyle());
    auto* headingRow = new QHBoxLayout;
    // The same 12 px as an entry's inner padding, so the heading lines up with the titles below
    // it, 28 px from the list's edge.
    headingRow->setContentsMargins(12, 0, 0, 0);
    headingRow->addWidget(heading);
    column->addLayout(headingRow);
    column->addSpacing(24);
    for (int i = 0; i < entryTitles().size(); ++i) {
        if (i > 0) column->addSpacing(4);
        auto* entry = new SettingsEntry(entryTitles()[i]);
        entry->setObjectName(QStringLiteral("settingsEntry%1").arg(i));
        // The index is captured by value, as the loop variable is gone by the time of a click.
        connect(entry, &QAbstractButton::clicked, this, [this, i] { select(i); });
        column->addWidget(entry);
        _entries.push_back(entry);
    }
    column->addStretch(1);
    row->addWidget(list);

    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    fill(divider, tabLook().line);
    row->addWidget(divider);

    // The pages fill themselves: one more fill under them would only cost each frame.
    auto* slot = new QWidget;
    _pageSlot = new QVBoxLayout(slot);
    _pageSlot->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot, 1);

    // No page is selected yet. Starting at 0 would make select(0) return early and leave the slot
    // empty. The call comes last because it needs the entries and the page slot.
    _selected = -1;
    select(0);
}

void SettingsView::select(int index) {
    // Choosing the current entry again keeps its page and whatever state it holds. The clicks come
    // from the list and not from the page, so the page can be deleted at once.
    if (index < 0 || index >= int(_entries.size()) || index == _selected) return;
    _selected = index;
    for (int i = 0; i < int(_entries.size()); ++i) _entries[size_t(i)]->setSelected(i == index);
    // The page that goes is disposed as it leaves, so what it still had to save is saved now.
    delete _page.data();
    // Any index other than 0 opens the account page, so a third title needs a branch of its own
    // here. The old page is fully destroyed before the new one is constructed.
    if (index == 0) _page = new SettingsGeneralView(_services);
    else _page = new AccountView(_services);
    _pageSlot->addWidget(_page);
}

} // namespace vesk
