// The kit's scroll column on its own: pinned bands stack at the top, only entries in view have
// widgets, and a change of the list keeps the widgets of the entries that stay.
#include "app/config/components/pinned_scroll_column.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Entries of fixed heights, keyed by name; counts what it built and updated.
struct Names final : PinnedScrollColumn::Rows {
    std::vector<QString> names;
    int builds = 0, updates = 0;
    int count() const override { return int(names.size()); }
    QString key(int i) const override { return names[size_t(i)]; }
    QWidget* build(int i) override {
        ++builds;
        auto* w = new QWidget;
        w->setObjectName(names[size_t(i)]);
        w->setFixedHeight(100);
        return w;
    }
    void update(int, QWidget*) override { ++updates; }
    int estimatedHeight(int) const override { return 100; }
};

QWidget* band(int height) {
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

std::vector<QString> builtNames(const PinnedScrollColumn& c) {
    std::vector<QString> out;
    for (const auto& [index, w] : c.builtRows()) out.push_back(w->objectName());
    return out;
}

} // namespace

TEST(PinnedScrollColumn, PinsBandsBuildsWhatIsInViewAndKeepsWidgetsByKey) {
    PinnedScrollColumn column;
    column.resize(400, 300);
    QWidget* header = band(50);
    QWidget* first = band(40);
    QWidget* second = band(30);
    column.addScrolling(header);
    column.addPinned(first, 40);
    column.addSpacing(10);
    column.addPinned(second, 30);
    Names rows;
    for (int i = 0; i < 100; ++i) rows.names.push_back(QStringLiteral("r%1").arg(i));
    column.setRows(&rows);
    column.show();
    column.layoutNow();

    // 50 + 40 + 10 + 30 above 100 rows of 100 px in a 300 px viewport.
    EXPECT_EQ(column.maxOffset(), 130 + 100 * 100 - 300);
    EXPECT_EQ(first->geometry().top(), 50);
    EXPECT_EQ(second->geometry().top(), 100);
    // The viewport and 250 px beyond: rows 0 to 4 (130 .. 630).
    EXPECT_EQ(builtNames(column), (std::vector<QString>{"r0", "r1", "r2", "r3", "r4"}));

    column.setOffset(1000);
    EXPECT_EQ(header->geometry().bottom(), 49 - 1000);
    EXPECT_EQ(first->geometry().top(), 0);
    EXPECT_EQ(second->geometry().top(), 40) << "stacked below the first";
    EXPECT_EQ(column.builtRow(8)->geometry().top(), 130 + 800 - 1000);
    const auto built = column.builtRows();
    EXPECT_EQ(built.front().first, 6);
    EXPECT_EQ(built.back().first, 14);

    // An entry on top and one gone: the others keep their widgets, only the new one is built.
    QWidget* r8 = column.builtRow(8);
    const int buildsBefore = rows.builds;
    rows.names.erase(rows.names.begin() + 10);
    rows.names.insert(rows.names.begin(), QStringLiteral("new"));
    column.rowsChanged();
    column.layoutNow();
    EXPECT_EQ(column.builtRow(9), r8) << "r8 moved down one place";
    EXPECT_EQ(column.builtRow(9)->geometry().top(), 130 + 900 - 1000);
    EXPECT_EQ(rows.builds, buildsBefore + 1) << "only r5, now in the margin, is new";
    EXPECT_GT(rows.updates, 0);

    // Past the end the offset is held at the new end.
    rows.names.resize(3);
    column.rowsChanged();
    column.layoutNow();
    EXPECT_EQ(column.maxOffset(), 130);
    EXPECT_EQ(column.offset(), 130);
    EXPECT_EQ(column.builtRows().size(), 3u);
}

// Entries built as they scroll in come into the window's focus chain last; Tab still goes through
// the column's own controls, then the entries in list order, then what stands beside the column.
TEST(PinnedScrollColumn, TabReachesTheEntriesInListOrderBeforeWhatFollowsTheColumn) {
    struct Buttons final : PinnedScrollColumn::Rows {
        int count() const override { return 60; }
        QString key(int i) const override { return QStringLiteral("r%1").arg(i); }
        QWidget* build(int i) override {
            auto* w = new QWidget;
            w->setFixedHeight(100);
            auto* button = new QPushButton(key(i), w);
            button->setObjectName(key(i));
            return w;
        }
    } rows;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("before"));
    layout->addWidget(before);
    auto* column = new PinnedScrollColumn;
    auto* header = new QPushButton(QStringLiteral("header"));
    column->addScrolling(header);
    column->setRows(&rows);
    layout->addWidget(column);
    auto* after = new QPushButton(QStringLiteral("after"));
    layout->addWidget(after);
    window.resize(600, 300);
    window.show();
    const auto stops = [&] {
        QStringList names;
        for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
            if (auto* button = qobject_cast<QPushButton*>(w); button && button->isVisible()) names << button->text();
        return names;
    };
    const auto expected = [&] {
        QStringList names{QStringLiteral("before"), QStringLiteral("header")};
        for (const auto& [index, w] : column->builtRows()) names << rows.key(index);
        names << QStringLiteral("after");
        return names;
    };
    // Down the list and back up: the entries built on the way back are made last of all.
    for (const int offset : {0, 2000, 4000, 1000, 0}) {
        SCOPED_TRACE(offset);
        column->setOffset(offset);
        column->layoutNow();
        EXPECT_EQ(stops(), expected());
    }
}

// Pinned bands are stacked over the entries that scroll beneath them, yet a screen reader meets
// the column's sections in their order and then the entries in the list's, scrolled or not.
TEST(PinnedScrollColumn, AReaderMeetsTheSectionsInOrderAndThenTheEntries) {
    PinnedScrollColumn column;
    column.resize(400, 300);
    QWidget* header = band(50);
    QWidget* pinned = band(40);
    header->setObjectName(QStringLiteral("header"));
    pinned->setObjectName(QStringLiteral("pinned"));
    column.addScrolling(header);
    column.addPinned(pinned, 40);
    Names rows;
    for (int i = 0; i < 20; ++i) rows.names.push_back(QStringLiteral("r%1").arg(i));
    column.setRows(&rows);
    column.show();
    const auto read = [&] {
        QStringList names;
        QAccessibleInterface* viewport =
            QAccessible::queryAccessibleInterface(column.findChild<QWidget*>(QStringLiteral("columnViewport")));
        for (int i = 0; viewport && i < viewport->childCount(); ++i) {
            QAccessibleInterface* child = viewport->child(i);
            names << child->object()->objectName();
            EXPECT_EQ(viewport->indexOfChild(child), i);
        }
        return names;
    };
    for (int offset : {0, 450}) {
        SCOPED_TRACE(offset);
        column.setOffset(offset);
        column.layoutNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the entries scrolled away
        QStringList expected{QStringLiteral("header"), QStringLiteral("pinned")};
        for (const auto& [index, w] : column.builtRows()) expected << w->objectName();
        EXPECT_EQ(read(), expected);
    }
}
