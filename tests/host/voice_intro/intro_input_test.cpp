// The intro's glass field, the name entry and the language card, driven by keys and clicks.
#include "intro_view_support.h"

#include "host/glass/glass_button.h"
#include "host/voice_intro/glass_field.h"
#include "host/voice_intro/language_card.h"
#include "host/voice_intro/name_entry.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QMouseEvent>
#include <QPushButton>

using namespace vesk;
using namespace vesk::host;
using namespace std::chrono_literals;
using vesk::test::IntroRig;
using vesk::test::ShownWindow;

namespace {

// sendEvent delivers at once, so the effects are there when this returns. The event goes to the
// given widget whether or not it has focus, and the release follows to the same one even if the
// press moved the focus. The widget must therefore survive its own key press.
void key(QWidget* to, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods, text);
    QApplication::sendEvent(to, &release);
}

// The key code is 0, so a field can act only on the text. Each character is its own press and
// release, so edits arrive one by one, as from a keyboard.
void type(QWidget* to, const QString& text) {
    for (QChar c : text) key(to, 0, Qt::NoModifier, QString(c));
}

// The point is in the widget's own coordinates. The release names the left button as its cause but
// lists no button as still down, as Qt reports a real one.
void click(QWidget* widget, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A field bound to a string of the test's.
struct BoundField {
    QString text;
    // What the callbacks did, in order; the tests push to it from the lambdas they set.
    std::vector<std::string> calls;
    // The lambdas hold this object's address. It must not move or go away while a field made from
    // the value is alive, so the tests delete their fields before the bound strings leave scope.
    GlassField value() {
        GlassField f;
        f.placeholder = QStringLiteral("Name");
        f.text = [this] { return text; };
        f.setText = [this](const QString& t) { text = t; };
        return f;
    }
};

// Each entry is an id, the English name, the native name and a flag, which may be empty. The
// non-ASCII text is spelled as UTF-8 bytes. The French name is split into two literals because the
// "a" after \xA7 is a hex digit and would be read as part of the escape. English has the same name
// twice, which is the case without a detail.
QList<IntroLanguage> languages() {
    return {{"en", "English", "English", QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7")},
            {"de", "German", "Deutsch", QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA")},
            {"fr", "French", QString::fromUtf8("Fran\xC3\xA7" "ais"), QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")},
            {"sv", "Swedish", "Svenska", ""},
            {"es", "Spanish", QString::fromUtf8("Espa\xC3\xB1ol"), ""},
            {"it", "Italian", "Italiano", ""},
            {"nl", "Dutch", "Nederlands", ""},
            {"pl", "Polish", "Polski", ""},
            {"pt", "Portuguese", QString::fromUtf8("Portugu\xC3\xAAs"), ""},
            {"ru", "Russian", QString::fromUtf8("\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"), ""}};
}

} // namespace

// Members are destroyed in reverse order, so the window and any field still in it go before the
// rig.
class GlassFieldTest : public ::testing::Test {
protected:
    IntroRig rig;
    ShownWindow shown;
};

TEST_F(GlassFieldTest, ReturnRunsOneActionAndTheArrowsOnlyWithOnMove) {
    struct Row {
        const char* name;
        // Three cases in one: no handler at all, a handler answering true, and one answering
        // false.
        std::optional<bool> returnNext; // none: no onReturnNext
        bool onMove;
        std::vector<std::string> afterReturn;
        bool focusMoved;
    };
    // onSubmit is set in every row but may run only where there is no onReturnNext. A false answer
    // keeps the focus where it is and does not fall back to submitting, so the log is "next"
    // alone.
    const Row rows[] = {
        {"next answers true", true, false, {"next"}, true},
        {"next answers false", false, false, {"next"}, false},
        {"no next", std::nullopt, true, {"submit"}, false},
    };
    for (const Row& row : rows) {
        BoundField a, b;
        GlassField value = a.value();
        value.onSubmit = [&a] { a.calls.push_back("submit"); };
        // The answer is copied into the lambda, while the log is reached by reference to this
        // row's a.
        if (row.returnNext) value.onReturnNext = [&a, answer = *row.returnNext] {
            a.calls.push_back("next");
            return answer;
        };
        if (row.onMove) value.onMove = [&a](int step) { a.calls.push_back("move " + std::to_string(step)); };
        auto* left = new GlassFieldContainer(value, {}, test::introIcons(), &shown.window);
        auto* right = new GlassFieldContainer(b.value(), {}, test::introIcons(), &shown.window);
        left->setGeometry(100, 100, 220, 48);
        right->setGeometry(330, 100, 220, 48);
        left->show();
        right->show();
        left->field()->setFocus();
        key(left->field(), Qt::Key_Return);
        EXPECT_EQ(a.calls, row.afterReturn) << row.name;
        EXPECT_EQ(right->field()->hasFocus(), row.focusMoved) << row.name;
        a.calls.clear();
        // In the first row Return moved the focus to the right field, so it is brought back before
        // the arrows are tried.
        left->field()->setFocus();
        left->field()->setText(QStringLiteral("abc"));
        left->field()->setCursorPosition(1);
        key(left->field(), Qt::Key_Up);
        key(left->field(), Qt::Key_Down);
        // Up is a step of -1 and Down of 1. Without onMove the arrows must call nothing.
        if (row.onMove) EXPECT_EQ(a.calls, (std::vector<std::string>{"move -1", "move 1"})) << row.name;
        else EXPECT_TRUE(a.calls.empty()) << row.name;
        // Keypad Enter is Return.
        a.calls.clear();
        key(left->field(), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(a.calls, row.afterReturn) << row.name;
        // Both fields go before a and b do, since their callbacks point at these two, and before
        // the next row puts new fields in the same places.
        delete left;
        delete right;
    }
}

// Tab goes through the fields in reading order, then on past the last one (and Shift-Tab before
// the first) to the intro's buttons: a keyboard user is never held among the fields.
TEST_F(GlassFieldTest, TabFollowsReadingOrderThenLeavesTheFields) {
    struct Row {
        const char* name;
        std::vector<QRect> places;
        std::vector<int> order; // indexes in Tab order
    };
    // Height decides first, then the left edge. A single point is enough: the field at y 99 comes
    // before its left neighbour at y 100. In the third row the two at y 100 go from left to right,
    // 330 then 600, and the one at y 300 comes last although it is leftmost.
    const Row rows[] = {
        {"side by side", {{100, 100, 220, 48}, {330, 100, 220, 48}}, {0, 1}},
        {"right one higher by a point", {{100, 100, 220, 48}, {330, 99, 220, 48}}, {1, 0}},
        {"lower one on the left", {{100, 300, 220, 48}, {330, 100, 220, 48}, {600, 100, 100, 30}}, {2, 1, 0}},
        {"one field", {{100, 100, 220, 48}}, {0}},
    };
    for (const Row& row : rows) {
        // Sized in full before any field is made, because the fields keep pointers to these
        // elements and a growing vector would move them.
        std::vector<BoundField> bound(row.places.size());
        std::vector<GlassFieldContainer*> fields;
        for (size_t i = 0; i < row.places.size(); ++i) {
            auto* f = new GlassFieldContainer(bound[i].value(), {}, test::introIcons(), &shown.window);
            f->setGeometry(row.places[i]);
            f->show();
            fields.push_back(f);
        }
        const auto focusedIndex = [&] {
            for (size_t i = 0; i < fields.size(); ++i)
                if (fields[i]->field()->hasFocus()) return int(i);
            return -1;
        };
        // The button is the one expected stop outside the fields, so Tab past the last and
        // Shift-Tab before the first both land on it.
        auto* beyond = new QPushButton(QStringLiteral("Skip intro"), &shown.window);
        beyond->show();
        const size_t n = row.order.size();
        fields[size_t(row.order[0])]->field()->setFocus();
        for (size_t step = 1; step < n; ++step) {
            // The key goes to whatever has the focus now, so each step starts from where the one
            // before it really ended.
            key(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(focusedIndex(), row.order[step]) << row.name << " Tab " << step;
        }
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(beyond->hasFocus()) << row.name << ": past the last field";
        fields[size_t(row.order[n - 1])]->field()->setFocus();
        for (size_t step = 1; step < n; ++step) {
            key(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            // Backwards through the same order. For {2, 1, 0} the walk starts at field 0, step 1
            // expects order[1], which is 1, and step 2 expects order[0], which is 2. With one
            // field neither loop runs, and only the two ways out are checked.
            EXPECT_EQ(focusedIndex(), row.order[n - 1 - step]) << row.name << " Shift-Tab " << step;
        }
        key(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(beyond->hasFocus()) << row.name << ": before the first field";
        delete beyond;
        for (auto* f : fields) delete f;
    }
}

TEST_F(GlassFieldTest, AutofocusActsOnceAfterAQuarterSecondOnlyInAWindow) {
    BoundField a, b;
    GlassField value = a.value();
    value.autofocus = true;
    auto* field = new GlassFieldContainer(value, {}, test::introIcons(), &shown.window);
    field->setGeometry(100, 100, 220, 48);
    field->show();
    // 240 ms is just short of the 250 ms delay, and the next 20 ms pass it.
    rig.advance(240ms);
    EXPECT_FALSE(field->field()->hasFocus());
    rig.advance(20ms);
    EXPECT_TRUE(field->field()->hasFocus());
    delete field;

    // Removed within the quarter second: the task does nothing.
    auto* gone = new GlassFieldContainer(value, {}, test::introIcons(), &shown.window);
    gone->show();
    rig.advance(100ms);
    // Removed at 100 ms; the clock then runs to 400 ms, well past the moment the focus would have
    // been taken.
    delete gone;
    rig.advance(300ms);
    // Deleting the first field left no widget with the focus, and the second never came to take
    // it.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(GlassFieldTest, EditsWriteThroughAndTheModelsTextGoesInOnlyWhenItDiffers) {
    BoundField a;
    auto* field = new GlassFieldContainer(a.value(), {}, test::introIcons(), &shown.window);
    field->setGeometry(100, 100, 220, 48);
    field->show();
    field->field()->setFocus();
    type(field->field(), QStringLiteral("Sam"));
    EXPECT_EQ(a.text, "Sam");
    // The cursor shows whether the text was set again: setting a line edit's text sends the cursor
    // to the end, here 3, so staying at 1 means apply did not touch it.
    field->field()->setCursorPosition(1);
    field->apply(a.value()); // same text: the field is left alone
    EXPECT_EQ(field->field()->cursorPosition(), 1);
    a.text = QStringLiteral("Lee");
    // Now the model says "Lee" and the field "Sam", so the model wins.
    field->apply(a.value());
    EXPECT_EQ(field->field()->text(), "Lee");
    // The window outlives this test's locals, so a field left in it would keep callbacks into a
    // string that is gone.
    delete field;
}

// The caret blinks at the desktop's flash time on the intro's clock and holds still while typing.
TEST_F(GlassFieldTest, TheCaretBlinksAtTheDesktopsFlashTimeAndHoldsWhileTyping) {
    // The flash time and the environment variable belong to the whole process. They are pinned
    // here, so the machine's settings don't decide the result, and put back at the end.
    const int savedFlash = QGuiApplication::styleHints()->cursorFlashTime();
    const QByteArray savedMotion = qgetenv("VESK_REDUCE_MOTION");
    qputenv("VESK_REDUCE_MOTION", "0");
    // A full cycle of 1000 ms is 500 ms shown and 500 ms hidden.
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
    BoundField a;
    auto* field = new GlassFieldContainer(a.value(), {}, test::introIcons(), &shown.window);
    field->setGeometry(100, 100, 220, 48);
    field->show();
    field->field()->setFocus();
    EXPECT_TRUE(field->field()->caretShown());
    rig.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(field->field()->caretShown()) << "off for the second half of the flash time";
    type(field->field(), QStringLiteral("S"));
    EXPECT_TRUE(field->field()->caretShown()) << "typing shows it at once";
    // Each key starts the cycle anew. "S" comes at 500 ms and "a" at 900. At 1300 the caret is
    // still shown, 800 ms after "S" but only 400 after "a". At 1400 the half cycle since "a" is
    // over and it hides.
    rig.advance(std::chrono::milliseconds(400));
    type(field->field(), QStringLiteral("a"));
    rig.advance(std::chrono::milliseconds(400));
    EXPECT_TRUE(field->field()->caretShown()) << "steady while the keys come";
    rig.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(field->field()->caretShown());
    field->field()->clearFocus();
    EXPECT_FALSE(field->field()->caretShown());
    delete field;
    QGuiApplication::styleHints()->setCursorFlashTime(savedFlash);
    qputenv("VESK_REDUCE_MOTION", savedMotion);
}

TEST_F(GlassFieldTest, AClickOnTheGlassFocusesAndAnUnknownIconShowsNone) {
    BoundField a;
    std::vector<bool> reports;
    GlassField value = a.value();
    value.icon = QStringLiteral("magnifyingglass");
    value.onFocus = [&reports](bool f) { reports.push_back(f); };
    auto* field = new GlassFieldContainer(value, {}, test::introIcons(), &shown.window);
    field->setGeometry(100, 100, 300, 42);
    field->show();
    EXPECT_TRUE(field->hasIcon());
    EXPECT_EQ(field->leadingInset(), 39);
    // x 20 lies inside the leading inset of 39, so the click lands on the glass and not on the
    // text field, which must get the focus all the same.
    click(field, QPointF(20, 21)); // on the icon
    EXPECT_TRUE(field->field()->hasFocus());
    // One gain of focus gives one report, with no loss before it.
    EXPECT_EQ(reports, std::vector<bool>{true});

    value.icon = QStringLiteral("no.such.symbol");
    // An unknown name is no error: no icon is shown and no room is kept for one, so the inset
    // falls from 39 to 16.
    GlassFieldContainer unknown(value, {}, test::introIcons(), &shown.window);
    EXPECT_FALSE(unknown.hasIcon());
    EXPECT_EQ(unknown.leadingInset(), 16);
    delete field;
}

class NameEntryTest : public ::testing::Test {
protected:
    // The entry gets the rig's model and actions, so a test can change the model and read from the
    // rig what was called.
    NameEntry& make() {
        entry = new NameEntry(rig.model, rig.actions().advanceFromFirstName, rig.actions().submitName, test::introIcons(),
                              &shown.window);
        entry->move(200, 200);
        entry->show();
        rig.advance(300ms); // the first field's autofocus
        return *entry;
    }
    // Declared before the window and so destroyed after it: the entry is the window's child and
    // refers to this model.
    IntroRig rig;
    ShownWindow shown;
    NameEntry* entry = nullptr;
};

TEST_F(NameEntryTest, TheArrowIsEnabledByTheFirstNameAlone) {
    NameEntry& e = make();
    struct Row {
        QString first, last;
        bool can;
    };
    // A first name of spaces counts as empty, whichever kind of space it is, and a last name does
    // not make up for it. Spaces around a real name do no harm.
    const Row rows[] = {{"", "", false},           {"   ", "Lee", false},   {"\t ", "", false},
                        {QString::fromUtf8("\xC2\xA0\xE2\x80\x83"), "", false}, // no-break and em spaces
                        {" Sam ", "", true},       {"Sam", "", true}};
    for (const Row& row : rows) {
        rig.model.setFirstName(row.first);
        rig.model.setLastName(row.last);
        // Long enough for the arrow's fade between 0.4 and 1 to finish, since the opacity is
        // compared to within 1e-9.
        rig.advance(250ms);
        EXPECT_EQ(e.canSubmit(), row.can) << row.first.toStdString();
        EXPECT_EQ(e.submitButton()->isEnabled(), row.can);
        EXPECT_NEAR(e.submitButton()->opacity(), row.can ? 1 : 0.4, 1e-9);
    }
}

TEST_F(NameEntryTest, ReturnAdvancesOrSubmitsAndTabMovesBetweenTheNames) {
    NameEntry& e = make();
    CaretTextField* first = e.firstField()->field();
    CaretTextField* last = e.lastField()->field();
    ASSERT_TRUE(first->hasFocus());
    EXPECT_EQ(e.focused(), 0);
    // The action's answer decides: with false, Return is passed on and counted but the focus stays
    // on the first name.
    rig.advanceAnswer = false;
    key(first, Qt::Key_Return); // only spaces: still asked
    EXPECT_EQ(rig.count("advanceFromFirstName"), 1);
    EXPECT_TRUE(first->hasFocus());
    rig.advanceAnswer = true;
    key(first, Qt::Key_Return);
    EXPECT_TRUE(last->hasFocus());
    EXPECT_EQ(e.focused(), 1);
    // A late loss from the field that was left does not clear the one entered.
    first->onFocus(false);
    EXPECT_EQ(e.focused(), 1);
    key(last, Qt::Key_Return); // submits whatever canSubmit says
    // Return in the last field runs submitName alone; the other count stays at the two presses in
    // the first field.
    EXPECT_EQ(rig.count("submitName"), 1);
    EXPECT_EQ(rig.count("advanceFromFirstName"), 2);
    key(first, Qt::Key_Tab);
    EXPECT_TRUE(last->hasFocus());
    key(last, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(first->hasFocus());
    key(first, Qt::Key_Tab);
    // The glass highlight moves over time, so it is read once it has settled at 1 on the entered
    // field and 0 on the one left.
    rig.advance(250ms);
    EXPECT_EQ(e.lastField()->glassFocus(), 1);
    EXPECT_EQ(e.firstField()->glassFocus(), 0);
}

// The message is a reader's too: an alert under the fields, found on each field, gone with it.
TEST_F(NameEntryTest, TypingClearsTheMessageAndALongNameKeepsItsText) {
    NameEntry& e = make();
    // Collects the names of the entry's accessible children that have the alert role. Without an
    // accessible interface the list is empty.
    const auto alerts = [&] {
        QStringList said;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&e);
        for (int i = 0; face && i < face->childCount(); ++i)
            if (QAccessibleInterface* c = face->child(i); c && c->role() == QAccessible::AlertMessage)
                said << c->text(QAccessible::Name);
        return said;
    };
    // One character over the 40 that the message allows. The field must show all 41 and not cut
    // the name, so the user can shorten it.
    const QString longName(41, QLatin1Char('a'));
    const QString tooLong = QString::fromUtf8("That's a little long \xE2\x80\x94 40 characters at most.");
    rig.model.setFirstName(longName);
    rig.model.setNameError(tooLong);
    rig.advance(250ms);
    EXPECT_EQ(e.firstField()->field()->text(), longName);
    EXPECT_EQ(e.message(), *rig.model.nameError());
    EXPECT_EQ(e.messageColor(), QColor::fromRgbF(1.0f, 0.56f, 0.53f));
    EXPECT_EQ(alerts(), QStringList{tooLong});
    // Both fields carry the message as their description, so it is found from whichever one has
    // the focus.
    for (GlassFieldContainer* field : {e.firstField(), e.lastField()})
        EXPECT_EQ(field->field()->accessibleDescription(), tooLong);
    // The message is about the first name, yet an edit in the last name clears it as well.
    type(e.lastField()->field(), QStringLiteral("L"));
    EXPECT_EQ(rig.model.lastName(), "L");
    EXPECT_FALSE(rig.model.nameError());
    rig.advance(250ms);
    // The usual hint takes the message's place. It is text on screen but not an alert, so the
    // alerts are empty while message() is not.
    EXPECT_EQ(e.message(), QString::fromUtf8("Press Return \u21B5 to continue"));
    EXPECT_EQ(e.messageColor(), QColor::fromRgbF(250 / 255.0f, 249 / 255.0f, 246 / 255.0f, 0.42f));
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_TRUE(e.firstField()->field()->accessibleDescription().isEmpty());
}

TEST_F(NameEntryTest, EachFailureShakesOnceAndTheRowComesToRest) {
    NameEntry& e = make();
    const int x = e.firstField()->x();
    // The model holds a count, not a flag: each change of it asks for one shake, so the same
    // failure twice in a row still shows twice.
    rig.model.setNameShake(rig.model.nameShake() + 1);
    double widest = 0;
    // Samples 24 steps of 16 ms, 384 ms in all, and keeps the largest distance to either side. A
    // single reading could fall where the row crosses its middle.
    for (int i = 0; i < 24; ++i) {
        rig.advance(16ms);
        widest = std::max(widest, std::abs(e.shakeOffset()));
    }
    EXPECT_GT(widest, 7.5);
    rig.advance(100ms);
    EXPECT_NEAR(e.shakeOffset(), 0, 1e-9);
    // The offset must leave the real position as it was, with no rounding left over.
    EXPECT_EQ(e.firstField()->x(), x);
    // Two in quick succession retarget and still end at rest.
    rig.model.setNameShake(rig.model.nameShake() + 1);
    // The second failure comes while the first shake is still running; 500 ms after it the row
    // must be at rest again.
    rig.advance(100ms);
    rig.model.setNameShake(rig.model.nameShake() + 1);
    rig.advance(500ms);
    EXPECT_NEAR(e.shakeOffset(), 0, 1e-9);
    // sin(1.5 * pi) is -1, so a quarter of the way through the row is a full 8 points to one side.
    // That is why the sampled peak can be asked to pass 7.5.
    EXPECT_NEAR(NameEntry::shake(0.25), 8 * std::sin(1.5 * M_PI), 1e-9);
}

class LanguageCardTest : public ::testing::Test {
protected:
    // Languages and selection are in the model before the card is built, so the card starts with
    // its rows and its chosen one.
    LanguageCard& make(const QString& selected = QStringLiteral("auto")) {
        rig.model.setLanguages(languages());
        rig.model.setSelectedLanguage(selected);
        card = new LanguageCard(rig.model, rig.actions().submitLanguage, rig.actions().moveLanguage, test::introIcons(),
                                &shown.window);
        card->move(300, 100);
        card->show();
        // Lets the search field's delayed autofocus happen, which the key test relies on.
        rig.advance(300ms);
        return *card;
    }
    // The ids as the list shows them now, in row order, with the automatic row and after any
    // search.
    QStringList ids() const {
        QStringList out;
        for (const LanguageRow& r : card->list()->rows()) out.append(r.id);
        return out;
    }
    IntroRig rig;
    ShownWindow shown;
    LanguageCard* card = nullptr;
};

TEST_F(LanguageCardTest, TheAutomaticRowShowsOnlyWithoutASearch) {
    LanguageCard& c = make(QStringLiteral("de"));
    ASSERT_EQ(ids().first(), "auto");
    EXPECT_EQ(c.list()->rows().first().name, "Detect automatically");
    EXPECT_TRUE(c.list()->rows().first().flag.isEmpty());
    // A search of only spaces and tabs counts as no search: the automatic row stays and the
    // selection is not touched.
    rig.model.setSearch(QStringLiteral("  \t"));
    EXPECT_EQ(ids().first(), "auto");
    EXPECT_EQ(rig.model.selectedLanguage(), "de");
    rig.model.setSearch(QStringLiteral("e"));
    EXPECT_FALSE(ids().contains("auto"));
    // The detail only where the native name differs.
    for (const LanguageRow& r : c.list()->rows()) {
        // English is called "English" in both languages, so a detail would only repeat the name.
        if (r.id == "en") EXPECT_FALSE(r.detail);
        if (r.id == "de") EXPECT_EQ(r.detail, "Deutsch");
    }
}

TEST_F(LanguageCardTest, TheSelectionFollowsASearchThatExcludesIt) {
    struct Row {
        QString search;
        QString selection; // after typing it
        bool noMatch;
    };
    // The rows run in this order on one card, and each starts from the selection the last one
    // left. That is why "<b>x", which matches nothing, and the cleared search still expect
    // Swedish: nothing goes back to German until "deu" excludes Swedish and finds "Deutsch".
    const Row rows[] = {
        {"sw", "sv", false},          // Swedish excludes German: the first match
        {"s", "sv", false},           // still includes it: kept
        {"<b>x", "sv", true},         // nothing: the previous selection stays
        {"", "sv", false},            // cleared: kept
        {"deu", "de", false},         // by native name
    };
    LanguageCard& c = make(QStringLiteral("de"));
    for (const Row& row : rows) {
        rig.model.setSearch(row.search);
        EXPECT_EQ(rig.model.selectedLanguage(), row.selection) << row.search.toStdString();
        EXPECT_EQ(c.list()->noMatch().has_value(), row.noMatch) << row.search.toStdString();
        if (row.noMatch) {
            // The search is kept and shown as typed, inside curly quotes. The tags are plain
            // characters here, neither removed nor escaped.
            EXPECT_EQ(*c.list()->noMatch(), "<b>x");
            EXPECT_EQ(LanguageList::noMatchText(*c.list()->noMatch()), QString::fromUtf8("No language matches \u201C<b>x\u201D"));
            EXPECT_TRUE(c.list()->rows().isEmpty());
        }
        rig.advance(300ms);
    }
}

TEST_F(LanguageCardTest, TheListCentresTheSelectionAtOnceFirstThenOverAFifthOfASecond) {
    LanguageCard& c = make(QStringLiteral("es"));
    LanguageList& list = *c.list();
    const int es = int(ids().indexOf("es"));
    // rowRect is in the coordinates of the whole content, so the offset that centres a row is its
    // middle less half the visible height.
    const double centred = list.rowRect(es).center().y() - LanguageList::kHeight / 2;
    EXPECT_NEAR(list.scrollOffset(), centred, 1e-9);
    rig.model.setSelectedLanguage(QStringLiteral("ru")); // the last row: the list stops at its end
    // Centring the last row would scroll past the content, so the target stops where the bottom
    // edges meet.
    const double end = list.contentHeight() - LanguageList::kHeight;
    EXPECT_NEAR(list.scrollTarget(), end, 1e-9);
    // Halfway through the 200 ms glide the offset must lie strictly between the two ends. The
    // further 120 ms make 220, so by then it has arrived.
    rig.advance(100ms);
    EXPECT_GT(list.scrollOffset(), centred);
    EXPECT_LT(list.scrollOffset(), end);
    rig.model.setLevel(0.5); // the voice speaking mid-glide stops nothing
    rig.advance(120ms);
    EXPECT_NEAR(list.scrollOffset(), end, 1e-9);
    // A click selects (nothing is submitted); a click on the selected row changes nothing.
    const double before = list.scrollOffset();
    // A click is in the widget's coordinates, so the scroll offset is taken off the row's content
    // position. Without that it would land on another row or outside the list.
    click(&list, list.rowRect(int(ids().indexOf("ru"))).center() - QPointF(0, before));
    EXPECT_EQ(rig.model.selectedLanguage(), "ru");
    EXPECT_EQ(list.scrollTarget(), before);
    click(&list, list.rowRect(int(ids().indexOf("nl"))).center() - QPointF(0, before));
    EXPECT_EQ(rig.model.selectedLanguage(), "nl");
    // Clicking a row only changes the model's selection; submitting is left to Return and the
    // button.
    EXPECT_TRUE(rig.called.empty());
    // The highlight fades from one row to the other, so both opacities are read after the fade.
    rig.advance(250ms);
    EXPECT_NEAR(list.selectionOpacity("nl"), 1, 1e-9);
    EXPECT_NEAR(list.selectionOpacity("ru"), 0, 1e-9);
}

TEST_F(LanguageCardTest, KeysInTheSearchMoveAndSubmitAndTabGoesOnToTheButtons) {
    LanguageCard& c = make();
    CaretTextField* search = c.searchField()->field();
    ASSERT_TRUE(search->hasFocus());
    key(search, Qt::Key_Down);
    key(search, Qt::Key_Up);
    key(search, Qt::Key_Tab);
    EXPECT_FALSE(search->hasFocus()) << "Tab goes on to the card's buttons";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Sent to whichever button Tab reached, so the test does not depend on which comes first.
    key(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(search->hasFocus());
    key(search, Qt::Key_Return);
    click(c.continueButton(), QPointF(c.continueButton()->rect().center()));
    // The whole log in order: Down is 1, Up is -1, and Return and the button run the same action.
    // Tab and Shift-Tab add nothing.
    EXPECT_EQ(rig.called, (std::vector<std::string>{"moveLanguage 1", "moveLanguage -1", "submitLanguage", "submitLanguage"}));
    type(search, QStringLiteral("<b>x"));
    EXPECT_EQ(rig.model.search(), "<b>x");
}

// The painted list is a list of items to a screen reader, the chosen one selected, and an item's
// press chooses it.
TEST_F(LanguageCardTest, TheListIsAListOfItemsThatFollowsTheChoice) {
    LanguageCard& c = make(QStringLiteral("de"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Every row is one child, the automatic one included, in the same order. The lookups below use
    // a row's index as the child's index.
    ASSERT_EQ(list->childCount(), int(c.list()->rows().size()));
    QStringList selected;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_FALSE(item->text(QAccessible::Name).isEmpty());
        // Finding a child's index must undo child(i), so a reader can tell an item's place in the
        // list.
        EXPECT_EQ(list->indexOfChild(item), i);
        if (item->state().selected) selected << item->text(QAccessible::Name);
    }
    // An item's name is the row's name and its detail, joined by a comma. Comparing the whole list
    // also proves that no second item claims to be selected.
    EXPECT_EQ(selected, QStringList{QStringLiteral("German, Deutsch")});

    rig.model.setSelectedLanguage(QStringLiteral("en"));
    rig.advance(300ms);
    QAccessibleInterface* english = nullptr;
    for (int i = 0; i < list->childCount(); ++i)
        if (c.list()->rows()[i].id == "en") english = list->child(i);
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->state().selected);

    // There is no search, so the first child is the automatic row.
    QAccessibleInterface* automatic = list->child(0);
    // The press comes through the accessibility interface, with no mouse event, and must reach the
    // model just as a click does.
    automatic->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(rig.model.selectedLanguage(), "auto");
}
