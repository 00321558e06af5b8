// The dictionary and snippets tabs through synthetic clicks and typing, against the real
// controllers, the test's SQLite file and the real service.
#include "tabs_fixture.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/config/components/vesk_text.h"
#include "app/view/dashboard/dictionary_view.h"
#include "app/view/dashboard/snippets_view.h"
#include "app/view/dashboard/tab_parts.h"
#include "support/mains/main_setup.h"

// The service logs one line per request, so tests can tell which writes went out.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice",
               .backendArgs = vesk::test::defaultBackendArgs({"--log-requests"}));

using namespace vesk;
using namespace vesk::test;

namespace {

// One string per tile, in the order tiles() gives. A failed qobject_cast yields null, so the same
// helper serves both tabs. A replacement is listed by its word: the entry "vesk" with the
// replacement "VeskVoice" appears as "vesk".
std::vector<std::string> shownWords(const VocabularyTab* tab) {
    std::vector<std::string> out;
    for (VocabularyTile* tile : tab->tiles()) {
        if (auto* d = qobject_cast<DictionaryTile*>(tile)) out.push_back(d->entry().word.toStdString());
        if (auto* s = qobject_cast<SnippetTile*>(tile)) out.push_back(s->snippet().trigger.toStdString());
    }
    return out;
}

// A null root and a missing child both give an empty string, so a comparison with a real title
// fails with a message and does not crash.
QString textOf(const QWidget* root, const char* name) {
    auto* text = root ? root->findChild<VeskText*>(QString::fromLatin1(name)) : nullptr;
    return text ? text->text() : QString();
}

// The texts an empty view shows, in order.
std::vector<QString> emptyTexts(const VocabularyTab* tab) {
    std::vector<QString> out;
    // While tiles are shown there is no empty view, and the list comes back empty.
    if (!tab->emptyState()) return out;
    for (const VeskText* t : tab->emptyState()->findChildren<VeskText*>()) {
        bool onButton = false;
        // The walk starts at the text itself and climbs through its parents. A text anywhere
        // inside a GlassButton is dropped, so the action button's label does not mix with the
        // heading and the hint.
        for (const QWidget* w = t; w; w = w->parentWidget()) onButton = onButton || qobject_cast<const GlassButton*>(w);
        if (!t->text().isEmpty() && !onButton) out.push_back(t->text());
    }
    return out;
}

// Sign-in, dialogs and synthetic input come from the base. This class adds the two controllers and
// opens a tab only once its first load has completed.
class VocabularyTabsTest : public TabsFixture {
protected:
    // The views get these as raw pointers, so the fixture owns them. They are built at the first
    // opening of their tab and stay null in a test that never opens it.
    std::unique_ptr<DictionaryController> dict;
    std::unique_ptr<SnippetsController> snips;

    // A second call makes a new view over the same controller, so the entries, the sort order and
    // the search query carry over. A load that times out is recorded as a failure, but the view is
    // still returned.
    DictionaryView* openDictionary() {
        if (!dict) dict = std::make_unique<DictionaryController>(dictionary());
        auto* view = showTab<DictionaryView>([this] { return new DictionaryView(dict.get(), session.get()); });
        EXPECT_TRUE(waitFor([&] { return dict->entries().status == Status::completed; }));
        // Movement has to end before a test clicks, or the pointer could be aimed at a place the
        // widget has already left.
        settleMotion();
        return view;
    }
    // The same steps as openDictionary(), with the snippets controller. A test may open both tabs,
    // one after the other, as each controller stays alive until TearDown().
    SnippetsView* openSnippets() {
        if (!snips) snips = std::make_unique<SnippetsController>(snippets());
        auto* view = showTab<SnippetsView>([this] { return new SnippetsView(snips.get(), session.get()); });
        EXPECT_TRUE(waitFor([&] { return snips->snippets().status == Status::completed; }));
        settleMotion();
        return view;
    }
    // The base cleans up first, while both controllers still exist. Resetting them earlier would
    // leave raw pointers to freed objects in any view still alive.
    void TearDown() override {
        TabsFixture::TearDown();
        dict.reset();
        snips.reset();
    }

