/*
 * Builds the tab that lists a user's vocabulary entries, the tile that draws one entry and the
 * dialog that adds or edits one. The tab gives its texts and a source over the controller to
 * VocabularyTab, then supplies keys, new tiles and tile contents from the controller's sorted and
 * filtered list. A tile keeps a copy of its entry and only emits signals; the tab turns them into
 * a controller call, the editor or a confirmation. The editor hands its trimmed result to a
 * callback and closes without waiting for the save. The controller is held through a QPointer,
 * which is tested before use once the tab exists.
 */
#include "app/view/dashboard/dictionary_view.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/vocabulary_source.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "engine/async.h"
#include "engine/colors.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

using WordSource = ControllerSource<DictionaryController, DictionaryModel>;

VocabularyTab::Texts dictionaryTexts() {
    VocabularyTab::Texts t;
    t.title = QStringLiteral("Custom Dictionary");
    t.description =
        QStringLiteral("Add custom vocabulary, specialized jargon, acronyms, or proper names to ensure Vesk "
                       "accurately recognizes them during dictation.");
    t.addLabel = QStringLiteral("Add Word");
    t.barTitle = QStringLiteral("Vocabulary");
    t.searchHint = QStringLiteral("Search your vocabulary...");
    t.oncePrefix = QStringLiteral("dictionary:");
    t.sortOptions = {DictionaryController::starredFirst, DictionaryController::newestFirst,
                     DictionaryController::oldestFirst, DictionaryController::alphabetical};
    // The state for a search without matches gets no action label, while the one for an empty
    // vocabulary repeats addLabel.
    t.emptySearch.icon = QStringLiteral("icons/magnifyingglass.svg");
    t.emptySearch.title = QStringLiteral("No matching words");
    t.emptySearch.message = QStringLiteral("Try a different search.");
    t.empty.icon = QStringLiteral("icons/book.svg");
    t.empty.title = QStringLiteral("Teach Vesk your words");
    t.empty.message = QStringLiteral("Names, jargon and acronyms you add here come out spelled right.");
    t.empty.actionLabel = QStringLiteral("Add Word");
    return t;
}

constexpr double kGap = 18; // between the tile's action icons

// The dialog's column: a title (and a close icon for an existing entry), the kind toggle for a
// new entry, the fields, then Cancel and the save button. Rebuilt in place when the kind changes.
class DictionaryEditor final : public QWidget {
public:
    using Save =
        std::function<void(const QString& word, const std::optional<QString>& replacement, bool isReplacement)>;

    // An entry seeds the texts and the kind; without one the editor starts as an empty plain word.
    // The members have to be set before buildFields runs, which takes its kind and texts from
    // them.
    DictionaryEditor(QWidget* dialog, std::optional<DictionaryModel> entry, Save save)
        : _dialog(dialog), _entry(std::move(entry)), _save(std::move(save)) {
        setObjectName(QStringLiteral("dictionaryEditor"));
        setFixedWidth(520);
        if (_entry) {
            _word = _entry->word;
            // A missing replacement becomes an empty text here; trySave turns the plain kind back
            // into nullopt.
            _replacement = _entry->replacement.value_or(QString());
            _isReplacement = _entry->isReplacement;
        }
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(28, 24, 28, 24);
        column->setSpacing(0);

        const QString title = !_entry                 ? QStringLiteral("Add to vocabulary")
                              : _entry->isReplacement ? QStringLiteral("Edit replacement")
                                                      : QStringLiteral("Edit word");
        column->addLayout(editorTitleRow(_dialog, title, _entry.has_value()));
        column->addSpacing(20);

        // Only a new entry can choose its kind: an existing one gets no toggle and keeps the kind
        // it was saved with.
        if (!_entry) {
            auto* kindRow = new QHBoxLayout;
            kindRow->setSpacing(6);
            kindRow->addWidget(
                new VeskText(QStringLiteral("Correct a misspelling"), interStyle(15, 500, tabLook().ink)));
            kindRow->addWidget(new VeskIcon(QStringLiteral("icons/info.circle.fill.svg"), 15,
                                            engine::colors::withOpacity(tabLook().grey, 0.8)));
            kindRow->addStretch(1);
            _toggle = new GlassToggle(_isReplacement);
            _toggle->setObjectName(QStringLiteral("replacementToggle"));
            _toggle->setAccessibleName(QStringLiteral("Correct a misspelling"));
            QObject::connect(_toggle, &GlassToggle::changeRequested, this, [this](bool on) { setReplacement(on); });
            kindRow->addWidget(_toggle);
            column->addLayout(kindRow);
            column->addSpacing(16);
        }

        // This holder stays in its place in the column while buildFields swaps what is inside, so
        // the title and the buttons are never rebuilt.
        _fields = new QWidget;
        _fieldRow = new QHBoxLayout(_fields);
        _fieldRow->setContentsMargins(0, 0, 0, 0);
        _fieldRow->setSpacing(12);
        column->addWidget(_fields);
        buildFields();
        column->addSpacing(28);

        column->addLayout(editorButtons(_dialog, _entry ? QStringLiteral("Save changes") : QStringLiteral("Add word"),
                                        [this] { trySave(); }));
    }

private:
    // Reached only through the toggle's own signal, so _toggle is not null here. The flag must
    // change before buildFields, which picks the fields by it.
    void setReplacement(bool on) {
        if (on == _isReplacement) return;
        _isReplacement = on;
        _toggle->setValue(on);
        buildFields();
    }

