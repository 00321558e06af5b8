#pragma once

#include "host/voice_intro/intro_motion.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vesk::host {

class GlassButton;
class GlassFieldContainer;
class VoiceIntroModel;
struct GlassField;

// One entry of the language list as drawn.
struct LanguageRow {
    QString id; // "auto" or the language's code
    QString flag; // empty: the sparkles badge
    QString name;
    std::optional<QString> detail;
    bool selected = false;
    bool operator==(const LanguageRow&) const = default;
};

// The scrolling list of the language card, painted row by row (only the rows in view), faded
// out towards both ends.
class LanguageList final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowHeight = 42, kRowGap = 2, kPadding = 14, kHeight = 252;

    LanguageList(QString iconFolder, std::function<void(const QString& id)> choose, QWidget* parent = nullptr);

    // The rows and, when nothing matches, the search to name instead.
    void setRows(QList<LanguageRow> rows, std::optional<QString> noMatch);
    [[nodiscard]] const QList<LanguageRow>& rows() const { return _rows; }
    [[nodiscard]] const std::optional<QString>& noMatch() const { return _noMatch; }
    // Centres the row `id` (none found: stays); animated over 0.2 s or at once.
    void scrollTo(const QString& id, bool animated);
    [[nodiscard]] double scrollOffset() const { return _offset.value(); }
    [[nodiscard]] double scrollTarget() const { return _offset.target(); }
    [[nodiscard]] double contentHeight() const;
    // The row's rectangle in the list's content (before scrolling).
    [[nodiscard]] QRectF rowRect(int index) const;
    [[nodiscard]] std::optional<int> hoveredRow() const { return _hovered; }
    [[nodiscard]] double selectionOpacity(const QString& id) const;
    [[nodiscard]] static QString noMatchText(const QString& search);
    // Chooses the row `id`, as a click on it does.
    void choose(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    [[nodiscard]] std::optional<int> rowAt(QPointF point) const;
    [[nodiscard]] double clampOffset(double offset) const;
    // A row in three layers: hover and the selection's glass, the badge and names (kept as a
    // picture), the check mark fading with the selection.
    void paintRowBackground(QPainter& p, const LanguageRow& row, const QRectF& box, bool hovered) const;
    void paintRowContent(QPainter& p, const LanguageRow& row, const QRectF& box) const;
    void paintRowCheck(QPainter& p, const LanguageRow& row, const QRectF& box) const;
    // Row `index`'s badge and names, made anew when they changed.
    [[nodiscard]] const QImage& rowPicture(int index, double dpr) const;
    [[nodiscard]] qsizetype rowIndex(const QString& id) const;
    static constexpr double kCheckWidth = 12;

    QString _iconFolder;
    std::function<void(const QString&)> _choose;
    QList<LanguageRow> _rows;
    QHash<QString, int> _indexOf;
    std::optional<QString> _noMatch;
    IntroMotion _offset{0, [this] { update(); }};
    std::optional<int> _hovered;
    // The selection's glass and check mark of each row, fading over 0.15 s.
    QHash<QString, std::shared_ptr<IntroMotion>> _selection;
    struct RowPicture {
        QImage image;
        LanguageRow row;
        int width = 0;
        double dpr = 0;
    };
    // Of the rows in and near the view, by id.
    mutable QHash<QString, RowPicture> _pictures;
    QImage _content;
};

// The language step's panel: a hint, the search field, the list with automatic detection on
// top, and Continue with its keyboard hint.
class LanguageCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 400, kGap = 14, kFieldHeight = 42;
    static constexpr int kMargin = 28;

    LanguageCard(VoiceIntroModel& model, std::function<void()> submit, std::function<void(int)> move,
                 QString iconFolder, QWidget* parent = nullptr);

    // The search, trimmed of space-like separators and tabs, is not empty.
    [[nodiscard]] bool searching() const;
    [[nodiscard]] GlassFieldContainer* searchField() const { return _search; }
    [[nodiscard]] LanguageList* list() const { return _list; }
    [[nodiscard]] GlassButton* continueButton() const { return _continue; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    [[nodiscard]] GlassField searchValue();
    void layoutCard();
    [[nodiscard]] double hintHeight() const;

    QPointer<VoiceIntroModel> _model;
    std::function<void()> _submit;
    std::function<void(int)> _move;
    GlassFieldContainer* _search = nullptr;
    LanguageList* _list = nullptr;
    GlassButton* _continue = nullptr;
    QString _seenSearch;
    QString _seenSelection;
    bool _scrolled = false;
};

} // namespace vesk::host