    // Hovers the tile and presses one of its buttons.
    void pressOnTile(VocabularyTile* tile, QAbstractButton* button) {
        // The hover has to come first, since edit and an unstarred star are hidden without the
        // pointer. The ASSERT leaves only this helper: the calling test runs on after a failure
        // here.
        hover(tile);
        ASSERT_TRUE(button->isVisibleTo(tile));
        click(button);
    }
    void save() { click(inDialog("editorSave")); }

    // Packs a row into one comparable string, word>replacement:is_replacement:is_starred, with
    // commas between rows. A plain word reads "Kubernetes>:false:false". The coalesce is needed
    // because joining NULL to text gives NULL in PostgreSQL, which would blank out the whole row.
    [[nodiscard]] std::string dictionaryRows() const {
        return cloud("dictionary", uid,
                     "word || '>' || coalesce(replacement, '') || ':' || is_replacement || ':' || is_starred");
    }
    // SQL cannot bind a table name, so it is pasted into the statement and has to be a plain
    // literal from the test. The count has no user filter and covers every account in the local
    // file.
    [[nodiscard]] std::int64_t localRows(const char* table) {
        return scalar(std::string("SELECT count(*) FROM ") + table);
    }
};

} // namespace

// The steps build on one another: the word and the replacement added first are the two rows that
// are later edited and starred. Each stage ends by reading the rows back from the service, so a
// change that stays on the screen or in SQLite does not pass.
TEST_F(VocabularyTabsTest, DictionaryEditorsAddEditAndStarRowsOnTheService) {
    signIn("DictTab");
    DictionaryView* view = openDictionary();
    EXPECT_EQ(emptyTexts(view),
              (std::vector<QString>{"Teach Vesk your words",
                                    "Names, jargon and acronyms you add here come out spelled right."}));
    ASSERT_NE(view->emptyState()->actionButton(), nullptr);

    // A new word, from the empty view's own button.
    click(view->emptyState()->actionButton());
    ASSERT_NE(openedDialog(), nullptr);
    EXPECT_EQ(textOf(dialog(), "editorTitle"), "Add to vocabulary");
    // A new entry's dialog has no close icon, while the editors of existing rows further down do.
    EXPECT_EQ(inDialog("editorClose"), nullptr);
    EXPECT_TRUE(inDialog<CustomTextField>("wordField")->editor()->hasFocus());
    // The outer blanks are typed on purpose. The row expected below is "Kubernetes", so they are
    // trimmed on the way to the service.
    typeInto(inDialog<CustomTextField>("wordField"), QStringLiteral("  Kubernetes "));
    save();
    // These two checks must directly follow save(). The waiting below lets the save finish, after
    // which the list would no longer be empty.
    EXPECT_TRUE(dialogClosing());
    EXPECT_TRUE(dict->entries().data->empty()) << "it closed without waiting for the save";
    ASSERT_TRUE(waitFor([&] { return dictionaryRows() == "Kubernetes>:false:false"; })) << dictionaryRows();
    dialogGone();

    // A replacement, through the toggle and the header's button.
    click(view->addButton());
    openedDialog();
    // The second field does not exist until the toggle is pressed. From then on the first field
    // asks for the misspelling.
    EXPECT_EQ(inDialog("replacementField"), nullptr);
    click(inDialog("replacementToggle"));
    ASSERT_NE(inDialog("replacementField"), nullptr);
    EXPECT_EQ(inDialog<CustomTextField>("wordField")->hintText(), "Misspelling");
    typeInto(inDialog<CustomTextField>("wordField"), QStringLiteral("vesk voice"));
    typeInto(inDialog<CustomTextField>("replacementField"), QStringLiteral("VeskVoice"));
    save();
    // The tiles are waited for on their own, since the code below indexes two of them and the
    // service's answer says nothing about the view.
    ASSERT_TRUE(waitFor([&] { return view->tiles().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return dictionaryRows() == "Kubernetes>:false:false,vesk voice>VeskVoice:true:false"; }))
        << dictionaryRows();
    dialogGone();
    settleMotion();

    // Newest first by default: the replacement's tile on top, shown as word → replacement.
    auto* replacement = qobject_cast<DictionaryTile*>(view->tiles()[0]);
    // Both pointers are used to the end of the test, across an edit, a star and a reordering. That
    // works because a tile stays with its row's id and is not rebuilt.
    auto* word = qobject_cast<DictionaryTile*>(view->tiles()[1]);
    EXPECT_EQ(replacement->shownText(), "vesk voice → VeskVoice");
    EXPECT_EQ(word->shownText(), "Kubernetes");

    // Editing a replacement: both fields filled, no toggle; the row keeps its id.
    pressOnTile(replacement, replacement->editButton());
    openedDialog();
    EXPECT_EQ(textOf(dialog(), "editorTitle"), "Edit replacement");
    EXPECT_NE(inDialog("editorClose"), nullptr);
    // The kind of an existing row is fixed: its editor offers no way to turn a replacement into a
    // word.
    EXPECT_EQ(inDialog("replacementToggle"), nullptr);
    EXPECT_EQ(inDialog<CustomTextField>("wordField")->text(), "vesk voice");
    EXPECT_EQ(inDialog<CustomTextField>("replacementField")->text(), "VeskVoice");
    // Typing goes on after the text already there, so "VeskVoice" and " 2" become "VeskVoice 2".
    // The blank is now inside the text and survives the trimming.
    typeInto(inDialog<CustomTextField>("replacementField"), QStringLiteral(" 2"));
    save();
    ASSERT_TRUE(waitFor([&] {
        return dictionaryRows() == "Kubernetes>:false:false,vesk voice>VeskVoice 2:true:false";
    })) << dictionaryRows();
    dialogGone();
    // Takes the pointer off this tile, so that its hover state does not reach into the checks on
    // the next one.
    leave(replacement);

    // Editing a word shows one field; the close icon ends it without a save.
    pressOnTile(word, word->editButton());
    openedDialog();
    EXPECT_EQ(textOf(dialog(), "editorTitle"), "Edit word");
    EXPECT_EQ(inDialog("replacementField"), nullptr);
    // The rows expected after the star below still hold "Kubernetes" unchanged, which shows that
    // closing this way wrote nothing.
    click(inDialog("editorClose"));
    EXPECT_TRUE(dialogClosing());
    dialogGone();

    // Stars: an unstarred one only under the pointer, a starred one always.
    leave(word);
    // The visibility is asked relative to the tile, so the answer is about the button's own state
    // and not about whether the window is on screen.
    EXPECT_FALSE(word->starButton()->isVisibleTo(word));
    EXPECT_FALSE(word->editButton()->isVisibleTo(word));
    pressOnTile(word, word->starButton());
    // Only the last flag of the Kubernetes row turns to true. The replacement's part of the string
    // has to stay as it was.
    ASSERT_TRUE(waitFor([&] { return dictionaryRows() == "Kubernetes>:false:true,vesk voice>VeskVoice 2:true:false"; }))
        << dictionaryRows();
    leave(word);
    EXPECT_TRUE(word->starButton()->isVisibleTo(word));
    EXPECT_FALSE(word->editButton()->isVisibleTo(word));
    // The order was replacement, word. The star now outranks the replacement's later creation
    // time.
    EXPECT_EQ(view->tiles()[0], word) << "starred first; the tile is moved, not rebuilt";
    // The queue gets its own wait, because the service can show a row before the local record of
    // that pending write is removed.
    EXPECT_TRUE(waitFor([&] { return localRows("pending_changes") == 0; })) << "every write reached the service";
}

