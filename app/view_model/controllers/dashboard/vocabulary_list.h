#pragma once

#include "app/models/api_response.h"
#include "app/view_model/controllers/dashboard/cloud_sync_status.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// What one item type tells the list: its repository and calls, its id, its search and its sort
// labels. Specialised beside each controller.
template <typename Model>
struct VocabularyTraits;

// What the dictionary and snippet controllers share: one user's loaded items, their cloud sync,
// the search and the sort, and the writes that go locally first and then to the backend. No
// operation throws: failures are logged "<Controller>.<method> error: <e>"; loading and syncing
// show them as an error, and a local save stays when the backend write fails.
template <typename Model>
class VocabularyList {
public:
    using Traits = VocabularyTraits<Model>;
    using Repository = typename Traits::Repository;
    using Items = ApiResponse<std::vector<Model>>;
    using Event = std::function<QCoro::Task<void>()>;

    // `owner` notifies its listeners after each change and guards the operations that outlive it.
    VocabularyList(Repository repository, QObject* owner, std::function<void()> notify, const char* ownerName,
                   const char* sortOption);

    [[nodiscard]] const Items& items() const { return _items; }
    [[nodiscard]] const CloudSyncStatus::Response& syncStatus() const { return _sync.value(); }
    [[nodiscard]] const QString& searchQuery() const { return _searchQuery; }
    [[nodiscard]] const QString& sortOption() const { return _sortOption; }

    QCoro::Task<void> load(const char* method, QString userId);
    // Ignored while a sync runs.
    QCoro::Task<void> syncCloud(QString userId);
    // Saves locally (a new id when the item has none), shows it, writes it to the backend, then
    // sends the event.
    QCoro::Task<void> save(const char* method, Model item, Event event);
    QCoro::Task<void> remove(const char* method, QString userId, QString id, Event event);

    // Valid until the list, the search or the sort changes.
    [[nodiscard]] const std::vector<Model>& sortedAndFiltered() const;
    void setSearchQuery(QString query);
    void setSortOption(QString option);

private:
    [[nodiscard]] std::vector<Model> loaded() const { return _items.data.value_or(std::vector<Model>{}); }
    void setItems(Items items);
    void logError(const char* method, const std::exception& e) const;

    // One search's result, lower-cased query first.
    struct Filtered {
        QString query;
        std::vector<Model> items;
    };

    Repository _repository;
    QPointer<QObject> _owner;
    std::function<void()> _notify;
    const char* _ownerName;
    Items _items = Items::loading();
    CloudSyncStatus _sync{[this] { _notify(); }};
    QString _searchQuery;
    QString _lowerQuery; // the search as matched
    QString _sortOption;
    // Every item in the sort's order, then the results of the search's prefixes, shortest first:
    // a typed letter narrows the last result, an erased one goes back to an earlier result.
    mutable std::optional<std::vector<Model>> _sorted;
    mutable std::vector<Filtered> _filtered;
};

} // namespace vesk
