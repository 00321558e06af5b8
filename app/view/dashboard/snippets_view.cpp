/*
 * Shows the user's snippets as one-line tiles and edits them through dialogs. The view hands its
 * base tab the texts and a source over the SnippetsController, then supplies keys, tiles and tile
 * contents from the controller's sorted and filtered list; an index is only valid against that
 * same list. A click on a tile's button travels as a signal to openEditor or confirmDelete, which
 * start the controller's asynchronous save or delete. The methods that use the controller test its
 * QPointer first, because it may be destroyed before the view or an open dialog.
 */
#include "app/view/dashboard/snippets_view.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/vocabulary_source.h"
#include "app/view_model/controllers/dashboard/snippets_controller.h"
#include "engine/async.h"
#include "engine/text_layout.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

using SnippetSource = ControllerSource<SnippetsController, SnippetModel>;

VocabularyTab::Texts snippetTexts() {
    VocabularyTab::Texts t;
    t.title = QStringLiteral("Text Snippets");
    t.description = QStringLiteral("Create short keyboard abbreviations or trigger phrases that expand into complete "
                                   "emails, replies, blocks of code, or templates.");
    t.addLabel = QStringLiteral("Add New");
    t.barTitle = QStringLiteral("Snippets");
    t.searchHint = QStringLiteral("Search snippets...");
    t.oncePrefix = QStringLiteral("snippets:");
    // The orders come from the controller's own constants, so the options offered here and the
    // orders it sorts by share one definition.
    t.sortOptions = {SnippetsController::newestFirst, SnippetsController::oldestFirst,
                     SnippetsController::alphabetical};
    t.emptySearch.icon = QStringLiteral("icons/magnifyingglass.svg");
    t.emptySearch.title = QStringLiteral("No matching snippets");
    t.emptySearch.message = QStringLiteral("Try a different search.");
    t.empty.icon = QStringLiteral("icons/bolt.svg");
    t.empty.title = QStringLiteral("Make your first snippet");
    t.empty.message = QStringLiteral("Say a short cue and Vesk types the whole thing: an address, a sign-off, a link.");
    t.empty.actionLabel = QStringLiteral("Add Snippet");
    return t;
}

// An expansion's line breaks as spaces, for a one-line tile.
QString oneLine(const QString& text) {
    // The pair is replaced first so that it yields one space: "a\r\nb" becomes "a b", while the
    // loop alone would leave two spaces.
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : out)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

// The tile's line: three runs of one font, the whole cut with one ellipsis.
class SnippetLine final : public QWidget {
public:
    SnippetLine() {
        // Ignoring the width hint keeps a long expansion from widening the row; the line takes the
        // width it is given and paintEvent cuts the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleRole(this, QAccessible::StaticText);
    }
    // Both parts are expected without line breaks, as setSnippet() passes them through oneLine():
    // they are painted on a single line.
    void set(QString trigger, QString expansion) {
        _trigger = std::move(trigger);
        _expansion = std::move(expansion);
        // Read whole, however much of it the row shows.
        setAccessibleName(whole());
        update();
    }
    [[nodiscard]] QString whole() const { return _trigger + QString::fromUtf8(SnippetTile::kArrow) + _expansion; }

protected:
    void paintEvent(QPaintEvent*) override {
        const engine::TextStyle base = interStyle(15, 400, Qt::black);
        // The whole line is cut first and then split at the uncut lengths, so there is at most one
        // ellipsis, in the colour of the run it falls in. With the trigger "brb" (3) and the arrow
        // (5), "brb  →  be r…" splits into "brb", the arrow and "be r…". If the cut falls inside
        // the trigger, left() returns all that is shown and both mid() calls start past the end
        // and give empty runs.
        const QString shown = engine::TextLayout::elide(whole(), base, width());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString arrow = QString::fromUtf8(SnippetTile::kArrow);
        const struct {
            QString text;
            QColor color;
        } runs[] = {{shown.left(_trigger.size()), Qt::black},
                    {shown.mid(_trigger.size(), arrow.size()), tabLook().grey},
                    {shown.mid(_trigger.size() + arrow.size()), tabLook().ink}};
        double x = 0;
        for (const auto& run : runs) {
            if (run.text.isEmpty()) continue;
            const engine::TextStyle style = withColor(base, run.color);
            // The rectangle is a pixel wider than the measured run, so rounding does not make the
            // run too wide for its own box. The next run still starts at x + w, which leaves no
            // gap.
            const double w = engine::TextLayout::measure(run.text, style).width();
            engine::TextLayout::paint(p, QRectF(x, 0, w + 1, height()), run.text, style,
                                      Qt::AlignLeft | Qt::AlignVCenter, 1);
            x += w;
        }
    }

private:
    QString _trigger, _expansion;
};