// Each case runs the whole round: open the tab, fill the editor, press save, see it refused,
// cancel. Nothing is cleaned up between cases, so the counts at the end cover all five.
TEST_F(VocabularyTabsTest, EditorsRefuseBlankFieldsWithoutAWordAndStoreNothing) {
    signIn("Refuse");
    // The second text is typed only for snippets and replacements, so it is unused for the blank
    // word. Blanks and line breaks count as empty, as " \n " shows.
    const struct {
        const char* name;
        bool snippet;
        bool replacement;
        const char* first;  // word or trigger
        const char* second; // replacement or expansion
    } rows[] = {
        {"a blank word", false, false, "   ", ""},
        {"a replacement without its correct spelling", false, true, "teh", "  "},
        {"a replacement without its misspelling", false, true, "", "the"},
        {"a snippet without its expansion", true, false, "sig", " \n "},
        {"a snippet without its trigger", true, false, "  ", "Best wishes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The two branches have different pointer types. Casting one to the shared base gives the
        // conditional a common type.
        VocabularyTab* view = row.snippet ? static_cast<VocabularyTab*>(openSnippets()) : openDictionary();
        click(view->addButton());
        openedDialog();
        if (row.replacement) click(inDialog("replacementToggle"));
        typeInto(inDialog<CustomTextField>(row.snippet ? "triggerField" : "wordField"), QString::fromUtf8(row.first));
        if (row.snippet || row.replacement)
            typeInto(inDialog<CustomTextField>(row.snippet ? "expansionField" : "replacementField"),
                     QString::fromUtf8(row.second));
        save();
        // Runs whatever the press may have queued. Without it, a dialog about to close would still
        // look open in the check below.
        scheduler.runUntilIdle();
        ASSERT_NE(dialog(), nullptr);
        EXPECT_FALSE(dialog()->isClosing()) << "the dialog stays";
        // The refused dialog has to be dismissed before the next case can press the add button.
        click(inDialog("editorCancel"));
        dialogGone();
        EXPECT_EQ(dialog(), nullptr);
    }
    // Counts cannot be negative, so a sum of 0 means that both tables are empty. The joined
    // strings below work the same way for the service.
    EXPECT_EQ(localRows("dictionary_entries") + localRows("snippets"), 0);
    EXPECT_EQ(cloud("dictionary", uid, "word") + cloud("snippets", uid, "trigger"), "");
}

// The one-line fields are tried blank and filled. The text area is then tried between two one-line
// entries, so a line break and a submit are seen in the same dialog.
TEST_F(VocabularyTabsTest, ReturnInAOneLineFieldSavesAsTheButtonWouldAndATextAreaKeepsItForLines) {
    signIn("ReturnKey");
    DictionaryView* words = openDictionary();
    click(words->addButton());
    openedDialog();
    auto* word = inDialog<CustomTextField>("wordField");
    // The field is still blank here, so Return has to run the same check as the save button and
    // leave the dialog open.
    key(word->editor(), Qt::Key_Return);
    scheduler.runUntilIdle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->isClosing()) << "a blank word is refused on Return as on the button";
    typeInto(word, QStringLiteral("Kubernetes"));
    key(word->editor(), Qt::Key_Return);
    EXPECT_TRUE(dialogClosing());
    ASSERT_TRUE(waitFor([&] { return dictionaryRows() == "Kubernetes>:false:false"; })) << dictionaryRows();
    dialogGone();

    SnippetsView* snippets = openSnippets();
    click(snippets->addButton());
    openedDialog();
    typeInto(inDialog<CustomTextField>("triggerField"), QStringLiteral("sig"));
    auto* expansion = inDialog<CustomTextField>("expansionField");
    typeInto(expansion, QStringLiteral("Best"));
    // This press carries the text "\r", as a real keyboard's does, because a text area may insert
    // what the event holds. Together with the next typing the field reads "Best", a line break,
    // "Ada".
    key(expansion->editor(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    typeInto(expansion, QStringLiteral("Ada"));
    EXPECT_FALSE(dialogClosing()) << "Return in the expansion starts a line";
    // Key_Enter is the number pad's key, which Qt tells apart from Key_Return. Both save from a
    // one-line field.
    key(inDialog<CustomTextField>("triggerField")->editor(), Qt::Key_Enter);
    EXPECT_TRUE(dialogClosing());
    ASSERT_TRUE(waitFor([&] { return cloud("snippets", uid, "trigger || '=' || expansion") == "sig=Best\nAda"; }))
        << cloud("snippets", uid, "trigger || '=' || expansion");
    dialogGone();
}

TEST_F(VocabularyTabsTest, DeleteAsksWithTheWordQuotedAndOnlyYesDeletes) {
    signIn("Delete");
    DictionaryView* view = openDictionary();
    // The tags in the word show that the dialog quotes it as typed and does not render it as bold
    // text. Passing no id makes this a new entry.
    finish(dict->addOrUpdateEntry(std::nullopt, "<b>Grafana</b>", std::nullopt, false, false, false, uid));
    settleMotion();
    auto* tile = qobject_cast<DictionaryTile*>(view->tiles().at(0));

    // Cancel goes first, since the same tile is pressed again on the second pass and has to be
    // still there.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "confirmed" : "cancelled");
        pressOnTile(tile, tile->deleteButton());
        openedDialog();
        EXPECT_EQ(textOf(dialog(), "veskConfirmTitle"), "Delete Custom Word?");
        EXPECT_EQ(textOf(dialog(), "veskConfirmMessage"),
                  "Are you sure you want to remove \"<b>Grafana</b>\" from your custom dictionary?");
        click(inDialog(yes ? "veskConfirmButton" : "veskConfirmCancel"));
        dialogGone();
        const std::string left = yes ? "" : "<b>Grafana</b>";
        // One condition serves both passes: empty() == yes asks for an empty list after a
        // confirmation and a filled one after a cancel. The service has to agree in both cases.
        ASSERT_TRUE(
            waitFor([&] { return dict->entries().data->empty() == yes && cloud("dictionary", uid, "word") == left; }));
        // After a confirmed delete the row is gone and its tile may be too, so the pointer is used
        // only on the cancelled pass.
        if (!yes) leave(tile);
    }
    EXPECT_EQ(emptyTexts(view).front(), "Teach Vesk your words");
}

// The four rows are created in the order banana, Apple, cherry, vesk, and banana gets the star.
// The expected orders below all follow from that.
TEST_F(VocabularyTabsTest, SearchAndSortShapeTheTilesWhichAreReusedByTheirIds) {
    signIn("Search");
    DictionaryView* view = openDictionary();
    for (const char* word : {"banana", "Apple", "cherry"}) {
        finish(dict->addOrUpdateEntry(std::nullopt, QString::fromLatin1(word), std::nullopt, false, false, false, uid));
        scheduler.advance(1s); // distinct creation times
    }
    finish(dict->addOrUpdateEntry(std::nullopt, "vesk", QStringLiteral("VeskVoice"), true, false, false, uid));
    // Before any star exists, the default order runs from newest to oldest, so back() is banana.
    // The star then lifts it from last place to first.
    finish(dict->toggleStarred(uid, dict->sortedAndFilteredEntries().back())); // banana, the oldest
    settleMotion();
    const std::vector<VocabularyTile*> before = view->tiles();
    EXPECT_EQ(shownWords(view), (std::vector<std::string>{"banana", "vesk", "cherry", "Apple"})) << "starred first";

    // The star counts under the first option only: "Newest first" puts banana last although it is
    // starred.
    const struct {
        const char* option;
        std::vector<std::string> shown;
    } sorts[] = {
        {"Starred first", {"banana", "vesk", "cherry", "Apple"}},
        {"Oldest first", {"banana", "Apple", "cherry", "vesk"}},
        {"Alphabetical (A-Z)", {"Apple", "banana", "cherry", "vesk"}},
        {"Newest first", {"vesk", "cherry", "Apple", "banana"}},
    };
    for (const auto& sort : sorts) {
        SCOPED_TRACE(sort.option);
        click(view->sortButton());
        VeskPopupMenu* menu = view->sortMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->params().caption, "SORT BY");
        int index = -1, checked = -1;
        // One pass finds the entry to press and the entry that carries the check mark. A label
        // that is not in the menu leaves index at -1, and the ASSERT stops the test before the
        // click.
        for (int i = 0; i < int(menu->params().entries.size()); ++i) {
            if (menu->params().entries[size_t(i)].label == QLatin1String(sort.option)) index = i;
            if (menu->params().entries[size_t(i)].checked) checked = i;
        }
        ASSERT_GE(index, 0);
        // The click has not happened yet, so the mark is still on the previous choice. On the
        // "Oldest first" pass it sits at "Starred first".
        EXPECT_EQ(menu->params().entries[size_t(checked)].label, dict->sortOption())
            << "the check marks the current one";
        click(menu->entryWidget(index));
        EXPECT_FALSE(view->isSortMenuOpen());
        EXPECT_EQ(shownWords(view), sort.shown);
    }
    std::vector<VocabularyTile*> after = view->tiles();
    // Pointers are compared, not words, so a tile rebuilt with the same text would fail here.
    EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), before.begin())) << "the same tiles, reordered";
    // The last sort was "Newest first", so the front tile is vesk and the back one is banana.
    // Position flags have to follow the new order, as the tiles themselves were kept.
    EXPECT_TRUE(after.front()->isFirst());
    EXPECT_TRUE(after.front()->showsDivider());
    EXPECT_FALSE(after.back()->isFirst());
    EXPECT_FALSE(after.back()->showsDivider()) << "no divider after the last";

    // Typed key by key: by a replacement, in another case.
    type(view->searchField(), QStringLiteral("VOICE"));
    EXPECT_EQ(dict->searchQuery(), "VOICE");
    // "VOICE" is found in the replacement "VeskVoice", while shownWords() lists the entry by its
    // word, "vesk".
    EXPECT_EQ(shownWords(view), (std::vector<std::string>{"vesk"}));
    EXPECT_EQ(view->tiles()[0], after.front()) << "kept across keystrokes";
    EXPECT_TRUE(view->tiles()[0]->isFirst());
    EXPECT_FALSE(view->tiles()[0]->showsDivider()) << "a single tile: all corners rounded, no divider";
    EXPECT_TRUE(view->clearButton()->isVisibleTo(view));

    type(view->searchField(), QStringLiteral("zz"));
    EXPECT_TRUE(view->tiles().empty());
    EXPECT_EQ(emptyTexts(view), (std::vector<QString>{"No matching words", "Try a different search."}));
    // A search without a match offers no add button, unlike the view of a dictionary that has no
    // entries.
    EXPECT_EQ(view->emptyState()->actionButton(), nullptr);
    erase(view->searchField());
    // Tiles filtered out by the search are hidden and not destroyed, so the pointers saved earlier
    // are still good to compare.
    const std::vector<VocabularyTile*> back = view->tiles();
    EXPECT_TRUE(std::is_permutation(back.begin(), back.end(), after.begin())) << "the hidden tiles come back";

    // A new tab (a new dashboard) starts with the search it had.
    type(view->searchField(), QStringLiteral("zz"));
    // The query lives in the controller, which openDictionary() reuses. The new view has to fill
    // its field from there, or it would show a filtered list beside an empty search box.
    DictionaryView* again = openDictionary();
    EXPECT_EQ(again->searchField()->text(), "zz");
    click(again->clearButton());
    EXPECT_EQ(dict->searchQuery(), "");
    EXPECT_FALSE(again->clearButton()->isVisibleTo(again));
    EXPECT_EQ(shownWords(again).size(), 4u);
}

