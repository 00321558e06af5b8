#pragma once

#include "app/models/snippet_model.h"
#include "app/repositories/snippets_repository.h"
#include "app/view_model/controllers/dashboard/vocabulary_list.h"

#include "engine/change_notifier.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

template <>
struct VocabularyTraits<SnippetModel> {
    using Repository = SnippetsRepository;
    static std::optional<QString>& id(SnippetModel& snippet) { return snippet.id; }
    static std::optional<QString> idOf(const SnippetModel& snippet) { return snippet.id; }
    static QCoro::Task<std::vector<SnippetModel>> getLocal(const SnippetsRepository& r, QString userId);
    static QCoro::Task<SyncOutcome> sync(const SnippetsRepository& r, QString userId);
    // The trigger or the expansion holds the lower-case query.
    [[nodiscard]] static bool matches(const SnippetModel& snippet, const QString& query);
    using Before = bool (*)(const SnippetModel&, const SnippetModel&);
    [[nodiscard]] static const std::vector<std::pair<const char*, Before>>& orders();
};

// Instantiated once, beside the controller.
extern template class VocabularyList<SnippetModel>;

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
    [[nodiscard]] const ApiResponse<std::vector<SnippetModel>>& snippets() const { return _list.items(); }
    [[nodiscard]] const CloudSyncStatus::Response& syncStatus() const { return _list.syncStatus(); }
    [[nodiscard]] const QString& searchQuery() const { return _list.searchQuery(); }
    [[nodiscard]] const QString& sortOption() const { return _list.sortOption(); }

    QCoro::Task<void> loadSnippets(QString userId);
    // Ignored while a sync runs.
    QCoro::Task<void> syncCloud(QString userId);
    // A new snippet when `id` is none or empty; its creation time is now either way.
    QCoro::Task<void> addOrUpdateSnippet(std::optional<QString> id, QString trigger, QString expansion, QString userId);
    QCoro::Task<void> deleteSnippet(QString userId, QString id);

    // The loaded snippets matching the search, in the chosen order.
    // Valid until the next change.
    [[nodiscard]] const std::vector<SnippetModel>& sortedAndFilteredSnippets() const {
        return _list.sortedAndFiltered();
    }
    void setSearchQuery(QString query) { _list.setSearchQuery(std::move(query)); }
    void setSortOption(QString option) { _list.setSortOption(std::move(option)); }

private:
    VocabularyList<SnippetModel> _list;
};

} // namespace vesk