// The dialog's column: the title, the trigger, the expansion in a 180 px box, then the buttons.
QWidget* snippetEditor(QWidget* dialog, const std::optional<SnippetModel>& snippet,
                       std::function<void(const QString& trigger, const QString& expansion)> save) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("snippetEditor"));
    box->setFixedWidth(520);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(0);
    // An empty optional means a new snippet: it picks the titles and button label for adding and
    // leaves both fields blank.
    column->addLayout(editorTitleRow(dialog, snippet ? QStringLiteral("Edit snippet") : QStringLiteral("Add snippet"),
                                     snippet.has_value()));
    column->addSpacing(20);
    CustomTextField* trigger = editorField(QStringLiteral("Snippet"), snippet ? snippet->trigger : QString(), true);
    trigger->setObjectName(QStringLiteral("triggerField"));
    column->addWidget(trigger);
    column->addSpacing(16);
    CustomTextField* expansion =
        editorField(QStringLiteral("Expansion"), snippet ? snippet->expansion : QString(), false, 0);
    expansion->setObjectName(QStringLiteral("expansionField"));
    expansion->setFixedHeight(180);
    column->addWidget(expansion);
    column->addSpacing(28);
    column->addLayout(editorButtons(dialog, snippet ? QStringLiteral("Save changes") : QStringLiteral("Add snippet"),
                                    [dialog, trigger, expansion, save] {
                                        // Text of blanks alone counts as empty. With either field
                                        // empty the click does nothing and the dialog stays open;
                                        // otherwise the trimmed copies are handed over before the
                                        // dialog closes.
                                        const QString t = trigger->text().trimmed();
                                        const QString e = expansion->text().trimmed();
                                        if (t.isEmpty() || e.isEmpty()) return;
                                        save(t, e);
                                        closeVeskDialog(dialog);
                                    }));
    return editorDialog(box);
}

} // namespace

// --- SnippetTile

SnippetTile::SnippetTile(QWidget* parent) : VocabularyTile(parent) {
    _line = new SnippetLine;
    _line->setObjectName(QStringLiteral("tileLine"));
    // The line has the stretch, so it takes all the width the actions leave. While the actions are
    // hidden the layout gives them no room, and more of the expansion shows.
    row()->addWidget(_line, 1);
    _actions = new QWidget;
    auto* actions = new QHBoxLayout(_actions);
    // The left margin equals the spacing between the buttons, so the gap before the pencil matches
    // the one before the trash. As it belongs to the actions, it goes away when they are hidden.
    actions->setContentsMargins(18, 0, 0, 0);
    actions->setSpacing(18);
    _edit = new FlatIconButton(QStringLiteral("icons/pencil.svg"), 18, Qt::black, QStringLiteral("Edit"));
    _delete = new FlatIconButton(QStringLiteral("icons/trash.svg"), 18, Qt::black, QStringLiteral("Delete"));
    actions->addWidget(_edit);
    actions->addWidget(_delete);
    row()->addWidget(_actions, 0, Qt::AlignVCenter);
    connect(_edit, &QAbstractButton::clicked, this, &SnippetTile::editRequested);
    connect(_delete, &QAbstractButton::clicked, this, &SnippetTile::deleteRequested);
    // Sets the buttons' first state, which otherwise would wait for the pointer to enter or leave.
    hoverChanged();
}

// The model is kept as it came, line breaks included, because the editor opens with snippet();
// only the painted line gets the flattened text.
bool SnippetTile::setSnippet(const SnippetModel& snippet) {
    if (snippet == _snippet && !shownText().isEmpty()) return false;
    _snippet = snippet;
    static_cast<SnippetLine*>(_line)->set(oneLine(snippet.trigger), oneLine(snippet.expansion));
    setAccessibleName(shownText()); // the list item is read by its snippet
    return true;
}