// Time runs on the test's scheduler, so the turning icon and the vanishing status can be checked
// at exact moments.
TEST_F(VocabularyTabsTest, TwoSyncPressesMakeOneSyncAndTheStatusComesAndGoes) {
    signIn("Sync");
    DictionaryView* view = openDictionary();
    EXPECT_EQ(view->syncStatusText(), "");
    // A row only the service has yet: the sync brings it.
    const std::string sql = "INSERT INTO public.dictionary (id, user_id, word) VALUES (gen_random_uuid(), '"
                            + uid.toStdString() + "', 'Remote')";
    (void)vesk::testing::BackendEnvironment::shared().cluster().query("vesk", sql);
    // Taken after the tab has loaded, so the requests of that first load are not counted below.
    const std::size_t mark = logMark();
    click(view->syncButton());
    EXPECT_TRUE(view->isSpinning());
    EXPECT_EQ(view->syncStatusText(), "Syncing...");
    scheduler.advance(250ms);
    // 250 ms at one turn a second is a quarter turn, 90 degrees. The 6 degrees of slack are about
    // 17 ms of turning, roughly one frame at 60 Hz.
    EXPECT_NEAR(view->syncAngle(), 90, 6) << "one turn a second";
    // Pressed while the first sync is still under way. The count of one GET below shows that this
    // press started no second request.
    click(view->syncButton());
    ASSERT_TRUE(waitFor([&] { return dict->syncStatus().status == Status::completed; }));
    // The controller's status changes first. Running the queued work lets the view catch up before
    // its text and icon are read.
    scheduler.runUntilIdle();
    EXPECT_EQ(view->syncStatusText(), "Synced");
    EXPECT_FALSE(view->isSpinning());
    EXPECT_EQ(view->syncAngle(), 0) << "back upright";
    EXPECT_EQ(shownWords(view), (std::vector<std::string>{"Remote"}));
    EXPECT_EQ(requests(mark, "GET /rest/v1/dictionary"), 1) << backend().log().substr(mark);
    scheduler.advance(CloudSyncStatus::resetDelay);
    EXPECT_EQ(view->syncStatusText(), "");

    // A failed sync shows nothing.
    backend().kill();
    click(view->syncButton());
    ASSERT_TRUE(waitFor([&] { return dict->syncStatus().status == Status::error; }));
    scheduler.runUntilIdle();
    EXPECT_EQ(view->syncStatusText(), "");
    EXPECT_FALSE(view->isSpinning());
    backend().restart();
}

