#pragma once

#include "app/models/api_response.h"
#include "app/models/dictionary_model.h"
#include "app/repositories/dictionary_repository.h"
#include "app/view_model/controllers/dashboard/cloud_sync_status.h"

#include "engine/change_notifier.h"

#include <QString>

#include <optional>
#include <vector>

namespace QCoro { template<typename T> class Task; }

namespace vesk {

// The user's dictionary as the dashboard's tab and the dictation see it. No operation
// throws: failures are logged "DictionaryController.<method> error: <e>" and shown through
// the responses; a local save stays when the backend write fails and reaches the backend
// with the next sync.
class DictionaryController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr const char* starredFirst = "Starred first";
    static constexpr const char* newestFirst = "Newest first";
    static constexpr const char* oldestFirst = "Oldest first";
    static constexpr const char* alphabetical = "Alphabetical (A-Z)";

    // Over the process's backend client and database.
    explicit DictionaryController(QObject* parent = nullptr);
    explicit DictionaryController(DictionaryRepository repository, QObject* parent = nullptr);

    // Starts loading, without data.
    [[nodiscard]] const ApiResponse<std::vector<DictionaryModel>>& entries() const { return _entries; }
    [[nodiscard]] const CloudSyncStatus::Response& syncStatus() const { return _sync.value(); }
    [[nodiscard]] const QString& searchQuery() const { return _searchQuery; }
    [[nodiscard]] const QString& sortOption() const { return _sortOption; }

    QCoro::Task<void> loadEntries(QString userId);
    // Ignored while a sync runs.
    QCoro::Task<void> syncCloud(QString userId);
    // A new entry when `id` is none or empty; its creation time is now either way.
    QCoro::Task<void> addOrUpdateEntry(std::optional<QString> id, QString word, std::optional<QString> replacement,
                                       bool isReplacement, bool isStarred, bool isShared, QString userId);
    QCoro::Task<void> toggleStarred(QString userId, DictionaryModel entry);
    QCoro::Task<void> deleteEntry(QString userId, QString id);

    // The loaded entries matching the search, in the chosen order.
    [[nodiscard]] std::vector<DictionaryModel> sortedAndFilteredEntries() const;
    void setSearchQuery(QString query);
    void setSortOption(QString option);

private:
    void logError(const char* method, const std::exception& e) const;
    [[nodiscard]] std::vector<DictionaryModel> loaded() const;

    DictionaryRepository _repository;
    ApiResponse<std::vector<DictionaryModel>> _entries = ApiResponse<std::vector<DictionaryModel>>::loading();
    CloudSyncStatus _sync{[this] { notifyListeners(); }};
    QString _searchQuery;
    QString _sortOption = QString::fromLatin1(starredFirst);
};

} // namespace vesk
