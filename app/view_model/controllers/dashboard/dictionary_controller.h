#pragma once

#include "app/models/dictionary_model.h"
#include "app/repositories/dictionary_repository.h"
#include "app/view_model/controllers/dashboard/vocabulary_list.h"

#include "engine/change_notifier.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

template <>
struct VocabularyTraits<DictionaryModel> {
    using Repository = DictionaryRepository;
    static std::optional<QString>& id(DictionaryModel& entry) { return entry.docId; }
    static std::optional<QString> idOf(const DictionaryModel& entry) { return entry.docId; }
    static QCoro::Task<std::vector<DictionaryModel>> getLocal(const DictionaryRepository& r, QString userId);
    static QCoro::Task<SyncOutcome> sync(const DictionaryRepository& r, QString userId);
    // The word or the replacement holds the lower-case query.
    [[nodiscard]] static bool matches(const DictionaryModel& entry, const QString& query);
    using Before = bool (*)(const DictionaryModel&, const DictionaryModel&);
    [[nodiscard]] static const std::vector<std::pair<const char*, Before>>& orders();
};

// Instantiated once, beside the controller.
extern template class VocabularyList<DictionaryModel>;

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
    [[nodiscard]] const ApiResponse<std::vector<DictionaryModel>>& entries() const { return _list.items(); }
    [[nodiscard]] const CloudSyncStatus::Response& syncStatus() const { return _list.syncStatus(); }
    [[nodiscard]] const QString& searchQuery() const { return _list.searchQuery(); }
    [[nodiscard]] const QString& sortOption() const { return _list.sortOption(); }

    QCoro::Task<void> loadEntries(QString userId);
    // Ignored while a sync runs.
    QCoro::Task<void> syncCloud(QString userId);
    // A new entry when `id` is none or empty; its creation time is now either way.
    QCoro::Task<void> addOrUpdateEntry(std::optional<QString> id, QString word, std::optional<QString> replacement,
                                       bool isReplacement, bool isStarred, bool isShared, QString userId);
    QCoro::Task<void> toggleStarred(QString userId, DictionaryModel entry);
    QCoro::Task<void> deleteEntry(QString userId, QString id);

    // The loaded entries matching the search, in the chosen order.
    // Valid until the next change.
    [[nodiscard]] const std::vector<DictionaryModel>& sortedAndFilteredEntries() const {
        return _list.sortedAndFiltered();
    }
    void setSearchQuery(QString query) { _list.setSearchQuery(std::move(query)); }
    void setSortOption(QString option) { _list.setSortOption(std::move(option)); }

private:
    VocabularyList<DictionaryModel> _list;
};

} // namespace vesk
