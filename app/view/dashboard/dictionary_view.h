#pragma once

#include "app/models/dictionary_model.h"
#include "app/view/dashboard/vocabulary_tab.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"

#include <optional>

namespace vesk {

class FlatIconButton;

// One vocabulary entry: the word, and for a replacement an arrow and its replacement in grey; a
// starred entry's star always shows, an unstarred one's only under the pointer, and so do edit
// and delete.
class DictionaryTile : public VocabularyTile {
    Q_OBJECT
public:
    explicit DictionaryTile(QWidget* parent = nullptr);

    // True when its look changed.
    bool setEntry(const DictionaryModel& entry);
    [[nodiscard]] const DictionaryModel& entry() const { return _entry; }
    [[nodiscard]] FlatIconButton* starButton() const { return _star; }
    [[nodiscard]] FlatIconButton* editButton() const { return _edit; }
    [[nodiscard]] FlatIconButton* deleteButton() const { return _delete; }
    [[nodiscard]] QString shownText() const;

signals:
    void editRequested();
    void deleteRequested();
    void starRequested();

protected:
    void hoverChanged() override;

private:
    DictionaryModel _entry;
    VeskText* _word;
    VeskIcon* _arrow;
    VeskText* _replacement;
    FlatIconButton* _star;
    QWidget* _actions;
    QWidget* _rest;
    FlatIconButton* _edit;
    FlatIconButton* _delete;
};

// The dashboard's dictionary tab: the user's vocabulary, searched, sorted, starred, edited,
// deleted and synced through the DictionaryController.
class DictionaryView : public VocabularyTab {
    Q_OBJECT
public:
    DictionaryView(DictionaryController* controller, SessionController* session, QWidget* parent = nullptr);

    // The editor for an entry, or a new one.
    void openEditor(std::optional<DictionaryModel> entry);
    void confirmDelete(const DictionaryModel& entry);

protected:
    std::vector<QString> currentKeys() override;
    VocabularyTile* makeTile() override;
    bool fillTile(VocabularyTile* tile, int index) override;
    void openNewEditor() override { openEditor(std::nullopt); }

private:
    QPointer<DictionaryController> _controller;
};

} // namespace vesk