    // Saves what was typed, deletes the old fields and makes those of the current kind. Type "teh"
    // and "the" as a replacement, switch the toggle off and on, and both come back: _replacement
    // keeps "the" while its field is gone. On the first call the three pointers are null, so
    // nothing is read and the deletes do nothing.
    void buildFields() {
        if (_wordField) _word = _wordField->text();
        if (_replacementField) _replacement = _replacementField->text();
        delete _wordField;
        delete _replacementField;
        delete _arrow;
        // The plain kind sets only _wordField again. Left dangling, the other two would be read or
        // deleted a second time on the next call.
        _wordField = _replacementField = nullptr;
        _arrow = nullptr;
        if (_isReplacement) {
            _wordField = editorField(QStringLiteral("Misspelling"), _word, true);
            _arrow = new VeskIcon(QStringLiteral("icons/arrow.right.svg"), 16, Qt::black);
            _replacementField = editorField(QStringLiteral("Correct spelling"), _replacement, false);
            _replacementField->setObjectName(QStringLiteral("replacementField"));
            _fieldRow->addWidget(_wordField, 1);
            _fieldRow->addWidget(_arrow, 0, Qt::AlignVCenter);
            _fieldRow->addWidget(_replacementField, 1);
        } else {
            // Editing, the field holds a word already: its label says so.
            _wordField = editorField(_entry ? QStringLiteral("Word") : QStringLiteral("Add a new word"), _word, true);
            _fieldRow->addWidget(_wordField, 1);
        }
        _wordField->setObjectName(QStringLiteral("wordField"));
        // Widgets added under a shown parent would show only on the next turn of the event loop.
        for (QWidget* w : {static_cast<QWidget*>(_wordField), static_cast<QWidget*>(_arrow),
                           static_cast<QWidget*>(_replacementField)})
            if (w && _fields->isVisible()) w->show();
        // In the constructor nothing is visible yet and the focus is left alone. On a rebuild the
        // field that had the focus may just have been deleted, so the new word field takes it.
        if (_fields->isVisible()) _wordField->editor()->setFocus();
    }

    // Input that is blank after trimming is refused without a message and the dialog stays open; a
    // replacement needs both texts.
    void trySave() {
        const QString word = _wordField->text().trimmed();
        const QString replacement = _replacementField ? _replacementField->text().trimmed() : QString();
        if (word.isEmpty() || (_isReplacement && replacement.isEmpty())) return;
        // A plain word passes nullopt, not an empty text, even if a correction was typed before
        // the toggle went off.
        _save(word, _isReplacement ? std::optional<QString>(replacement) : std::nullopt, _isReplacement);
        closeVeskDialog(_dialog);
    }

    QWidget* _dialog;
    std::optional<DictionaryModel> _entry;
    Save _save;
    // These carry the texts from one set of fields to the next; trySave reads the fields
    // themselves, so these may lag behind the typing.
    QString _word, _replacement;
    bool _isReplacement = false;
    // Null while an existing entry is edited.
    GlassToggle* _toggle = nullptr;
    QWidget* _fields = nullptr;
    QHBoxLayout* _fieldRow = nullptr;
    CustomTextField* _wordField = nullptr;
    // Null for a plain word, as is _arrow; test it before use.
    CustomTextField* _replacementField = nullptr;
    VeskIcon* _arrow = nullptr;
};

} // namespace

