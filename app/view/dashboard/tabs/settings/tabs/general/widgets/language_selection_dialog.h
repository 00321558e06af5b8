#pragma once

#include "app/config/components/glass_dialog.h"
#include "engine/text_layout.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>

#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace vesk::contract {
struct VoiceLanguage;
}

namespace vesk {

class CustomTextField;
class GlassButton;
class GlassToggle;
class SessionController;
class VeskText;

// One language of the list: flag, name and a check for the chosen one, else a chevron.
class LanguageRow : public QAbstractButton {
    Q_OBJECT
public:
    LanguageRow(const contract::VoiceLanguage& language, QWidget* parent = nullptr);

    [[nodiscard]] QString code() const;
    void setChosen(bool chosen);
    [[nodiscard]] bool isChosen() const { return _chosen; }
    // The row's opacity: the list is dimmed while the language is detected.
    void setDim(double opacity);
    [[nodiscard]] engine::TextStyle nameStyle() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

public:
    // The list is one Tab stop, walked with the arrows: `row` is it, its siblings take no Tab.
    static void makeTabStop(LanguageRow* row);

private:
    const contract::VoiceLanguage& _language;
    bool _chosen = false;
    bool _hovered = false;
    double _opacity = 1;
};

// "Select Language": a search field, the "Auto Detect Language" switch and the languages; a row
// stores its language and closes the dialog, the switch stores "auto" or "en" and stays open.
class LanguageSelectionDialog : public GlassDialog {
    Q_OBJECT
public:
    explicit LanguageSelectionDialog(SessionController* session, QWidget* parent = nullptr);

    // The languages whose name or code holds `search`, ignoring case, in the list's order.
    [[nodiscard]] static std::vector<const contract::VoiceLanguage*> filter(const QString& search);

    [[nodiscard]] CustomTextField* searchField() const { return _search; }
    [[nodiscard]] GlassToggle* autoDetectToggle() const { return _toggle; }
    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] QScrollArea* list() const { return _list; }
    // The rows shown now, in order.
    [[nodiscard]] std::vector<LanguageRow*> rows() const;
    // The empty view's lines while nothing matches, else null.
    [[nodiscard]] QWidget* emptyView() const { return _empty; }
    [[nodiscard]] VeskText* emptyMessage() const { return _emptyMessage; }
    [[nodiscard]] bool isListDimmed() const;

private:
    void _setSearch(const QString& text);
    void _buildLanguageList();
    void _refresh();
    void _choose(const QString& code, bool close);

    QPointer<SessionController> _session;
    QString _searchText;
    CustomTextField* _search = nullptr;
    GlassToggle* _toggle = nullptr;
    GlassButton* _close = nullptr;
    QScrollArea* _list = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowLayout = nullptr;
    QWidget* _empty = nullptr;
    VeskText* _emptyMessage = nullptr;
};

} // namespace vesk
