#include "app/view_model/controllers/dashboard/dictionary_controller.h"

#include "app/view_model/controllers/dashboard/list_edits.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QPointer>

#include <algorithm>

namespace vesk {

// Each coroutine works on a copy of the repository, which lives as long as its frame; each
// task is named before it is awaited (g++ 12 may destroy an awaited temporary twice).
namespace {

std::optional<QString> idOf(const DictionaryModel& entry) { return entry.docId; }

void sendEvent(QCoro::Task<void> event) { engine::fireAndForget(std::move(event), "DictionaryController: analytics"); }

} // namespace

DictionaryController::DictionaryController(QObject* parent) : DictionaryController(DictionaryRepository(), parent) {}

DictionaryController::DictionaryController(DictionaryRepository repository, QObject* parent)
    : engine::ChangeNotifier(parent), _repository(std::move(repository)) {}

void DictionaryController::logError(const char* method, const std::exception& e) const {
    engine::logLine(QStringLiteral("DictionaryController.") + QLatin1String(method) + QStringLiteral(" error: ")
                    + QString::fromUtf8(e.what()));
}

std::vector<DictionaryModel> DictionaryController::loaded() const { return _entries.data.value_or(std::vector<DictionaryModel>{}); }

QCoro::Task<void> DictionaryController::loadEntries(QString userId) {
    if (userId.isEmpty()) co_return;
    const DictionaryRepository repository = _repository;
    QPointer<DictionaryController> self(this);
    _entries = ApiResponse<std::vector<DictionaryModel>>::loading();
    notifyListeners();
    try {
        auto reading = repository.getLocalEntries(userId);
        std::vector<DictionaryModel> entries = co_await reading;
        if (!self) co_return;
        _entries = ApiResponse<std::vector<DictionaryModel>>::completed(std::move(entries));
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("loadEntries", e);
        _entries = ApiResponse<std::vector<DictionaryModel>>::error(QString::fromUtf8(e.what()));
    }
    notifyListeners();
}

QCoro::Task<void> DictionaryController::syncCloud(QString userId) {
    if (userId.isEmpty() || !_sync.begin()) co_return;
    const DictionaryRepository repository = _repository;
    QPointer<DictionaryController> self(this);
    try {
        auto syncing = repository.syncDictionary(userId);
        co_await syncing;
        auto reading = repository.getLocalEntries(userId);
        std::vector<DictionaryModel> entries = co_await reading;
        if (!self) co_return;
        _entries = ApiResponse<std::vector<DictionaryModel>>::completed(std::move(entries));
        _sync.succeed();
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("syncCloud", e);
        _sync.fail(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> DictionaryController::addOrUpdateEntry(std::optional<QString> id, QString word,
                                                         std::optional<QString> replacement, bool isReplacement,
                                                         bool isStarred, bool isShared, QString userId) {
    if (userId.isEmpty()) co_return;
    const DictionaryRepository repository = _repository;
    QPointer<DictionaryController> self(this);
    notifyListeners();
    const bool isNew = !id || id->isEmpty();
    DictionaryModel entry{isNew ? std::nullopt : id, word, replacement, isReplacement, isStarred, isShared, userId,
                          DateTime::now()};
    try {
        auto saving = repository.addLocal(entry);
        entry.docId = co_await saving;
        if (!self) co_return;
        _entries = ApiResponse<std::vector<DictionaryModel>>::completed(
            list_edits::replacedOrPrepended(loaded(), entry, idOf));
        notifyListeners();
        auto uploading = repository.saveToCloud(entry);
        co_await uploading;
        if (!self) co_return;
        notifyListeners();
        sendEvent(isNew ? PosthogService::dictionaryEntryCreated()
                        : PosthogService::track(QStringLiteral("dictionary_entry_updated")));
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("addOrUpdateEntry", e);
        notifyListeners();
    }
}

QCoro::Task<void> DictionaryController::toggleStarred(QString userId, DictionaryModel entry) {
    if (userId.isEmpty() || !entry.docId || entry.docId->isEmpty()) co_return;
    const DictionaryRepository repository = _repository;
    QPointer<DictionaryController> self(this);
    const DictionaryModel starred = entry.copyWith({.isStarred = !entry.isStarred});
    try {
        auto saving = repository.addLocal(starred);
        co_await saving;
        if (!self) co_return;
        _entries = ApiResponse<std::vector<DictionaryModel>>::completed(
            list_edits::replacedOrPrepended(loaded(), starred, idOf));
        notifyListeners();
        auto uploading = repository.saveToCloud(starred);
        co_await uploading;
        sendEvent(PosthogService::track(QStringLiteral("dictionary_entry_starred_toggled"),
                                        PosthogService::Properties{{"starred", starred.isStarred}}));
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("toggleStarred", e);
        notifyListeners();
    }
}

QCoro::Task<void> DictionaryController::deleteEntry(QString userId, QString id) {
    if (userId.isEmpty() || id.isEmpty()) co_return;
    const DictionaryRepository repository = _repository;
    QPointer<DictionaryController> self(this);
    try {
        auto deleting = repository.deleteLocal(id);
        co_await deleting;
        if (!self) co_return;
        _entries = ApiResponse<std::vector<DictionaryModel>>::completed(list_edits::without(loaded(), id, idOf));
        notifyListeners();
        auto uploading = repository.deleteFromCloud(userId, id);
        co_await uploading;
        sendEvent(PosthogService::dictionaryEntryDeleted());
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError("deleteEntry", e);
        notifyListeners();
    }
}

std::vector<DictionaryModel> DictionaryController::sortedAndFilteredEntries() const {
    std::vector<DictionaryModel> list = loaded();
    if (!_searchQuery.isEmpty()) {
        const QString query = _searchQuery.toLower();
        std::erase_if(list, [&](const DictionaryModel& e) {
            return !e.word.toLower().contains(query) && !(e.replacement && e.replacement->toLower().contains(query));
        });
    }
    const auto newer = [](const DictionaryModel& a, const DictionaryModel& b) { return a.createdAt.isAfter(b.createdAt); };
    if (_sortOption == QLatin1String(starredFirst))
        std::stable_sort(list.begin(), list.end(), [&](const DictionaryModel& a, const DictionaryModel& b) {
            return a.isStarred != b.isStarred ? a.isStarred : newer(a, b);
        });
    else if (_sortOption == QLatin1String(newestFirst))
        std::stable_sort(list.begin(), list.end(), newer);
    else if (_sortOption == QLatin1String(oldestFirst))
        std::stable_sort(list.begin(), list.end(),
                         [](const DictionaryModel& a, const DictionaryModel& b) { return a.createdAt.isBefore(b.createdAt); });
    else if (_sortOption == QLatin1String(alphabetical))
        std::stable_sort(list.begin(), list.end(),
                         [](const DictionaryModel& a, const DictionaryModel& b) { return a.word.toLower() < b.word.toLower(); });
    return list;
}

void DictionaryController::setSearchQuery(QString query) {
    _searchQuery = std::move(query);
    notifyListeners();
}

void DictionaryController::setSortOption(QString option) {
    _sortOption = std::move(option);
    notifyListeners();
}

} // namespace vesk