// _line is declared as a plain QWidget because SnippetLine is local to this source file. The
// constructor makes nothing else for it, which is what the cast relies on.
QString SnippetTile::shownText() const { return static_cast<SnippetLine*>(_line)->whole(); }

void SnippetTile::hoverChanged() { _actions->setVisible(isHovered()); }

// --- SnippetsView

SnippetsView::SnippetsView(SnippetsController* controller, SessionController* session, QWidget* parent)
    : VocabularyTab(snippetTexts(), session, controller,
                    std::make_unique<SnippetSource>(controller, &SnippetsController::snippets,
                                                    &SnippetsController::loadSnippets, &SnippetModel::trigger),
                    parent),
      _controller(controller) {
    setObjectName(QStringLiteral("snippetsView"));
    // Called here because virtual calls made while the base is being constructed would not reach
    // this class's overrides, and those read _controller, which is set only after the base.
    refresh();
}

std::vector<QString> SnippetsView::currentKeys() {
    if (!_controller) return {};
    // The cast holds because the constructor gave the base a SnippetSource. The keys follow the
    // order of the list that fillTile() indexes.
    return static_cast<const SnippetSource&>(source()).keysOf(_controller->sortedAndFilteredSnippets());
}

VocabularyTile* SnippetsView::makeTile() {
    auto* made = new SnippetTile;
    // The lambdas read made->snippet() at the click, not at connection time, so a tile that has
    // been filled again acts on the snippet it shows now.
    connect(made, &SnippetTile::editRequested, this, [this, made] { openEditor(made->snippet()); });
    connect(made, &SnippetTile::deleteRequested, this, [this, made] { confirmDelete(made->snippet()); });
    return made;
}

bool SnippetsView::fillTile(VocabularyTile* tile, int index) {
    // The controller's list is the one the keys were taken from: each change refreshes them.
    if (!_controller) return false;
    const std::vector<SnippetModel>& snippets = _controller->sortedAndFilteredSnippets();
    // A negative index turns into a huge size_t and fails the same test as one past the end: with
    // three snippets, both -1 and 3 return false. False also means that the tile already showed
    // this snippet. The tile must be one from makeTile().
    return size_t(index) < snippets.size() && static_cast<SnippetTile*>(tile)->setSnippet(snippets[size_t(index)]);
}

void SnippetsView::openEditor(std::optional<SnippetModel> snippet) {
    // The dialog's callbacks hold copies and a QPointer instead of the view. The user id is read
    // when the editor opens, so the save goes to that user even if the session changes meanwhile.
    const QPointer<SnippetsController> controller = _controller;
    const QString uid = userId();
    showDialog(
        this,
        [snippet, controller, uid](QWidget* dialog) {
            return snippetEditor(
                dialog, snippet, [snippet, controller, uid](const QString& trigger, const QString& expansion) {
                    if (!controller) return;
                    // The controller takes the trigger before the expansion. The dialog closes at
                    // once; the controller shows the save when it lands.
                    engine::fireAndForget(
                        controller->addOrUpdateSnippet(snippet ? snippet->id : std::nullopt, trigger, expansion, uid),
                        "SnippetsView.addOrUpdateSnippet");
                });
        },
        "SnippetsView.editor");
}

void SnippetsView::confirmDelete(const SnippetModel& snippet) {
    // Copied because the reference may point into a tile, which can be filled with another snippet
    // while the question is open.
    const std::optional<QString> id = snippet.id;
    confirmThen(
        this, QStringLiteral("Delete Text Snippet?"),
        QStringLiteral("Are you sure you want to delete the trigger \"") + snippet.trigger + QStringLiteral("\"?"),
        [this, id]() -> QCoro::Task<void> {
            // Runs after the confirmation, when the controller may be gone; a snippet without an
            // id has nothing to delete by.
            if (!_controller || !id) co_return;
            auto deleting = _controller->deleteSnippet(userId(), *id);
            co_await deleting;
        },
        "SnippetsView.deleteSnippet");
}

} // namespace vesk