// One snippet goes through adding, showing and editing. Two more then join it for the search, the
// order and the delete.
TEST_F(VocabularyTabsTest, SnippetsAreWrittenTriggerFirstAndShownLiterallyOnOneLine) {
    signIn("Snips");
    SnippetsView* view = openSnippets();
    EXPECT_EQ(emptyTexts(view).front(), "Make your first snippet");

    click(view->addButton());
    openedDialog();
    EXPECT_EQ(textOf(dialog(), "editorTitle"), "Add snippet");
    EXPECT_EQ(inDialog<CustomTextField>("expansionField")->height(), 180);
    typeInto(inDialog<CustomTextField>("triggerField"), QStringLiteral("sig"));
    typeInto(inDialog<CustomTextField>("expansionField"), QStringLiteral("<b>x</b>\nsecond line"));
    save();
    EXPECT_TRUE(dialogClosing());
    EXPECT_TRUE(snips->snippets().data->empty()) << "it closed without waiting for the save";
    ASSERT_TRUE(waitFor([&] {
        return cloud("snippets", uid, "trigger || '=' || expansion") == "sig=<b>x</b>\nsecond line";
    })) << cloud("snippets", uid, "trigger || '=' || expansion");
    dialogGone();
    ASSERT_EQ(view->tiles().size(), 1u);
    auto* tile = qobject_cast<SnippetTile*>(view->tiles()[0]);
    // The tile turns the line break into a single space and leaves the tags as plain characters.
    // The stored text keeps its break, as the editor shows next.
    EXPECT_EQ(tile->shownText(), "sig  →  <b>x</b> second line");

    // The editor shows it whole; the save keeps its id.
    pressOnTile(tile, tile->editButton());
    openedDialog();
    EXPECT_EQ(textOf(dialog(), "editorTitle"), "Edit snippet");
    EXPECT_EQ(inDialog<CustomTextField>("expansionField")->text(), "<b>x</b>\nsecond line");
    // Added to the end, the letter turns "sig" into "sign". A save that inserted a new row would
    // leave "sig" on the service beside it, and the comparison below would fail.
    typeInto(inDialog<CustomTextField>("triggerField"), QStringLiteral("n"));
    save();
    ASSERT_TRUE(waitFor([&] { return cloud("snippets", uid, "trigger") == "sign"; }));
    dialogGone();
    leave(tile);

    finish(snips->addOrUpdateSnippet(std::nullopt, "Addr", "1 Main Street", uid));
    finish(snips->addOrUpdateSnippet(std::nullopt, "bye", "Cheers", uid));
    settleMotion();
    // The word typed is in capitals and the stored text is "1 Main Street", so the match ignores
    // case. The trigger "Addr" does not contain it.
    type(view->searchField(), QStringLiteral("STREET"));
    EXPECT_EQ(shownWords(view), (std::vector<std::string>{"Addr"})) << "found by its expansion";
    erase(view->searchField());
    click(view->sortButton());
    ASSERT_EQ(view->sortMenu()->params().entries.size(), 3u) << "no starred order";
    // Of the three orders, index 2 is the alphabetical one, as the expected list shows.
    click(view->sortMenu()->entryWidget(2));
    EXPECT_EQ(shownWords(view), (std::vector<std::string>{"Addr", "bye", "sign"}));

    // In that order index 1 is "bye". The message below quotes it, so a delete aimed at the wrong
    // tile is noticed before it is confirmed.
    pressOnTile(view->tiles()[1], qobject_cast<SnippetTile*>(view->tiles()[1])->deleteButton());
    openedDialog();
    EXPECT_EQ(textOf(dialog(), "veskConfirmTitle"), "Delete Text Snippet?");
    EXPECT_EQ(textOf(dialog(), "veskConfirmMessage"), "Are you sure you want to delete the trigger \"bye\"?");
    click(inDialog("veskConfirmButton"));
    ASSERT_TRUE(waitFor([&] { return cloud("snippets", uid, "trigger") == "Addr,sign"; }));
}

