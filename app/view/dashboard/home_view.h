#pragma once

#include "app/config/components/pinned_scroll_column.h"
#include "app/models/data/learning_data.h"
#include "app/models/lifetime_stats.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/history_list.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class CountUpText;
class DictationController;
class GlassSurface;
class LearningCenterPanel;
class SessionController;
class TranscriptionController;
class VeskSkeletonList;
class VeskText;
namespace engine {
class FileDialogs;
}

// The lifetime statistics as the Home tab shows them.
struct HomeStats {
    std::int64_t words = 0;
    double savedMinutes = 0;
    std::int64_t wordsPerMinute = 0;

    [[nodiscard]] static HomeStats of(const LifetimeStats& lifetime);
};

// "Hold <key> to dictate anywhere!", wrapped like one line of text.
class DashboardHeader : public QWidget {
    Q_OBJECT
public:
    explicit DashboardHeader(QWidget* parent = nullptr);
    void setKeyLabel(const QString& label);
    [[nodiscard]] QString keyLabel() const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the three parts in `width`; the height they take.
    int flow(int width, bool place) const;

    VeskText* _hold;
    VeskText* _key;
    GlassSurface* _chip;
    VeskText* _rest;
};

// One statistic: its label above its icon and its number, counting up.
class StatCard : public QWidget {
    Q_OBJECT
public:
    using Format = std::function<QString(double)>;
    StatCard(QString label, QString icon, double value, Format format, QWidget* parent = nullptr);
    void setValue(double value);
    [[nodiscard]] CountUpText* number() const { return _number; }
    [[nodiscard]] QString label() const;

private:
    VeskText* _label;
    CountUpText* _number;
};

// The three statistics side by side with dividers, stacked below 300 px.
class StatsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStackBelow = 300;
    static constexpr int kDivider = 32;
    static constexpr int kStackGap = 16;

    explicit StatsRow(const HomeStats& stats, QWidget* parent = nullptr);
    void setStats(const HomeStats& stats);
    [[nodiscard]] bool isStacked() const { return width() < kStackBelow; }
    [[nodiscard]] const std::vector<StatCard*>& cards() const { return _cards; }

    // 1,234 gives "1.2k"; below 1,000 a whole number.
    [[nodiscard]] static QString words(double v);
    // From 10 a whole number, below one decimal without a trailing ".0".
    [[nodiscard]] static QString minutes(double v);
    [[nodiscard]] static QString whole(double v);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<StatCard*> _cards;
};

// Tab 0 of the dashboard: the call to action with the user's key, the statistics and the
// "History" title pinned while the history scrolls under them, and the learning center on the
// right. It loads the first page of the history after its first frame and the next one whenever
// a scroll comes within 200 px of the end.
class HomeView : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        SessionController* session = nullptr;
        TranscriptionController* transcriptions = nullptr;
        DictationController* dictation = nullptr;
        // The save dialog of "Extract audio".
        std::shared_ptr<engine::FileDialogs> fileDialogs;
        // The product's site and demo video from the build's settings when absent.
        std::optional<LearningLinks> links;
        // Opens the learning center's links.
        UrlLauncherUtils urls = UrlLauncherUtils();
    };
    static constexpr int kStatsHeight = 110;
    static constexpr int kTitleHeight = 70;
    static constexpr int kRightColumn = 220;
    static constexpr int kLoadAhead = 200;

    explicit HomeView(Deps deps, QWidget* parent = nullptr);
    ~HomeView() override;

    [[nodiscard]] PinnedScrollColumn* column() const { return _column; }
    [[nodiscard]] DashboardHeader* header() const { return _header; }
    [[nodiscard]] StatsRow* statsRow() const { return _stats; }
    [[nodiscard]] QWidget* statsBand() const { return _statsBand; }
    [[nodiscard]] QWidget* historyTitle() const { return _titleBand; }
    // Shown only while the first page loads.
    [[nodiscard]] VeskSkeletonList* skeleton() const { return _skeleton; }
    [[nodiscard]] EmptyHistoryState* emptyState() const { return _empty; }
    [[nodiscard]] bool showsSkeleton() const;
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] LearningCenterPanel* learningCenter() const { return _learning; }
    // The day groups the history shows, with the built ones' widgets (null while not built).
    [[nodiscard]] const std::vector<HistoryDay>& days() const { return _days; }
    [[nodiscard]] HistoryDayGroup* builtGroup(int index) const;
    [[nodiscard]] std::vector<HistoryDayGroup*> builtGroups() const;
    // The footer's dots while more pages may come.
    [[nodiscard]] bool showsMoreDots() const;

    void confirmDelete(const TranscriptionModel& item);
    void retryTranscription(const TranscriptionModel& item);
    void extractAudio(const TranscriptionModel& item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Rows;

    void refresh();
    void refreshRetrying();
    void refreshSession();
    void onScroll();
    [[nodiscard]] TranscriptionItem::Actions actionsFor(const TranscriptionModel& item);
    QCoro::Task<void> runRetry(QString id);

    Deps _deps;
    QPointer<SessionController> _session;
    QPointer<TranscriptionController> _transcriptions;
    QPointer<DictationController> _dictation;
    PinnedScrollColumn* _column;
    DashboardHeader* _header;
    QWidget* _statsBand;
    StatsRow* _stats;
    QWidget* _titleBand;
    QWidget* _skeletonHolder;
    VeskSkeletonList* _skeleton;
    EmptyHistoryState* _empty;
    LearningCenterPanel* _learning;
    std::vector<HistoryDay> _days;
    QDate _daysToday;                 // the day the labels of _days were made on
    std::optional<QString> _retrying; // the row a retry runs for, as the rows show it
    std::unique_ptr<Rows> _rows;
    bool _mounted = false;
};

} // namespace vesk