// --- DictionaryTile

DictionaryTile::DictionaryTile(QWidget* parent) : VocabularyTile(parent) {
    const engine::TextStyle text = interStyle(15, 400, Qt::black);
    _word = new VeskText(QString(), text);
    _word->setObjectName(QStringLiteral("tileWord"));
    row()->addWidget(_word, 0);
    row()->addSpacing(8);
    _arrow = new VeskIcon(QStringLiteral("icons/arrow.right.svg"), 14, tabLook().grey);
    row()->addWidget(_arrow, 0, Qt::AlignVCenter);
    row()->addSpacing(8);
    _replacement = new VeskText(QString(), withColor(text, tabLook().grey));
    _replacement->setObjectName(QStringLiteral("tileReplacement"));
    row()->addWidget(_replacement, 0);
    row()->addStretch(1);

    _star = new FlatIconButton(QStringLiteral("icons/star.svg"), 20, tabLook().grey, QStringLiteral("Star"));
    row()->addWidget(_star, 0, Qt::AlignVCenter);
    connect(_star, &QAbstractButton::clicked, this, &DictionaryTile::starRequested);
    // Both buttons sit in one holder, so a single setVisible hides them together with the gap on
    // their left.
    _actions = new QWidget;
    auto* actions = new QHBoxLayout(_actions);
    actions->setContentsMargins(int(kGap), 0, 0, 0);
    actions->setSpacing(int(kGap));
    _edit = new FlatIconButton(QStringLiteral("icons/pencil.svg"), 18, Qt::black, QStringLiteral("Edit"));
    _delete = new FlatIconButton(QStringLiteral("icons/trash.svg"), 18, Qt::black, QStringLiteral("Delete"));
    actions->addWidget(_edit);
    actions->addWidget(_delete);
    row()->addWidget(_actions, 0, Qt::AlignVCenter);
    connect(_edit, &QAbstractButton::clicked, this, &DictionaryTile::editRequested);
    connect(_delete, &QAbstractButton::clicked, this, &DictionaryTile::deleteRequested);
    // Takes the place of _actions while the pointer is elsewhere, so the star keeps an 18 px
    // distance from the row's end.
    _rest = new QWidget;
    _rest->setFixedSize(int(kGap), 1);
    row()->addWidget(_rest);
    // Sets the first visibility from an empty entry. It must come after _star, _actions and _rest
    // are made, since it uses all three.
    hoverChanged();
}

// An equal entry is skipped, except while the word label is still empty: a new tile's stored entry
// is a default one, and an equal first entry must not pass for a repeat.
bool DictionaryTile::setEntry(const DictionaryModel& entry) {
    if (entry == _entry && !_word->text().isEmpty()) return false;
    _entry = entry;
    _word->setText(entry.word);
    // Both the flag and a value are needed; an entry marked as a replacement but without one is
    // shown as a plain word.
    const bool replaces = entry.isReplacement && entry.replacement.has_value();
    _arrow->setVisible(replaces);
    _replacement->setVisible(replaces);
    _replacement->setText(entry.replacement.value_or(QString()));
    _star->setIcon(entry.isStarred ? QStringLiteral("icons/star.fill.svg") : QStringLiteral("icons/star.svg"),
                   entry.isStarred ? QColor::fromRgba(0xFFE28B00) : tabLook().grey);
    _star->setAccessibleName(entry.isStarred ? QStringLiteral("Unstar") : QStringLiteral("Star"));
    // The star's visibility depends on the entry stored above, not on the pointer alone.
    hoverChanged();
    return true;
}

// isVisibleTo asks whether the label would show if the tile did, so the answer is right for a tile
// not on screen too: "teh → the" for a replacement, "teh" for a plain word.
QString DictionaryTile::shownText() const {
    return _replacement->isVisibleTo(this) ? _word->text() + QStringLiteral(" → ") + _replacement->text()
                                           : _word->text();
}

void DictionaryTile::hoverChanged() {
    // _actions and _rest are opposites, so one of the two closes the row at any time.
    _star->setVisible(_entry.isStarred || isHovered());
    _actions->setVisible(isHovered());
    _rest->setVisible(!isHovered());
}