// Brings both tabs into their main states and hands each one to expectRender() under its own name.
// Whatever a state opened is closed again before the next, so no menu, dialog or search reaches a
// later picture.
TEST_F(VocabularyTabsTest, Renders) {
    signIn("Renders");
    DictionaryView* dictionaryView = openDictionary();
    expectRender(QStringLiteral("dictionary_empty"));
    const struct {
        const char* word;
        const char* replacement;
        bool starred;
    } words[] = {{"Kubernetes", nullptr, true},
                 {"PostgreSQL", nullptr, false},
                 {"vesk voice", "VeskVoice", false},
                 {"Anthropic", nullptr, false}};
    for (const auto& w : words) {
        finish(dict->addOrUpdateEntry(std::nullopt, QString::fromLatin1(w.word),
                                      w.replacement ? std::optional<QString>(QString::fromLatin1(w.replacement))
                                                    : std::nullopt,
                                      w.replacement != nullptr, false, false, uid));
        // Kubernetes is the only entry at this moment, so front() is that word whatever order the
        // list has.
        if (w.starred) finish(dict->toggleStarred(uid, dict->entries().data->front()));
        // The gap gives each word its own creation time. Without it the order of the tiles, and
        // with it the picture, could vary.
        scheduler.advance(1s);
    }
    // Only this tile is under the pointer, so one picture shows a tile with its hover buttons
    // beside tiles without them.
    hover(dictionaryView->tiles()[1]);
    expectRender(QStringLiteral("dictionary"), true);
    leave(dictionaryView->tiles()[1]);
    click(dictionaryView->sortButton());
    expectRender(QStringLiteral("dictionary_sort_menu"));
    // An open menu would lie over the tab and could take the next click.
    key(dictionaryView->sortMenu(), Qt::Key_Escape);
    click(dictionaryView->addButton());
    openedDialog();
    click(inDialog("replacementToggle"));
    expectRender(QStringLiteral("dictionary_editor_new"));
    click(inDialog("editorCancel"));
    dialogGone();
    auto* replacement = qobject_cast<DictionaryTile*>(dictionaryView->tiles()[2]);
    // With the starred word on top and the rest newest first, the replacement is third. The check
    // stops the test if another tile stands there, as the picture would then show the wrong
    // editor.
    ASSERT_TRUE(replacement->entry().isReplacement);
    pressOnTile(replacement, replacement->editButton());
    openedDialog();
    expectRender(QStringLiteral("dictionary_editor_edit"));
    click(inDialog("editorCancel"));
    dialogGone();
    type(dictionaryView->searchField(), QStringLiteral("nothing"));
    expectRender(QStringLiteral("dictionary_no_match"));
    erase(dictionaryView->searchField());

    SnippetsView* snippetsView = openSnippets();
    expectRender(QStringLiteral("snippets_empty"));
    // The three snippets cover what one-line, literal display has to cope with: a line break, a
    // long sentence and a trigger that looks like markup.
    finish(snips->addOrUpdateSnippet(std::nullopt, "addr", "1 Main Street\nSpringfield", uid));
    finish(snips->addOrUpdateSnippet(
        std::nullopt, "sig",
        "Best wishes, and thank you again for taking the time to look through the proposal before Friday's meeting",
        uid));
    finish(snips->addOrUpdateSnippet(std::nullopt, "<b>x</b>", "kept as typed", uid));
    expectRender(QStringLiteral("snippets"), true);
    click(snippetsView->addButton());
    openedDialog();
    expectRender(QStringLiteral("snippets_editor_new"));
    click(inDialog("editorCancel"));
    dialogGone();
    // Added second of three, "sig" is in the middle whether the list runs from the newest or from
    // the oldest.
    auto* sig = qobject_cast<SnippetTile*>(snippetsView->tiles()[1]);
    pressOnTile(sig, sig->editButton());
    openedDialog();
    expectRender(QStringLiteral("snippets_editor_edit"));
    click(inDialog("editorCancel"));
    dialogGone();
    type(snippetsView->searchField(), QStringLiteral("nothing"));
    expectRender(QStringLiteral("snippets_no_match"));
    erase(snippetsView->searchField());
}
