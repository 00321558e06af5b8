#pragma once

#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/models/api_response.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/ticker.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class FlatIconButton;
class GlassButton;
class GlassPanel;
class PinnedScrollColumn;
class VeskIcon;
class VeskText;
class VocabularySource;
namespace engine {
class ChangeNotifier;
}

// One row of a vocabulary list: 52 px, white or light grey under the pointer, its outer corners
// rounded 13 px when it is the first or the last row, a hairline below unless it is the last.
// The row takes the pointer's hover and shows a hand cursor, and does nothing when clicked.
class VocabularyTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;
    static constexpr double kRadius = 13;

    explicit VocabularyTile(QWidget* parent = nullptr);

    // True when the row's look changed.
    bool setPlace(bool first, bool last);
    [[nodiscard]] bool isFirst() const { return _first; }
    [[nodiscard]] bool showsDivider() const { return !_last; }
    // Under the pointer, or holding the keyboard focus: the keyboard reaches what the pointer shows.
    [[nodiscard]] bool isHovered() const { return _hovered || _focusInside; }
    // Its fixed height, also to the entrance that wraps it.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The row's content left and right of the flexible space.
    [[nodiscard]] QHBoxLayout* row() const { return _row; }
    virtual void hoverChanged() {}
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setFocusInside(bool inside);

    QHBoxLayout* _row;
    bool _first = false;
    bool _last = false;
    bool _hovered = false;
    bool _focusInside = false;
};

// The frame the dictionary and snippet tabs share, one scrolling column: a header with an add
// button, the action bar (title, search field, sort menu, sync status and button) and the content
// (a loading skeleton, the tiles on one glass panel, or an empty view). The controller's list
// drives it; only the tiles in view have widgets, kept by their key and reused when the list
// changes (a search, a new order, a changed item).
class VocabularyTab : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title, description, addLabel, barTitle, searchHint;
        QString oncePrefix; // a tile's entrance plays once under this and its key
        std::vector<QString> sortOptions;
        VeskEmptyState::Params emptySearch, empty; // the tab gives the action
    };
    ~VocabularyTab() override;

    [[nodiscard]] QLineEdit* searchField() const { return _search; }
    [[nodiscard]] QAbstractButton* clearButton() const;
    [[nodiscard]] QAbstractButton* sortButton() const { return _sort; }
    [[nodiscard]] QAbstractButton* syncButton() const { return _sync; }
    [[nodiscard]] GlassButton* addButton() const { return _add; }
    [[nodiscard]] bool isSortMenuOpen() const { return _sortMenu != nullptr; }
    [[nodiscard]] VeskPopupMenu* sortMenu() const { return _sortMenu; }
    // The sync icon's turn, degrees.
    [[nodiscard]] double syncAngle() const;
    [[nodiscard]] bool isSpinning() const { return _spin.isActive(); }
    // "Synced", "Syncing..." or empty.
    [[nodiscard]] QString syncStatusText() const;
    // The tiles that have widgets (those in view and a margin beyond), in list order.
    [[nodiscard]] std::vector<VocabularyTile*> tiles() const;
    [[nodiscard]] PinnedScrollColumn* column() const { return _column; }
    [[nodiscard]] VeskSkeletonList* skeleton() const { return _skeleton; }
    [[nodiscard]] VeskEmptyState* emptyState() const { return _emptyView; }
    [[nodiscard]] GlassPanel* listPanel() const { return _panel; }

protected:
    VocabularyTab(Texts texts, SessionController* session, engine::ChangeNotifier* controller,
                  std::unique_ptr<VocabularySource> source, QWidget* parent);

    // The keys of the controller's list in order, taken now; fillTile reads the same list by index.
    virtual std::vector<QString> currentKeys() = 0;
    [[nodiscard]] virtual VocabularyTile* makeTile() = 0;
    // True when the tile's look changed.
    virtual bool fillTile(VocabularyTile* tile, int index) = 0;
    virtual void openNewEditor() = 0;

    [[nodiscard]] QString userId() const;
    [[nodiscard]] SessionController* session() const { return _session; }
    [[nodiscard]] const VocabularySource& source() const { return *_source; }
    // Brings everything in line with the controller.
    void refresh();

private:
    class Rows;

    QWidget* buildHeader();
    QWidget* buildActionBar();
    void mount();
    void openSortMenu();
    void startSync();
    void stopSpin();
    void showContent(QWidget* content);
    QCoro::Task<void> runSync(QString userId);

    Texts _texts;
    QPointer<SessionController> _session;
    std::unique_ptr<VocabularySource> _source;
    GlassButton* _add = nullptr;
    QLineEdit* _search = nullptr;
    FlatIconButton* _clear = nullptr;
    QAbstractButton* _sort = nullptr;
    QAbstractButton* _sync = nullptr;
    QWidget* _syncStatus = nullptr;
    VeskText* _syncText = nullptr;
    VeskIcon* _syncCheck = nullptr;
    QPointer<VeskPopupMenu> _sortMenu;
    engine::AnimationTicker::Subscription _spin;
    std::chrono::milliseconds _spinStart{0};
    PinnedScrollColumn* _column = nullptr;
    QWidget* _holder = nullptr;
    QVBoxLayout* _content = nullptr;
    VeskSkeletonList* _skeleton = nullptr;
    GlassPanel* _panel = nullptr;
    VeskEmptyState* _emptyView = nullptr;
    std::optional<bool> _emptyForSearch;
    bool _sameList = false; // while the search changes
    std::unique_ptr<Rows> _rows;
};

} // namespace vesk
