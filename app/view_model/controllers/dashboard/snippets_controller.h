#pragma once

#include "app/models/api_response.h"
#include "app/models/snippet_model.h"
#include "app/repositories/snippets_repository.h"
#include "app/view_model/controllers/dashboard/cloud_sync_status.h"

#include "engine/change_notifier.h"

#include <QString>

#include <optional>
#include <vector>

namespace QCoro { template<typename T> class Task; }

namespace vesk {

// The user's snippets as the dashboard's tab and the dictation see them. No operation
// throws: failures are logged "SnippetsController.<method> error: <e>" and shown through
// the responses; a local save stays when the backend write fails and reaches the backend
// with the next sync.
class SnippetsController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr const char* newestFirst = "Newest first";
    static constexpr const char* oldestFirst = "Oldest first";
    static constexpr const char* alphabetical = "Alphabetical (A-Z)";

    // Over the process's backend client and database.
    explicit SnippetsController(QObject* parent = nullptr);
    explicit SnippetsController(SnippetsRepository repository, QObject* parent = nullptr);

    // Starts loading, without data.
    [[nodiscard]] const ApiResponse<std::vector<SnippetModel>>& snippets() const { return _snippets; }
    [[nodiscard]] const CloudSyncStatus::Response& syncStatus() const { return _sync.value(); }
    [[nodiscard]] const QString& searchQuery() const { return _searchQuery; }
    [[nodiscard]] const QString& sortOption() const { return _sortOption; }

    QCoro::Task<void> loadSnippets(QString userId);
    // Ignored while a sync runs.
    QCoro::Task<void> syncCloud(QString userId);
    // A new snippet when `id` is none or empty; its creation time is now either way.
    QCoro::Task<void> addOrUpdateSnippet(std::optional<QString> id, QString trigger, QString expansion, QString userId);
    QCoro::Task<void> deleteSnippet(QString userId, QString id);

    // The loaded snippets matching the search, in the chosen order.
    [[nodiscard]] std::vector<SnippetModel> sortedAndFilteredSnippets() const;
    void setSearchQuery(QString query);
    void setSortOption(QString option);

private:
    void logError(const char* method, const std::exception& e) const;
    [[nodiscard]] std::vector<SnippetModel> loaded() const;

    SnippetsRepository _repository;
    ApiResponse<std::vector<SnippetModel>> _snippets = ApiResponse<std::vector<SnippetModel>>::loading();
    CloudSyncStatus _sync{[this] { notifyListeners(); }};
    QString _searchQuery;
    QString _sortOption = QString::fromLatin1(newestFirst);
};

} // namespace vesk