// --- DictionaryView

DictionaryView::DictionaryView(DictionaryController* controller, SessionController* session, QWidget* parent)
    : VocabularyTab(dictionaryTexts(), session, controller,
                    std::make_unique<WordSource>(controller, &DictionaryController::entries,
                                                 &DictionaryController::loadEntries, &DictionaryModel::word),
                    parent),
      _controller(controller) {
    // Virtual calls made while the base was being constructed could not reach this class's
    // overrides, and _controller was not set then. From here on both are ready for a refresh.
    setObjectName(QStringLiteral("dictionaryView"));
    refresh();
}

// Without a controller there are no keys. The cast relies on the constructor having given the base
// a WordSource; another source type there has to change this line too.
std::vector<QString> DictionaryView::currentKeys() {
    if (!_controller) return {};
    return static_cast<const WordSource&>(source()).keysOf(_controller->sortedAndFilteredEntries());
}

// The handlers capture the tile and ask for its entry when the signal comes, because fillTile can
// give the same tile another entry later. A captured entry would go stale.
VocabularyTile* DictionaryView::makeTile() {
    auto* made = new DictionaryTile;
    connect(made, &DictionaryTile::editRequested, this, [this, made] { openEditor(made->entry()); });
    connect(made, &DictionaryTile::deleteRequested, this, [this, made] { confirmDelete(made->entry()); });
    connect(made, &DictionaryTile::starRequested, this, [this, made] {
        // Nothing is awaited and the tile is not touched: its star changes when setEntry next
        // brings an entry with the other state.
        if (_controller)
            engine::fireAndForget(_controller->toggleStarred(userId(), made->entry()), "DictionaryView.toggleStarred");
    });
    return made;
}

bool DictionaryView::fillTile(VocabularyTile* tile, int index) {
    // The controller's list is the one the keys were taken from: each change refreshes them.
    if (!_controller) return false;
    const std::vector<DictionaryModel>& entries = _controller->sortedAndFilteredEntries();
    // False for an index past the end, for a negative one (as size_t it becomes huge) and for an
    // entry the tile already shows. The cast holds because makeTile makes nothing but
    // DictionaryTile.
    return size_t(index) < entries.size() && static_cast<DictionaryTile*>(tile)->setEntry(entries[size_t(index)]);
}

// The lambdas copy the entry, the user id and a guarded controller pointer rather than this, so a
// save does not touch the view. It goes to the user who was current when the editor opened.
void DictionaryView::openEditor(std::optional<DictionaryModel> entry) {
    const QPointer<DictionaryController> controller = _controller;
    const QString uid = userId();
    showDialog(
        this,
        [entry, controller, uid](QWidget* dialog) {
            // What the editor does not show, the id, the star and the shared flag, is carried over
            // from the old entry; leaving one out would reset it on every edit. A new entry has no
            // id and both flags false.
            auto save = [entry, controller, uid](const QString& word, const std::optional<QString>& replacement,
                                                 bool isReplacement) {
                if (!controller) return;
                // The dialog closes at once; the controller shows the save when it lands.
                engine::fireAndForget(
                    controller->addOrUpdateEntry(entry ? entry->docId : std::nullopt, word, replacement, isReplacement,
                                                 entry && entry->isStarred, entry && entry->isShared, uid),
                    "DictionaryView.addOrUpdateEntry");
            };
            return editorDialog(new DictionaryEditor(dialog, entry, save));
        },
        "DictionaryView.editor");
}

void DictionaryView::confirmDelete(const DictionaryModel& entry) {
    // Copied because the reference may point into a tile, whose entry can be replaced while the
    // question is still open.
    const std::optional<QString> id = entry.docId;
    confirmThen(
        this, QStringLiteral("Delete Custom Word?"),
        QStringLiteral("Are you sure you want to remove \"") + entry.word
            + QStringLiteral("\" from your custom dictionary?"),
        [this, id]() -> QCoro::Task<void> {
            // An entry without an id cannot be addressed for deletion, so confirming does nothing.
            // The user id is read only now, after the answer, unlike in openEditor.
            if (!_controller || !id) co_return;
            auto deleting = _controller->deleteEntry(userId(), *id);
            co_await deleting;
        },
        "DictionaryView.deleteEntry");
}

} // namespace vesk
