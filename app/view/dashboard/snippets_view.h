#pragma once

#include "app/models/snippet_model.h"
#include "app/view/dashboard/vocabulary_tab.h"
#include "app/view_model/controllers/dashboard/snippets_controller.h"

#include <optional>

namespace vesk {

class FlatIconButton;

// One snippet on one line: the trigger, a grey arrow and the expansion (its line breaks shown as
// spaces), cut with an ellipsis; edit and delete only under the pointer.
class SnippetTile : public VocabularyTile {
    Q_OBJECT
public:
    static constexpr const char* kArrow = "  →  ";

    explicit SnippetTile(QWidget* parent = nullptr);

    // True when its look changed.
    bool setSnippet(const SnippetModel& snippet);
    [[nodiscard]] const SnippetModel& snippet() const { return _snippet; }
    // The whole line before it is cut.
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] FlatIconButton* editButton() const { return _edit; }
    [[nodiscard]] FlatIconButton* deleteButton() const { return _delete; }

signals:
    void editRequested();
    void deleteRequested();

protected:
    void hoverChanged() override;

private:
    SnippetModel _snippet;
    QWidget* _line;
    QWidget* _actions;
    FlatIconButton* _edit;
    FlatIconButton* _delete;
};

// The dashboard's snippets tab: the user's text snippets, searched, sorted, edited, deleted and
// synced through the SnippetsController.
class SnippetsView : public VocabularyTab {
    Q_OBJECT
public:
    SnippetsView(SnippetsController* controller, SessionController* session, QWidget* parent = nullptr);

    void openEditor(std::optional<SnippetModel> snippet);
    void confirmDelete(const SnippetModel& snippet);

protected:
    std::vector<QString> currentKeys() override;
    VocabularyTile* makeTile() override;
    bool fillTile(VocabularyTile* tile, int index) override;
    void openNewEditor() override { openEditor(std::nullopt); }

private:
    QPointer<SnippetsController> _controller;
};

} // namespace vesk
